#include "decoding/qscore_to_qchar.h"

#include <cmath>

namespace Common {

char qscore_to_qchar(float qscore, float* error_prob) {
    if (error_prob != nullptr) {
        const float x = -0.1f * qscore;
        *error_prob = float(std::pow(10.0, double(x)));
    }
    const double rounded = std::round(double(qscore));
    // Callers pass finite adjusted qscores of at least 1; NaN maps to the
    // lowest character and huge values are bounded before the integer cast.
    if (std::isnan(rounded)) return char(33);
    if (rounded > 93.0) return char(126);
    const double bounded = rounded < -1000.0 ? -1000.0 : rounded;
    return char(int(bounded) + 33);
}

}  // namespace Common
