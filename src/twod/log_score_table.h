#pragma once
// LogScore of a whole posterior row without a logarithm per value. LogScore
// is a step function of the probability with one step per integer score, so
// a table over the leading bits of the float (an exponent and 7 mantissa bits
// per bucket) gives, per bucket, the score at its start and where in the
// bucket the next score begins. The table is built from LogScore itself, so
// every result equals LogScore of the value.

#include <cstdint>

namespace Basecall2D {

/// out[i] = LogScore(p[i]) for n values.
void LogScores(const float* p, int n, int32_t* out);

namespace LogScoreTable {
constexpr int kMantissaBits = 7;
constexpr int kShift = 23 - kMantissaBits;

constexpr uint32_t kOffsetMask = (1u << kShift) - 1;
constexpr int kScoreBits = 12;
constexpr uint32_t kScoreMask = (1u << kScoreBits) - 1;

// One 32-bit entry per bucket, so that a vector of values needs one gather:
// bits 0-11 hold minus the score at the bucket's start (0 to 2302), bits 12-28
// the offset within the bucket (the float's low kShift bits) from which the
// score is one higher, 1 << kShift when it stays the same to the bucket's end.
struct Table {
    uint32_t first;  // bucket of the floor probability
    uint32_t size;   // buckets up to and including that of 1
    const uint32_t* entry;
};
/// Built once, on first use.
const Table& Get();
}  // namespace LogScoreTable

namespace Kernels {
namespace Generic {
void log_scores(const LogScoreTable::Table& table, const float* p, int n, int32_t* out);
}
namespace Avx512 {
void log_scores(const LogScoreTable::Table& table, const float* p, int n, int32_t* out);
}
}  // namespace Kernels

}  // namespace Basecall2D
