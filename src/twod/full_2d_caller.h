#pragma once
// The consensus ("2D") call of one read from its template and complement:
// a rough alignment of the two 1D state paths, then chunk by chunk a 1D
// re-call of both strands for posteriors and a banded 2D Viterbi decode
// around the rough alignment, joined by the chunker.
//
// Complement tables, paths and indices are in reversed order with
// reverse-complement states, so both strands read in the template's direction.

#include <boost/numeric/ublas/matrix.hpp>

#include <climits>
#include <memory>
#include <vector>

#include "common/debug_output.h"
#include "common/event_data.h"
#include "decoding/qscore_adjuster.h"
#include "decoding/scored_seq.h"
#include "twod/caller_wrappers.h"
#include "twod/chunked_aligner.h"
#include "twod/viterbi_2d.h"

namespace Basecall2D {

struct RowTranspose;

class Full2DCaller {
public:
    /// The rough alignment works in pieces of ten chunks, whose length must
    /// fit an int.
    static constexpr int kMaxChunkSize = INT_MAX / 10;

    /// Refuses a score matrix that the 1D callers' states cannot index (not
    /// square with 4^k rows, or longer k-mers than the callers') and a state
    /// count that is not 4^k.
    static void CheckShapes(const boost::numeric::ublas::matrix<int>& scoreMatrix, int numStates);

    Full2DCaller(std::shared_ptr<CallerWrapperBase> templateCaller, std::shared_ptr<CallerWrapperBase> complementCaller,
                 const boost::numeric::ublas::matrix<int>& scoreMatrix, int gapPenalty, int startEndPenalty,
                 int chunkSize, int overlap, int bandSize, BasecallCommon::QScoreAdjuster adjuster,
                 std::shared_ptr<Viterbi2D::Workspace> workspace = nullptr);

    /// Every output comes back empty (no 2D call) when the strands share no
    /// aligned pair. The call covers the stretch the rough alignment pairs;
    /// with overhangs cheaper than interior gaps, that is the stretch both
    /// strands read.
    void Call(Common::EventData<Shallow> templateEvents, Common::EventData<Shallow> complementEvents,
              const Common::VecView<int>& templateStates, const Common::VecView<int>& complementStates,
              std::vector<int>& states, std::vector<float>& qualityData, std::vector<signed char>& moves,
              std::vector<std::pair<int, int>>& alignment, BasecallCommon::ScoredSeq& scoredSeq,
              bool homopolymerCorrect);

    /// Rows into reversed order and columns into reverse-complement states, in place.
    void ReverseComplementPosteriors(Common::MatView<float>& post) const;
    /// Column j of a state table goes to column permutation[j].
    const std::vector<int>& ReverseComplementPermutation() const { return *rc_permutation; }
    /// The path reversed, every state replaced by its reverse complement.
    std::vector<int> ReverseComplementStates(const Common::VecView<int>& path, int k) const;

    /// The rough alignment from an aligner path: from the first to the last
    /// column pairing both strands, gaps filled with the previous template
    /// index and the next complement index.
    static std::vector<std::pair<int, int>> RoughAlignment(const std::vector<PairAlignment::AlignPos>& path);

    /// Chunks of the last call in which both 1D re-calls failed and left
    /// uniform posteriors: their 2D states rest on no evidence.
    int UninformedChunks() const { return uninformed_chunks; }

private:
    Common::LogSource log_source{"Basecall2D::Full2DCaller"};
    PairAlignment::ChunkedAligner aligner;
    std::shared_ptr<CallerWrapperBase> template_caller, complement_caller;
    int chunk_size, overlap, band_size;
    BasecallCommon::QScoreAdjuster qscore_adjuster;
    // Shared by every caller of the same k-mer length; built once.
    const std::vector<int>* rc_permutation = nullptr;
    const RowTranspose* rc_transpose = nullptr;
    int num_states;
    int score_k;
    int uninformed_chunks = 0;
    // Decoder buffers shared by the chunks of a call (and, when the owner
    // hands one in, by its calls).
    std::shared_ptr<Viterbi2D::Workspace> workspace;
};

}  // namespace Basecall2D
