#include "alignment/ext_align_caller.h"

#include <cmath>
#include <stdexcept>

#include "alignment/sam_handler.h"
#include "common/text_utils.h"

namespace ThirdPartyAlignment {

AlignmentResult ExtAlignCaller::Align(const std::string& sequence, const std::string& name, float min_coverage,
                                      bool reverse) {
    std::string sam = reverse ? Call(std::string(sequence.rbegin(), sequence.rend()), name) : Call(sequence, name);
    AlignmentResult result = SamHandler::Parse(std::move(sam), static_cast<int>(sequence.size()));
    if (!sequence.empty() && !std::isfinite(result.coverage)) {
        // No "@SQ" line gives the reference's length (SAM may leave the
        // header out), so the coverage was divided by 0. Whatever that length
        // is, the coverage is at least the read's aligned share: the test is
        // decided when that share exceeds min_coverage, or when min_coverage
        // is 1 or more (no coverage exceeds 1), and undecided else.
        const float least = float(result.num_aligned) / float(sequence.size());
        if (min_coverage < least) return result;
        if (min_coverage >= 1.0f) return AlignmentResult();
        throw std::runtime_error(
            "The aligner's output has no @SQ line that gives the length of the reference sequence its SAM line "
            "names (the read aligned to '" + result.genome + "'), so the coverage cannot be measured: " +
            std::to_string(result.num_aligned) + " of the read's " + std::to_string(sequence.size()) +
            " bases aligned, and min_coverage " + Common::Sprintf("%g", min_coverage) +
            " needs the reference's length to judge that.");
    }
    // NaN coverage (an empty read with nothing aligned) passes.
    if (min_coverage < result.coverage || std::isnan(result.coverage)) return result;
    return AlignmentResult();
}

}  // namespace ThirdPartyAlignment
