/*
 * Each Accept checks a chunk's columns against its event table, keeps deep copies of the events
 * and result, and decodes the whole chunk into base codes and qscores. It then appends only the
 * part past the join. The first chunk is appended whole. For a later chunk, the previous chunk's
 * last overlap / 2 moves are saved before the copy overwrites them, and FindPos weighs them
 * against the new head moves. Pending error probabilities stay in chunkErrors until the next join
 * commits them. Finalize and AveragedStats use the event window that the last Accept set.
 */
#include "decoding/read_stitcher.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "decoding/qscore_to_qchar.h"
#include "decoding/states_to_sequence.h"

namespace BasecallCommon {

// chunkResult is built from labllen so that its labllen records the stitcher's k-mer length before
// any chunk arrives; Accept reads k from it.
ReadStitcher::ReadStitcher(QScoreAdjuster adjuster_, int overlap_, int labllen)
    : Common::LogSource("ReadStitcher"), overlap(overlap_), chunkResult(labllen), adjuster(adjuster_) {}

namespace {

template <typename T>
Common::VecView<T> whole(const std::vector<T>& v) {
    Common::VecView<T> out;
    out.view(v);
    return out;
}

// The length-weighted mean of per-window values. Where the float sum
// overflows (values near the float range) it is taken again in double, in
// which the mean of finite values stays finite.
float WeightedMean(const std::vector<float>& values, const std::vector<int>& lengths, int total) {
    float sum = 0.0f;
    for (size_t i = 0; i < values.size(); ++i) sum += values[i] * float(lengths[i]);
    const float mean = sum / float(total);
    if (!std::isinf(mean)) return mean;
    double wide = 0.0;
    for (size_t i = 0; i < values.size(); ++i) wide += double(values[i]) * lengths[i];
    return float(wide / total);
}

}  // namespace

template <typename EventStorage, typename ResultStorage>
int ReadStitcher::Accept(const Common::EventData<EventStorage>& events, const CallResult<ResultStorage>& result,
                         float score) {
    const int k = chunkResult.labllen;
    const int h = overlap / 2;
    const bool first = chunkSequence.empty();
    const size_t n = events.size();
    // Every per-event column is read for n events: a shorter one is refused
    // like a mismatched event table.
    const size_t qualityEntries = n * 4 * size_t(std::max(result.labllen, 0));
    // Quality data is read as n rows of 4k floats, so it must hold at least n x 4k entries.
    if (n != result.size() || detail::col_size(result.move) != n || detail::col_size(result.called.state) != n ||
        detail::col_size(result.quality_data) < qualityEntries)
        throw std::runtime_error("ReadSticher::Accept() has been passed vectors of non-matching length.");
    if (result.labllen != k)
        throw std::runtime_error("ReadStitcher::Accept() has been passed call result with labl length " +
                                 std::to_string(result.labllen) + ", but had been initialised to labl length " +
                                 std::to_string(k));
    if (!first) {
        const size_t previous = chunkResult.move.size();
        // The previous chunk must hold more than overlap / 2 moves, because its last h moves
        // become the tail of the join.
        if (int64_t(previous) <= h)
            throw std::runtime_error("ReadStitcher::Accept(): Length of moves is " + std::to_string(previous) +
                                     " and overlap / 2 is " + std::to_string(h));
        // The join sums the new chunk's first moves over the shared head.
        if (int64_t(n) < headEvents())
            throw std::runtime_error("ReadStitcher::Accept(): Length of moves is " + std::to_string(n) +
                                     " and overlap / 2 is " + std::to_string(h));
        // The tail is copied here because the deep copy below overwrites chunkResult; for example,
        // overlap 7 gives h = 3, and the last 3 moves are kept.
        tailMoves_.assign(chunkResult.move.end() - std::max(h, 0), chunkResult.move.end());
    }

    chunkEvents = events.DeepCopy();
    chunkResult = result.DeepCopy();
    // Each chunk's score is weighted by its events beyond the overlap; a chunk with fewer events
    // than the overlap adds a negative weight.
    callScore += score * float(int64_t(n) - overlap);

    // For k = 5, centre is 8 and width is 20, so event i's base probabilities are columns 8..11,
    // the four base sums at k-mer position 2; for k = 6 they are columns 12..15.
    const int centre = 4 * (k / 2);
    const int width = 4 * k;
    baseProbs.assign(4 * n, 0.0f);
    // Without a k-mer (a length the decoder refuses below) there is nothing to read.
    if (width >= centre + 4)
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                baseProbs[4 * i + size_t(c)] = chunkResult.quality_data[i * size_t(width) + size_t(centre + c)];

    // Only the 1024- and 4096-state decoders are instantiated, matching k = 5 and 6.
    if (k != 5 && k != 6) throw std::runtime_error("Unrecognized labl lengths in ReadStitcher::Finalize() function.");
    Common::MatView<float> quality;
    quality.view(chunkResult.quality_data.data(), int(n), width);
    codes_.clear();
    if (k == 5) {
        StatesToSequence<1024>::SequenceAndScores(whole(chunkResult.called.state), whole(chunkResult.move), quality,
                                                  whole(chunkResult.weight), adjuster, codes_, qscores_);
    } else {
        StatesToSequence<4096>::SequenceAndScores(whole(chunkResult.called.state), whole(chunkResult.move), quality,
                                                  whole(chunkResult.weight), adjuster, codes_, qscores_);
    }
    // An empty chunk emits no bases, whatever the decoder left in codes_.
    if (n == 0) codes_.clear();

    chunkSequence.clear();
    chunkQstring.clear();
    chunkSequence.reserve(codes_.size());
    chunkQstring.reserve(codes_.size());

    int trim = 0;
    // The first chunk keeps all but its last h events, its window starts at event 0, and all its
    // bases are appended.
    if (first) {
        numEvents += int(n) - h;
        windowStart = 0;
        windowLength = int(n) - h;
        chunkErrors.clear();
        Append(0);
    } else {
        // For example, n = 100 and overlap 7 add 93 events and give a window of events 4..96,
        // after the 4 head events shared with the previous chunk.
        numEvents += int(n) - overlap;
        windowStart = headEvents();
        windowLength = int(n) - overlap;
        int start = 0;
        FindPos(tailMoves_, trim, start);
        // Negative moves could make either position negative; neither may index before the strings.
        trim = std::max(0, std::min(trim, int(chunkErrors.size())));
        // The errors of the previous part's bases before the trim point are committed; those of
        // the last trim bases are dropped with them.
        for (size_t i = 0; i + size_t(trim) < chunkErrors.size(); ++i) committedErrorSum += chunkErrors[i];
        chunkErrors.clear();
        Append(size_t(std::max(start, 0)));
    }
    // numBases adds the new part and removes what was trimmed from the previous one, so it tracks
    // the string the receiver holds.
    numBases += int(chunkSequence.size()) - trim;
    return trim;
}

template int ReadStitcher::Accept<Deep, Deep>(const Common::EventData<Deep>&, const CallResult<Deep>&, float);
template int ReadStitcher::Accept<Shallow, Shallow>(const Common::EventData<Shallow>&, const CallResult<Shallow>&,
                                                    float);

// Both Accept branches clear chunkErrors before calling this, so it ends holding exactly the
// errors of the part just appended.
void ReadStitcher::Append(size_t first) {
    static const char letters[] = "ACGT";
    chunkErrors.reserve(codes_.size());
    for (size_t i = first; i < codes_.size(); ++i) {
        float error = 0.0f;
        chunkSequence += letters[codes_[i]];
        chunkQstring += Common::qscore_to_qchar(qscores_[i], &error);
        chunkErrors.push_back(error);
    }
}

// The previous part keeps the bases up to the middle of the k-mer of the last
// event of its window; the new part continues with the next base of that same
// event's k-mer. With an odd overlap the shared event is the last of the
// overlap - overlap / 2 head events of the new chunk.
void ReadStitcher::FindPos(const std::vector<int8_t>& tailMoves, int& trim, int& start) {
    const int k = chunkResult.labllen;
    const int h = overlap / 2;
    int tail = 0;
    for (int i = 0; i < h && size_t(i) < tailMoves.size(); ++i) tail += tailMoves[size_t(i)];
    int head = 0;
    // Both sums stop at the shorter of the count and the vector, so a short vector is summed only
    // as far as it reaches.
    for (int i = 0; i < headEvents() && size_t(i) < chunkResult.move.size(); ++i) head += chunkResult.move[size_t(i)];
    // For example, with k = 5 and overlap 7, tail moves {1,0,1} give tail 2 and trim 4, and head
    // moves {1,1,0,1} give head 3 and start 5.
    trim = tail + k / 2;
    start = head + (k - 1) / 2;
}

void ReadStitcher::Finalize() {
    // At the end of the read, the h events held back from the last chunk are counted.
    numEvents += overlap / 2;
    windowStart += std::max(windowLength, 0);
    // The window moves past the last Accept's window to the rest of chunkEvents; for example, a
    // window of 4..96 in 100 events becomes 97..99.
    windowLength = int(chunkEvents.size()) - windowStart;
}

float ReadStitcher::MeanQscore() {
    float errors = committedErrorSum;
    for (float e : chunkErrors) errors += e;
    // Committed and pending errors are summed, divided by numBases and turned into a Phred value;
    // for example, a mean error of 0.01 gives 20.
    return float(-10.0 * std::log10(double(errors / float(numBases))));
}

namespace {

// Value at index j of the ascending order (the upper middle for even counts).
float order_statistic(std::vector<float>& values, size_t j) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(j), values.end());
    return values[j];
}

}  // namespace

void ReadStitcher::AveragedStats(float& meanMedian, float& stdvMedian, float& meanMad) {
    // Before any chunk, nothing is appended and the outputs keep their values.
    if (chunkEvents.size() == 0) return;
    if (totalLens.size() != meansMedians.size() || totalLens.size() != stdvsMedians.size())
        throw std::runtime_error("error in calculation of current statistics: totalLens.size() = " +
                                 std::to_string(totalLens.size()) +
                                 ", meansMedians.size() = " + std::to_string(meansMedians.size()) +
                                 ", stdvsMedians.size() = " + std::to_string(stdvsMedians.size()));
    const int length = std::max(windowLength, 0);
    const Common::EventData<Shallow> window = chunkEvents.Slice(windowStart, length);
    const size_t m = window.size();
    if (m >= 1) {
        // The median of means, the median of stdvs and the median absolute deviation all take
        // index m / 2. scratch_ is refilled for each, so the reordering done by nth_element cannot
        // affect the next.
        const size_t j = m / 2;
        scratch_.assign(window.mean.begin(), window.mean.end());
        const float median = order_statistic(scratch_, j);
        scratch_.assign(window.stdv.begin(), window.stdv.end());
        const float stdv = order_statistic(scratch_, j);
        scratch_.resize(m);
        for (size_t i = 0; i < m; ++i) scratch_[i] = std::fabs(window.mean[int64_t(i)] - median);
        const float mad = order_statistic(scratch_, j);
        // Each window with events adds one entry to every per-window vector; an empty window adds
        // none but still yields the averages so far.
        totalLens.push_back(int(m));
        stdvsMedians.push_back(stdv);
        meansMedians.push_back(median);
        meansMads.push_back(mad);
    }
    int total = 0;
    // Weights are event counts, so a 93-event window counts 93 times as much as a 1-event one.
    for (int length : totalLens) total += length;
    meanMedian = WeightedMean(meansMedians, totalLens, total);
    stdvMedian = WeightedMean(stdvsMedians, totalLens, total);
    meanMad = WeightedMean(meansMads, totalLens, total);
}

void ReadStitcher::Clear() {
    // Clear resets by swapping with a fresh stitcher that keeps the adjuster, overlap and k-mer
    // length.
    ReadStitcher fresh(adjuster, overlap, chunkResult.labllen);
    Swap(fresh);
}

// The scratch buffers are not swapped, so each object keeps its own capacity.
void ReadStitcher::Swap(ReadStitcher& other) {
    using std::swap;
    swap(overlap, other.overlap);
    swap(numEvents, other.numEvents);
    swap(numBases, other.numBases);
    swap(windowStart, other.windowStart);
    swap(windowLength, other.windowLength);
    swap(callScore, other.callScore);
    swap(committedErrorSum, other.committedErrorSum);
    swap(chunkSequence, other.chunkSequence);
    swap(chunkQstring, other.chunkQstring);
    swap(chunkErrors, other.chunkErrors);
    swap(chunkEvents, other.chunkEvents);
    BasecallCommon::swap(chunkResult, other.chunkResult);
    swap(baseProbs, other.baseProbs);
    swap(adjuster, other.adjuster);
    swap(totalLens, other.totalLens);
    swap(meansMedians, other.meansMedians);
    swap(stdvsMedians, other.stdvsMedians);
    swap(meansMads, other.meansMads);
}

void ReadStitcher::RequireJoinableChunks(long maxEvents, long overlap, long extraRows, const std::string& section) {
    const std::string both = "Invalid settings " + section + ".max_events = " + std::to_string(maxEvents) + " and " +
                             section + ".overlap = " + std::to_string(overlap) + ": ";
    if (overlap < 0)
        throw std::runtime_error("Invalid setting " + section + ".overlap = " + std::to_string(overlap) +
                                 ": overlap must not be negative.");
    if (maxEvents <= overlap) throw std::runtime_error(both + "max_events must be greater than overlap.");
    // The first chunk holds max_events - overlap + extraRows events and must hold more than
    // overlap / 2. For example, overlap 10 and extraRows 1 give least = max(11, 10 + 5 + 1 - 1) =
    // 15.
    const long least = std::max(overlap + 1, overlap + overlap / 2 + 1 - extraRows);
    if (maxEvents < least)
        throw std::runtime_error(both +
                                 "a read's chunks hold about max_events - overlap events, and a chunk is joined to "
                                 "the next only when it holds more than overlap / 2, so no chunk could be joined; "
                                 "with this overlap max_events must be at least " +
                                 std::to_string(least) +
                                 ". Values near it construct but call poorly, each chunk holding few events: calls "
                                 "lose identity, and a chunk whose call fails ends its read's call, whose "
                                 "called_events then falls short of the read's num_events.");
}

}  // namespace BasecallCommon
