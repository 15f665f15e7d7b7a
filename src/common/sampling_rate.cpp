/*
 * Validates a sampling rate, throwing with the field's name and the rate printed by %g.
 */
#include "common/sampling_rate.h"

#include <cmath>
#include <stdexcept>

#include "common/text_utils.h"

namespace Common {

void CheckSamplingRate(float rate, const std::string& field) {
    // Negated so NaN also fails.
    if (!(rate > 0.0f && std::isfinite(rate)))
        throw std::invalid_argument("Field '" + field + "' must be a positive finite number, not " +
                                    Sprintf("%g", rate) + ".");
}

}  // namespace Common
