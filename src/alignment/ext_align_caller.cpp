#include "alignment/ext_align_caller.h"

#include <cmath>

#include "alignment/sam_handler.h"

namespace ThirdPartyAlignment {

AlignmentResult ExtAlignCaller::Align(const std::string& sequence, const std::string& name, float min_coverage,
                                      bool reverse) {
    std::string sam = reverse ? Call(std::string(sequence.rbegin(), sequence.rend()), name) : Call(sequence, name);
    AlignmentResult result = SamHandler::Parse(std::move(sam), static_cast<int>(sequence.size()));
    // NaN coverage (nothing aligned against an unknown length) passes.
    if (min_coverage < result.coverage || std::isnan(result.coverage)) return result;
    return AlignmentResult();
}

}  // namespace ThirdPartyAlignment
