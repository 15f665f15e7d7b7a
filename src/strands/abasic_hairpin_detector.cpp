/*
 * Scans an event table, held as parallel columns of means and sample lengths, for its first
 * hairpin. StayInside takes one run of consecutive events whose means keep within a floor, a
 * ceiling or both. DetectFirstHairpin chains such runs through one shared position. It expects a
 * lead-in, a peak, a stretch at or above the poly-T threshold, the poly-T run, a rise at or below
 * the peak and a second peak, and then tries for a third peak the same way. Each search result
 * goes to the debug log.
 */
#include "strands/abasic_hairpin_detector.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/debug_output.h"

namespace Common {

namespace {
constexpr float inf = std::numeric_limits<float>::infinity();
// All bits set, so this is the largest uint64_t; it serves as the duration bound for runs that
// have none.
constexpr uint64_t noBound = ~uint64_t(0);
}  // namespace

AbasicHairpinDetector::Region::Region() : extrVal(-inf), meanVal(-inf) {}

std::string AbasicHairpinDetector::Region::debugPrint() const {
    std::ostringstream os;
    os << "{ startIndex: " << startIndex << "\n  lastIndex:  " << lastIndex << "\n  durEvtCnt:  " << durEvtCnt
       << "\n  durSmplCnt: " << durSmplCnt << "\n  extrVal:    " << extrVal << "\n  meanVal:    " << meanVal << "}";
    return os.str();
}

std::string AbasicHairpinDetector::Results::debugPrint() const {
    std::ostringstream os;
    os << "{ startIndex:   " << startIndex << "\n  hairpinFound: " << (hairpinFound ? "yes" : "no");
    if (hairpinFound)
        os << "\n  numPeaks:     " << numPeaks << "\n  durEvts:      " << durEvts << "\n  peakDurSmpls: " << peakDurSmpls
           << "\n  peakLevel:    " << peakLevel << "\n  minPolyTLevel:" << minPolyTLevel;
    os << "}";
    return os.str();
}

AbasicHairpinDetector::Region AbasicHairpinDetector::StayInside(int start, int maxOffset, uint64_t maxDuration,
                                                                const float* minLevel, const float* maxLevel,
                                                                int& nextIndex) const {
    // A run with no bound at all would swallow the whole table, so at least one bound is required.
    if (minLevel == nullptr && maxLevel == nullptr)
        throw std::runtime_error("AbasicHairpinDetector::StayInsideRegion(): Either minLevel or maxLevel must be given.");
    Region run;
    // With both bounds given, neither flag holds and extrVal stays at inf. It starts at inf or
    // -inf so that the first mean taken replaces it.
    const bool ceilingOnly = maxLevel != nullptr && minLevel == nullptr;
    const bool floorOnly = minLevel != nullptr && maxLevel == nullptr;
    run.extrVal = maxLevel != nullptr ? inf : -inf;
    const int n = static_cast<int>(means.size());
    float sum = 0.0f;
    // A start at or past the end gives an empty region and leaves the position where it was.
    if (start >= n) {
        nextIndex = start;
        return run;
    }
    // Written as negated comparisons so that a mean that is not a number
    // passes both level tests.
    for (int k = 0; start + k < n; ++k) {
        const int i = start + k;
        const float m = means[static_cast<size_t>(i)];
        if (minLevel != nullptr && m < *minLevel) break;
        if (maxLevel != nullptr && m > *maxLevel) break;
        // k is tested after the level tests, so the event at start + maxOffset is still taken;
        // only the next one ends the run.
        if (k > maxOffset) break;
        // This tests the duration taken before the current event, so a run may end up to one
        // event's length past maxDuration. Callers therefore compare the result with >=.
        if (run.durSmplCnt > maxDuration) break;
        ++run.durEvtCnt;
        run.durSmplCnt += lengths[static_cast<size_t>(i)];
        sum += m;
        run.startIndex = start;
        run.lastIndex = i;
        if (ceilingOnly)
            run.extrVal = std::min(run.extrVal, m);
        else if (floorOnly)
            run.extrVal = std::max(run.extrVal, m);
    }
    if (run.durEvtCnt > 0) run.meanVal = sum / static_cast<float>(run.durEvtCnt);
    // An empty run leaves nextIndex at start, so the next scan begins on the same event.
    nextIndex = run.durEvtCnt > 0 ? run.lastIndex + 1 : start;
    return run;
}

AbasicHairpinDetector::Results AbasicHairpinDetector::DetectFirstHairpin(int from, int to) const {
    Results res;
    // A window reaching past the table would make the scans stand still.
    from = std::max(from, 0);
    to = std::min(to, static_cast<int>(means.size()));
    // An empty window returns the default result, with startIndex -1 and no hairpin.
    if (from >= to) return res;

    const float peak = params.peak_threshold, polyt = params.polyt_threshold;
    // A negative setting turns into a huge unsigned value here, so it bounds nothing.
    const uint64_t maxDist = static_cast<uint64_t>(params.max_polyt_search_distance_sample_cnt);
    const uint64_t minPeak = params.min_peak_dur_sample_cnt, minPolyT = params.min_polyt_dur_sample_cnt;
    int pos = from;
    // Each scan starts at pos and moves pos past its run, so consecutive calls take consecutive
    // runs. A maxOffset of to - pos lets a run reach event to.
    auto scan = [&](uint64_t bound, const float* floor, const float* ceiling) {
        int next = pos;
        Region r = StayInside(pos, to - pos, bound, floor, ceiling, next);
        pos = next;
        return r;
    };

    // One forward pass: a rejected candidate goes on from where it stopped.
    Region p1, t1, lastPeak;
    bool found = false;
    while (!found) {
        // The lead-in ends at the first mean above the peak threshold, so p1 takes at least that
        // event.
        scan(noBound, nullptr, &peak);  // lead-in
        if (pos >= to) break;
        p1 = scan(noBound, &peak, nullptr);
        // The start is recorded before any test, so a result without a hairpin reports the last
        // candidate.
        res.startIndex = p1.startIndex;
        if (p1.durSmplCnt < minPeak) {
            if (pos < to) continue;
            break;
        }
        const Region d1 = scan(maxDist, &polyt, nullptr);
        // A gap that is too long drops this candidate, and the search goes on from where d1
        // stopped.
        if (d1.durSmplCnt >= maxDist) {
            if (pos < to) continue;
            break;
        }
        if (pos >= to) break;
        t1 = scan(maxDist, nullptr, &polyt);
        // An empty poly-T run is refused through its startIndex of -1, even when the least poly-T
        // duration is 0.
        if (t1.startIndex < 0 || t1.durSmplCnt < minPolyT || t1.durSmplCnt >= maxDist) {
            if (pos < to) continue;
            break;
        }
        if (pos >= to) break;
        const Region r1 = scan(maxDist, nullptr, &peak);
        if (r1.durSmplCnt >= maxDist) {
            if (pos < to) continue;
            break;
        }
        if (pos >= to) break;
        // Besides each stretch on its own, the three stretches together must also stay under the
        // bound.
        if (d1.durSmplCnt + t1.durSmplCnt + r1.durSmplCnt >= maxDist) continue;  // pos < to here
        const Region p2 = scan(noBound, &peak, nullptr);
        if (p2.durSmplCnt < minPeak) {
            if (pos < to) continue;
            break;
        }
        found = true;
        lastPeak = p2;
        res.numPeaks = 2;
        res.peakDurSmpls = p1.durSmplCnt + p2.durSmplCnt;
        // Floor regions keep their highest mean, so peakLevel is the highest peak mean. The poly-T
        // run keeps its lowest mean.
        res.peakLevel = std::max(p1.extrVal, p2.extrVal);
        res.minPolyTLevel = t1.extrVal;
    }

    if (found) {
        // An optional third peak; any failing test keeps two.
        do {
            const Region d2 = scan(maxDist, &polyt, nullptr);
            if (d2.durSmplCnt >= maxDist || pos >= to) break;
            const Region t2 = scan(maxDist, nullptr, &polyt);
            if (t2.startIndex < 0 || t2.durSmplCnt < minPolyT || t2.durSmplCnt >= maxDist || pos >= to) break;
            // Unlike r1, this rise must also stay at or above the poly-T threshold. With both
            // bounds set, its extrVal is not used.
            const Region r2 = scan(maxDist, &polyt, &peak);
            if (r2.durSmplCnt >= maxDist || pos >= to ||
                d2.durSmplCnt + t2.durSmplCnt + r2.durSmplCnt >= maxDist)
                break;
            const Region p3 = scan(noBound, &peak, nullptr);
            // An empty run is no peak, even when the least peak duration is 0.
            if (p3.startIndex < 0 || p3.durSmplCnt < minPeak) break;
            lastPeak = p3;
            res.numPeaks = 3;
            res.peakDurSmpls += p3.durSmplCnt;
            res.peakLevel = std::max(res.peakLevel, p3.extrVal);
            res.minPolyTLevel = std::min(t1.extrVal, t2.extrVal);
        } while (false);
        res.hairpinFound = true;
        res.startIndex = p1.startIndex;
        // For example, p1 starting at event 10 and the last peak ending at 49 give 40 events.
        res.durEvts = lastPeak.lastIndex - p1.startIndex + 1;
    }

    static const LogSource log("Common::AbasicHairpinDetector");
    // The lambda captures a copy of res, so the logging never touches the value returned.
    log.Log(DeferredOutput([res] { return res.debugPrint(); }));
    return res;
}

}  // namespace Common
