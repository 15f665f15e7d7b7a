#pragma once
// Turns per-event k-mer state posteriors into per-position base probabilities
// (the quality data of a call result) with one BLAS product against a 0/1
// matrix that maps each state to its k bases.

#include <vector>

#include "common/allocator.h"
#include "common/mat_view.h"
#include "decoding/qscore_adjuster.h"
#include "decoding/qscore_to_qchar.h"

namespace BasecallCommon {

class QualityScorer {
public:
    // n_states rows of row_stride floats; column 4p + b is 1 when the base at
    // k-mer position p (counted from the last base) is b. Pad columns are 0.
    std::vector<float, Common::Allocator<float, 32>> matrix;
    int n_states = 0;
    int k = 0;
    int row_stride = 0;  // 4k rounded up to a multiple of 8

    /// Builds the matrix for 0, 64, 256, 1024 or 4096 states.
    void Initialize(int n_states);

    /// out = posteriors x matrix; both views dense row-major, posteriors
    /// events x n_states, out events x 4k.
    void GetQualityData(const Common::MatView<float>& posteriors, Common::MatView<float>& out) const;

    /// The same sums with plain loops, for any strides; k is out's column count / 4.
    static void GetQualityDataStatic(const Common::MatView<float>& posteriors, Common::MatView<float>& out);
};

}  // namespace BasecallCommon
