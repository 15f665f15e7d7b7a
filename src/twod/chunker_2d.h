#pragma once
// Cuts the rough template-complement alignment of one read into pieces, hands
// them out one at a time as chunks with views of the events they span, and
// joins the decoded chunks into one 2D call. Both strands are in template
// orientation: the complement table has been reversed by the caller.

#include <cstdint>
#include <utility>
#include <vector>

#include "common/event_data.h"
#include "common/mat_view.h"
#include "decoding/mat_view_with_data.h"
#include "decoding/qscore_adjuster.h"
#include "decoding/scored_seq.h"
#include "twod/work_buffer.h"

namespace Basecall2D {

using Pairs = std::vector<std::pair<int, int>>;

struct Chunk2D {
    Common::EventData<Shallow> template_events;
    Common::EventData<Shallow> complement_events;
    /// Handed out: the chunk's piece of the rough alignment; handed back: its
    /// 2D path. Both in chunk-local indices, -1 on a side without an event.
    Pairs alignment;
    Common::MatView<float> template_posteriors;
    Common::MatView<float> complement_posteriors;  // template orientation and states
    std::vector<int> states;
    std::vector<signed char> moves;
    int index = 0;
    int template_start = 0;
    int complement_start = 0;
};

class Chunker2D;

class Chunker2DIter {
public:
    Chunker2DIter(Chunker2D* c, int i, Chunk2D ch) : chunker(c), index(i), chunk(std::move(ch)) {}
    /// Hands the decoded chunk back and takes the next one.
    Chunker2DIter& operator++();
    Chunk2D& operator*() { return chunk; }
    bool operator==(const Chunker2DIter& o) const { return index == o.index; }
    bool operator!=(const Chunker2DIter& o) const { return index != o.index; }
    int Index() const { return index; }

private:
    Chunker2D* chunker;
    int index;
    Chunk2D chunk;
};

class Chunker2D {
public:
    Chunker2D(const Common::EventData<Shallow>& templateEvents, const Common::EventData<Shallow>& complementEvents,
              Pairs&& roughAlignment, BasecallCommon::QScoreAdjuster adjuster, int chunkSize, int overlap, int k,
              bool homopolymerCorrect);

    Chunk2D GetChunk(int i) const;
    Chunk2D FirstChunk() const { return GetChunk(0); }
    Chunk2D NextChunk() const { return GetChunk(current_chunk); }
    Chunker2DIter begin() { return Chunker2DIter(this, 0, FirstChunk()); }
    Chunker2DIter end() { return Chunker2DIter(this, num_chunks, Chunk2D{}); }

    /// Takes back the decoded chunk that was last handed out.
    void Receive2DResults(Chunk2D& chunk);
    /// Leading 2D positions of the chunk to keep, or -1 when no cut qualifies.
    int FindLenToUse(const Chunk2D& chunk) const;
    /// Prefixes the piece with a straight path from the anchor to its first pair.
    static void AdaptAlignment(Pairs& piece, std::pair<int, int> anchor);
    std::pair<BasecallCommon::MatViewWithData, BasecallCommon::ScoredSeq> MakeScoredSeq(Chunk2D& chunk) const;
    template <int N>
    std::pair<BasecallCommon::MatViewWithData, BasecallCommon::ScoredSeq> MakeScoredSeqTempl(Chunk2D& chunk) const;
    template <int N>
    static BasecallCommon::MatViewWithData MultiplyPosteriors(const Pairs& path, Common::MatView<float> templatePost,
                                                              Common::MatView<float> complementPost);

    /// Half-width of the band that each chunk is decoded in (-1: not known).
    /// A re-anchored piece follows the rough alignment where a straight path
    /// would depart from it by more than this.
    int band_size = -1;

    int NumChunks() const { return num_chunks; }
    const Pairs& ChunkAlignment(int i) const { return chunk_alignments[size_t(i)]; }

    // Joined results, read indices.
    Pairs alignment;
    std::vector<int> states;
    std::vector<signed char> moves;
    BasecallCommon::ScoredSeq scored_seq;
    BasecallCommon::MatViewWithData quality_data{0, 0};

private:
    // Memory of the joint posterior kernel, kept from chunk to chunk.
    struct JointWork {
        WorkVector<float> scratch;
        std::vector<const float*> first, second;
        std::vector<int32_t> joint;
        // Copies of posterior tables whose states are not contiguous.
        std::vector<float> denseTemplate, denseComplement;
    };
    // Base probabilities (n x 4k) of the joint posteriors along the path and,
    // when posteriors is not null, the joint posteriors themselves (n x N).
    template <int N>
    static void jointQuality(const Pairs& path, Common::MatView<float> templatePost,
                             Common::MatView<float> complementPost, JointWork& work, float* quality,
                             float* posteriors);
    // Whether a pair of [first, last) lies farther than width from the
    // straight path between from and to.
    static bool departsFromLine(Pairs::const_iterator first, Pairs::const_iterator last, std::pair<int, int> from,
                                std::pair<int, int> to, int width);
    mutable JointWork joint_work;
    Common::EventData<Shallow> template_events;
    Common::EventData<Shallow> complement_events;
    std::vector<Pairs> chunk_alignments;
    BasecallCommon::QScoreAdjuster qscore_adjuster;
    int num_chunks = 0;
    int overlap;
    int current_chunk = 0;
    bool homopolymer_correct;
};

}  // namespace Basecall2D
