#pragma once
// Turns a decoded k-mer state path and its moves into base codes (A=0, C=1,
// G=2, T=3) and gives every base a qscore from the per-event quality data.
// N is the state count 4^k; k is a compile-time constant of each instance.

#include <string>
#include <vector>

#include "common/mat_view.h"
#include "common/vec_view.h"
#include "decoding/qscore_adjuster.h"

namespace BasecallCommon {

template <int N>
struct StatesToSequence {
    static constexpr int k = N == 64 ? 3 : N == 256 ? 4 : N == 1024 ? 5 : N == 4096 ? 6 : N == 16384 ? 7 : 0;
    static_assert(k > 0, "StatesToSequence exists for 64, 256, 1024, 4096 and 16384 states");

    /// Base codes of the path and one adjusted qscore per base. The number of
    /// events is the length of moves (at least one); quality is events x 4k,
    /// block p of a row holding the base probabilities at k-mer position p
    /// counted from the last base. An empty path empties qscores only.
    static void SequenceAndScores(const Common::VecView<int>& states, const Common::VecView<signed char>& moves,
                                  const Common::MatView<float>& quality, const Common::VecView<float>& weights,
                                  QScoreAdjuster adjuster, std::vector<signed char>& codes,
                                  std::vector<float>& qscores);

    /// Adds weight x the row's probabilities of k-mer position j to the
    /// evidence of base positions[j], for every position and base.
    static void contribute(std::vector<float>& accumulator, const Common::VecView<float>& row,
                           const std::vector<int>& positions, float weight);

    /// The path spelled as letters; moves of another length than the path are
    /// replaced by moves computed with stays detected.
    static std::string SequenceString(const Common::VecView<int>& states, Common::VecView<signed char> moves);
};

}  // namespace BasecallCommon
