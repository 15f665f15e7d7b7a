#pragma once
// Finds the hairpin of a two-strand read in its event table: a high-current
// peak, a low poly-T stretch and a second high peak (sometimes a third after
// a second poly-T stretch), judged on event means and event lengths only.

#include <cstdint>
#include <string>
#include <vector>

namespace Common {

class AbasicHairpinDetector {
public:
    struct Parameters {
        float peak_threshold;   // an event at or above it belongs to a peak
        float polyt_threshold;  // an event at or below it belongs to a poly-T stretch
        uint64_t min_peak_dur_sample_cnt;
        uint64_t min_polyt_dur_sample_cnt;
        // Bound on each stretch between two peaks and on their sum; compared as
        // an unsigned number, so a negative value means no bound.
        int64_t max_polyt_search_distance_sample_cnt;
    };

    /// One run of consecutive events.
    struct Region {
        int startIndex = -1;
        int lastIndex = -1;
        int durEvtCnt = 0;
        uint64_t durSmplCnt = 0;
        float extrVal;  // lowest mean under a ceiling, highest under a floor
        float meanVal;
        Region();
        std::string debugPrint() const;
    };

    struct Results {
        int startIndex = -1;  // first event of the first peak (of the last candidate when not found)
        bool hairpinFound = false;
        int numPeaks = 0;
        int durEvts = 0;  // events from startIndex to the last accepted peak's last event
        uint64_t peakDurSmpls = 0;
        float peakLevel = 0.0f;
        float minPolyTLevel = 0.0f;
        std::string debugPrint() const;
    };

    /// Keeps references to both columns: they must outlive every call.
    AbasicHairpinDetector(Parameters params, const std::vector<float>& means, const std::vector<uint64_t>& lengths)
        : params(params), means(means), lengths(lengths) {}

    /// Searches for the first hairpin starting in [from, to); a run that is
    /// growing may still take the event at index to.
    Results DetectFirstHairpin(int from, int to) const;

    /// The run from start on whose means stay within the given bounds (a null
    /// pointer means no bound on that side), at most maxOffset + 1 events; it
    /// stops before an event once the duration taken exceeds maxDuration.
    /// nextIndex is where a scan goes on.
    Region StayInside(int start, int maxOffset, uint64_t maxDuration, const float* minLevel, const float* maxLevel,
                      int& nextIndex) const;

private:
    Parameters params;
    const std::vector<float>& means;
    const std::vector<uint64_t>& lengths;
};

}  // namespace Common
