#pragma once
// Finds a "pseudo" hairpin: the first stretch of consecutive events whose
// current stays at or below a drop level for long enough.

#include <cstdint>
#include <string>
#include <vector>

namespace Common {

class PseudoHairpinDetector {
public:
    struct Parameters {
        float drop_level;
        uint64_t min_duration;  // samples
    };

    struct Results {
        int startIndex = -1;  // first event of the stretch (also of an unclosed one at the window's end)
        bool hairpinFound = false;
        int durEvts = 0;
        std::string debugPrint() const;
    };

    /// Keeps references to both columns: they must outlive every call.
    PseudoHairpinDetector(Parameters params, const std::vector<float>& means, const std::vector<uint64_t>& lengths)
        : params(params), means(means), lengths(lengths) {}

    /// A stretch counts only once an event above the drop level closes it.
    Results DetectFirstHairpin(int from, int to) const;

private:
    Parameters params;
    const std::vector<float>& means;
    const std::vector<uint64_t>& lengths;
};

}  // namespace Common
