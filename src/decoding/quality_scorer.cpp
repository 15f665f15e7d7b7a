/*
 * Builds a 0/1 state-to-base matrix once in Initialize, then sums posterior rows into per-position
 * base totals. GetQualityData does this with one single-precision BLAS product; it needs
 * Initialize first and dense row-major views. GetQualityDataStatic reaches the same sums with
 * strided loops and no matrix. Both put in column 4p + b the total posterior of the states whose
 * base at k-mer position p is b.
 */
#include "decoding/quality_scorer.h"

#include <cstdint>
#include <stdexcept>

#include "common/vector_math.h"

namespace BasecallCommon {

void QualityScorer::Initialize(int states) {
    n_states = states;
    switch (states) {
        case 0:
            k = 0;
            row_stride = 0;
            return;
        case 64: k = 3; break;
        case 256: k = 4; break;
        case 1024: k = 5; break;
        case 4096: k = 6; break;
        default: throw std::runtime_error("Unsupported number of states.");
    }
    const int used = 4 * k;
    // Rows are padded to a multiple of 8 floats: k = 5 uses 20 columns and gets a stride of 24,
    // while k = 6 uses 24 exactly.
    row_stride = used % 8 == 0 ? used : used + 8 - used % 8;
    matrix.assign(size_t(n_states) * size_t(row_stride), 0.0f);
    for (int s = 0; s < n_states; ++s) {
        float* row = matrix.data() + size_t(s) * size_t(row_stride);
        // Position p reads the 2 bits at 2p of the state, so p = 0 is the lowest pair; for
        // example, state 6 with k = 3 sets columns 2, 5 and 8.
        for (int p = 0; p < k; ++p) row[4 * p + ((s >> (2 * p)) & 3)] = 1.0f;
    }
}

namespace {

bool dense_row_major(const Common::MatView<float>& m) {
    return uint64_t(m.rowStride) >= uint64_t(m.cols) && m.colStride == 1;
}

}  // namespace

void QualityScorer::GetQualityData(const Common::MatView<float>& posteriors, Common::MatView<float>& out) const {
    if (!dense_row_major(posteriors))
        throw std::runtime_error("Posteriors must be dense and row-major for GetQualityData() function.");
    if (!dense_row_major(out))
        throw std::runtime_error("Data must be dense and row-major for GetQualityData() function.");
    // These checks run before the early return, so mismatched views are refused even for an empty
    // input.
    if (int(posteriors.cols) != n_states || int(out.cols) != 4 * k || posteriors.rows != out.rows)
        throw std::runtime_error("Size mismatch in GetQualityData() function.");
    const int rows = int(posteriors.rows);
    // BLAS rejects leading dimensions of an empty product; there is nothing to compute.
    if (rows == 0 || k == 0) return;
    // The leading dimension of the matrix is row_stride, so its pad columns are skipped, and beta
    // 0 overwrites out instead of adding to it.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, 4 * k, n_states, 1.0f, posteriors.data,
                int(posteriors.rowStride), matrix.data(), row_stride, 0.0f, const_cast<float*>(out.data),
                int(out.rowStride));
}

void QualityScorer::GetQualityDataStatic(const Common::MatView<float>& posteriors, Common::MatView<float>& out) {
    // k is derived from out alone, and every column of out is zeroed first, so pad columns end as
    // 0.
    const int kk = int(out.cols) / 4;
    const int states = int(posteriors.cols);
    const int rows = int(out.rows);
    for (int i = 0; i < rows; ++i) {
        const Common::VecView<float> post = posteriors.row(i);
        const Common::VecView<float> dst = out.row(i);
        float* o = const_cast<float*>(dst.data);
        const int64_t os = dst.stride;
        for (int64_t c = 0; c < dst.size; ++c) o[c * os] = 0.0f;
        for (int s = 0; s < states; ++s) {
            const float v = post.data[int64_t(s) * post.stride];
            for (int p = 0; p < kk; ++p) o[int64_t(4 * p + ((s >> (2 * p)) & 3)) * os] += v;
        }
    }
}

}  // namespace BasecallCommon
