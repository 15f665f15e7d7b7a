/*
 * Finds the first stretch of events whose means are at or below the drop level, whose summed
 * lengths reach min_duration, and which is closed by a later event. Results hold that stretch's
 * start and event count. With hairpinFound false, they hold instead the start and count of a
 * stretch still open when the range ends.
 */
#include "strands/pseudo_hairpin_detector.h"

#include <algorithm>
#include <sstream>

#include "common/debug_output.h"

namespace Common {

std::string PseudoHairpinDetector::Results::debugPrint() const {
    std::ostringstream os;
    os << "{ startIndex:   " << startIndex << "\n  hairpinFound: " << (hairpinFound ? "yes" : "no");
    if (hairpinFound) os << "\n  durEvts:      " << durEvts << "\n";
    os << "}";
    return os.str();
}

PseudoHairpinDetector::Results PseudoHairpinDetector::DetectFirstHairpin(int from, int to) const {
    Results res;
    from = std::max(from, 0);
    to = std::min(to, static_cast<int>(means.size()));
    int runStart = -1, runCount = 0;
    uint64_t runDuration = 0;
    for (int i = from; i < to; ++i) {
        const size_t e = static_cast<size_t>(i);
        if (means[e] <= params.drop_level) {
            if (runStart < 0) runStart = i;
            ++runCount;
            runDuration += lengths[e];
            continue;
        }
        // Above the drop level, or not a number: closes an open stretch.
        if (runStart >= 0 && runDuration >= params.min_duration) {
            res.startIndex = runStart;
            res.hairpinFound = true;
            res.durEvts = runCount;
            break;
        }
        runStart = -1;
        runCount = 0;
        runDuration = 0;
    }
    // A stretch that reaches the end of the range is never reported as found, whatever its
    // duration.
    if (!res.hairpinFound && runStart >= 0) {
        res.startIndex = runStart;
        res.durEvts = runCount;
    }
    static const LogSource log("Common::PseudoHairpinDetector");
    log.Log(DeferredOutput([res] { return res.debugPrint(); }));
    return res;
}

}  // namespace Common
