#pragma once
// Joins the overlapping chunk calls of one read. Each accepted chunk is decoded
// into bases and qscores; the stitcher returns how many characters the
// receiver drops from what the previous chunk emitted before it appends the
// new part, and keeps the read's running figures (events, bases, call score,
// error probabilities, per-window current statistics).

#include <cstdint>
#include <string>
#include <vector>

#include "common/debug_output.h"
#include "common/event_data.h"
#include "decoding/call_result.h"
#include "decoding/qscore_adjuster.h"

namespace BasecallCommon {

class ReadStitcher : public Common::LogSource {
public:
    int overlap;             // events shared by consecutive chunks
    int numEvents = 0;       // events attributed to the read so far; may be negative
    int numBases = 0;        // characters emitted minus characters trimmed
    int windowStart = 0;     // first event of the output window in chunkEvents
    int windowLength = 0;    // events in the output window; may be negative
    float callScore = 0.0f;  // sum of per-event chunk scores x (events - overlap)
    float committedErrorSum = 0.0f;
    std::string chunkSequence;       // bases the last Accept added to the read
    std::string chunkQstring;        // one quality character per base
    std::vector<float> chunkErrors;  // error probabilities of bases that may still be trimmed
    Common::EventData<Deep> chunkEvents;
    CallResult<Deep> chunkResult;    // its labllen is the stitcher's k-mer length
    std::vector<float> baseProbs;    // events x 4: A, C, G, T at the k-mer's centre position
    QScoreAdjuster adjuster;
    std::vector<int> totalLens;      // per emitted window: its event count
    std::vector<float> meansMedians;
    std::vector<float> stdvsMedians;
    std::vector<float> meansMads;

    ReadStitcher(QScoreAdjuster adjuster, int overlap, int labllen);

    /// Joins one chunk; score is its per-event log-likelihood. Returns the trim.
    template <typename EventStorage, typename ResultStorage>
    int Accept(const Common::EventData<EventStorage>& events, const CallResult<ResultStorage>& result, float score);

    /// Moves the output window to the tail of the last chunk at the end of the read.
    void Finalize();

    /// Phred value of the mean error probability over the read's current bases.
    float MeanQscore();

    /// Adds the current window's statistics and gives the length-weighted
    /// averages over all windows so far; writes nothing without events.
    void AveragedStats(float& meanMedian, float& stdvMedian, float& meanMad);

    bool Empty() const { return chunkSequence.empty(); }
    int NumEvents() const { return numEvents > 0 ? numEvents : 0; }
    void Clear();
    void Swap(ReadStitcher& other);

    /// Join positions: trim in the previous part, start in the new chunk's bases.
    void FindPos(const std::vector<int8_t>& tailMoves, int& trim, int& start);

    /// Refuses the chunk sizes of a caller (settings section "basecaller_hmm"
    /// or "basecaller") whose chunks Accept could never join, naming both
    /// keys and the least max_events: chunks after the first carry the last
    /// overlap events of the one before, and the chunk count divides by
    /// max_events - overlap, so on long reads a read's first chunk holds
    /// max_events - overlap + extraRows events (raw-sample rows round up:
    /// one more), and a chunk is joined to the next only when it holds more
    /// than overlap / 2.
    static void RequireJoinableChunks(long maxEvents, long overlap, long extraRows, const std::string& section);

private:
    int headEvents() const { return overlap - overlap / 2; }
    void Append(size_t first);

    // Scratch buffers reused across chunks.
    std::vector<signed char> codes_;
    std::vector<float> qscores_;
    std::vector<int8_t> tailMoves_;
    std::vector<float> scratch_;
};

}  // namespace BasecallCommon
