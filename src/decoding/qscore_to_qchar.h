#pragma once
// FASTQ quality character of a qscore.

namespace Common {

/// Character 33 + round(qscore) (halves away from zero), capped at 126. When
/// error_prob is not null it receives 10^(-qscore/10).
char qscore_to_qchar(float qscore, float* error_prob);

}  // namespace Common
