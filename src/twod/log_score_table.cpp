/*
 * Scores whole arrays of probabilities through a table built once from LogScore itself. Storage
 * walks every bucket between the floor 1e-10 and 1.0. For each one it records the bucket's
 * starting score and, by binary search, where the single next score begins. Get hands out that
 * table. LogScores picks the AVX-512 or generic kernel to read it, and values above 1 go straight
 * to LogScore.
 */
#include "twod/log_score_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/cpu_dispatch.h"
#include "twod/viterbi_2d.h"

namespace Basecall2D {

namespace {

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float value(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

struct Storage {
    std::vector<uint32_t> entry;
    LogScoreTable::Table table{};

    Storage() {
        constexpr int shift = LogScoreTable::kShift;
        const uint32_t lowest = bits(1e-10f), highest = bits(1.0f);
        // A bucket is the float's bits shifted right by kShift. Positive floats order like their
        // bits, so the buckets between the two bounds are contiguous. For 1.0f (bits 0x3F800000)
        // the bucket is 0x3F80.
        const uint32_t first = lowest >> shift, last = highest >> shift;
        entry.resize(last - first + 1);
        for (uint32_t bucket = first; bucket <= last; ++bucket) {
            const uint32_t lo = std::max(bucket << shift, lowest);
            const uint32_t hi = std::min(((bucket + 1) << shift) - 1, highest);
            const int32_t start = LogScore(value(lo));
            // The score is stored negated in kScoreBits bits, so it must be at most zero and no
            // lower than -4095.
            if (start > 0 || uint32_t(-start) > LogScoreTable::kScoreMask)
                throw std::logic_error("LogScore table: a score does not fit its entry.");
            uint32_t step = 1u << shift;
            if (LogScore(value(hi)) != start) {
                // An entry holds one step offset, so a bucket whose score rises twice cannot be
                // encoded.
                if (LogScore(value(hi)) != start + 1)
                    throw std::logic_error("LogScore table: more than one step in a bucket.");
                // The first value whose score is above the bucket's start.
                uint32_t a = lo, b = hi;
                // LogScore(a) stays equal to start and LogScore(b) stays above it, so b ends on
                // the first value with the higher score.
                while (b - a > 1) {
                    const uint32_t mid = a + (b - a) / 2;
                    (LogScore(value(mid)) == start ? a : b) = mid;
                }
                step = b & LogScoreTable::kOffsetMask;
            }
            entry[bucket - first] = uint32_t(-start) | step << LogScoreTable::kScoreBits;
        }
        table = {first, last - first + 1, entry.data()};
    }
};

}  // namespace

const LogScoreTable::Table& LogScoreTable::Get() {
    // A function-local static is built on the first call, and the language runs that
    // initialisation once even across threads.
    static const Storage storage;
    return storage.table;
}

namespace Kernels {
namespace Generic {

void log_scores(const LogScoreTable::Table& table, const float* p, int n, int32_t* out) {
    for (int i = 0; i < n; ++i) {
        // The floor of LogScore, which also takes values that are not numbers.
        const float q = p[i] > 1e-10f ? p[i] : 1e-10f;
        if (q > 1.0f) {
            out[i] = LogScore(q);
            continue;
        }
        const uint32_t b = (bits(q) >> LogScoreTable::kShift) - table.first;
        const uint32_t e = table.entry[b];
        // An offset at or past the stored step adds one. A step of 1 << kShift exceeds every
        // offset the mask can give, so such buckets never move up.
        const int32_t up = (bits(q) & LogScoreTable::kOffsetMask) >= e >> LogScoreTable::kScoreBits ? 1 : 0;
        out[i] = up - int32_t(e & LogScoreTable::kScoreMask);
    }
}

}  // namespace Generic
}  // namespace Kernels

void LogScores(const float* p, int n, int32_t* out) {
    const LogScoreTable::Table& table = LogScoreTable::Get();
    if (Common::cpu_has_avx512())
        Kernels::Avx512::log_scores(table, p, n, out);
    else
        Kernels::Generic::log_scores(table, p, n, out);
}

}  // namespace Basecall2D
