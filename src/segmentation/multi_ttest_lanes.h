#pragma once
// Boundary picking in four vector lanes, for the AVX2 build only (include it
// from a file compiled with AVX2, after multi_ttest_impl.h and the AVX2
// kernel tstat4).
//
// On a noisy signal the detectors change state every sample or two, so a
// sequential pass either mispredicts its branches or waits on a long chain of
// selects. Instead the chunk is cut into four segments and one vector runs the
// unchanged state machine, branch-free, on all four at once. Each lane but the
// first starts kLaneWarmup samples before its segment from the detector's
// initial state; the state machine forgets its past within a few events, so
// by the segment's start the lane has almost always reached the state of a
// pass from the start of the chunk. That is checked exactly: a lane's result
// is used only when its state at its segment's start equals the state the
// detector really has there (the previous segment's final state), and a
// segment whose lane did not converge is run again sequentially. The result
// is therefore the sequential pass's in every case.

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Samples a lane runs before its own segment.
constexpr int64_t kLaneWarmup = 64;
// Steps per block of track values (two tracks of four lanes stay in L1).
constexpr int64_t kLaneBlock = 256;
// Shorter chunks are run sequentially: the warm-up would cost too much.
constexpr int64_t kLaneMinSamples = 1024;

// mask ? b : a per lane, for masks that are all ones or all zeros.
[[gnu::always_inline]] inline __m256d select(__m256d a, __m256d b, __m256d mask) {
    return _mm256_blendv_pd(a, b, mask);
}

// Both detectors in four lanes. Sample indices and positions are counted
// from 1 (position + 1, exact in doubles below 2^53), so that 0 can mean "no
// boundary" in the lane's output; no candidate is an all-ones NaN, which a
// mask sets with an or and which compares false with everything. Confirmed
// flags are all-ones masks.
struct LaneState {
    __m256d position[2], value[2], confirmed[2], mask_end;
};

// The detector's state machine for a peak height of at least 0, which makes
// it shorter: a rise of more than the height above the minimum is a rise, and
// a sample that climbs can neither confirm the candidate (it does not fall
// below it) nor be half a window past it.
struct LaneDetector {
    LaneState s;
    __m256d height, threshold[2], half[2], window0;

    explicit LaneDetector(const PeakDetector& d)
        : height(_mm256_set1_pd(d.peak_height)),
          threshold{_mm256_set1_pd(d.threshold[0]), _mm256_set1_pd(d.threshold[1])},
          half{_mm256_set1_pd(static_cast<double>(d.half[0])), _mm256_set1_pd(static_cast<double>(d.half[1]))},
          window0(_mm256_set1_pd(static_cast<double>(d.window0))) {
        const __m256d none = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        for (int k = 0; k < 2; ++k) {
            s.position[k] = none;
            s.value[k] = _mm256_set1_pd(1e100);
            s.confirmed[k] = _mm256_setzero_pd();
        }
        s.mask_end = _mm256_setzero_pd();  // -1, counted from 1
    }

    // One sample in every lane: i holds the lanes' sample indices (from 1),
    // x0 and x1 their short and long track values. Returns the boundary each
    // lane confirms at this sample (from 1), or 0. Both detectors never
    // confirm at the same sample: a confirmed short candidate is above
    // threshold1, so it resets the long detector first.
    [[gnu::always_inline]] inline __m256d step(__m256d i, __m256d x0, __m256d x1) {
        const __m256d p0 = s.position[0];
        __m256d candidate0, armed;
        const __m256d emit0 = advance(0, i, x0, p0, candidate0, armed);
        s.position[0] = _mm256_or_pd(candidate0, emit0);
        s.mask_end = select(s.mask_end, _mm256_add_pd(candidate0, window0), armed);
        // The long detector: reset while the short candidate is above its
        // threshold, and run where the mask has ended. A masked sample needs
        // no select of the state: the mask only ever starts at a reset, so a
        // masked detector is in its reset state, which a step on the value
        // 1e100 leaves as it is.
        const __m256d big = _mm256_set1_pd(1e100);
        const __m256d p1 = _mm256_or_pd(s.position[1], armed);
        s.value[1] = select(s.value[1], big, armed);
        s.confirmed[1] = _mm256_andnot_pd(armed, s.confirmed[1]);
        const __m256d active = _mm256_cmp_pd(i, s.mask_end, _CMP_GT_OQ);
        __m256d candidate1, unused;
        const __m256d emit1 = advance(1, i, select(big, x1, active), p1, candidate1, unused);
        s.position[1] = _mm256_or_pd(candidate1, emit1);
        return _mm256_or_pd(_mm256_and_pd(emit0, p0), _mm256_and_pd(emit1, p1));
    }

private:
    // Detector k at one sample, from candidate position p. Updates value and
    // confirmed; returns the lanes that confirm their candidate p, sets
    // candidate to the position after a climb or an opening (the caller
    // clears it where a boundary was confirmed) and armed to the lanes
    // holding a candidate above threshold.
    [[gnu::always_inline]] inline __m256d advance(int k, __m256d i, __m256d x, __m256d p, __m256d& candidate,
                                                  __m256d& armed) {
        const __m256d v = s.value[k];
        const __m256d idle = _mm256_cmp_pd(p, p, _CMP_UNORD_Q);
        const __m256d rises = _mm256_cmp_pd(x, v, _CMP_GT_OQ), falls = _mm256_cmp_pd(x, v, _CMP_LT_OQ);
        const __m256d high = _mm256_cmp_pd(v, threshold[k], _CMP_GT_OQ);
        // Without a candidate: follow the minimum, open on a rise of more
        // than the height.
        const __m256d stays_idle = _mm256_andnot_pd(_mm256_cmp_pd(_mm256_sub_pd(x, v), height, _CMP_GT_OQ), idle);
        // With one: climb; confirm on a fall of more than the height below a
        // candidate above threshold; emit half a window past the candidate
        // (never true without one: p is then NaN).
        const __m256d confirmed = _mm256_or_pd(
            s.confirmed[k], _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(v, x), height, _CMP_GT_OQ), high));
        const __m256d late = _mm256_cmp_pd(p, _mm256_sub_pd(i, half[k]), _CMP_LT_OQ);
        const __m256d emit = _mm256_andnot_pd(rises, _mm256_and_pd(confirmed, late));
        const __m256d moves = _mm256_andnot_pd(stays_idle, rises);
        // The new value is x on a climb, an opening, a new minimum or a
        // boundary, else the old one.
        const __m256d take = _mm256_or_pd(_mm256_or_pd(moves, _mm256_and_pd(stays_idle, falls)), emit);
        s.value[k] = select(v, x, take);
        s.confirmed[k] = _mm256_andnot_pd(_mm256_or_pd(idle, emit), confirmed);
        candidate = select(p, i, moves);
        // The candidate after a climb is above threshold0 when x or the old
        // candidate is.
        if (k == 0) armed = _mm256_andnot_pd(idle, _mm256_or_pd(_mm256_cmp_pd(x, threshold[0], _CMP_GT_OQ), high));
        return emit;
    }
};

// Lane k's state in the sequential detector's form.
inline void extract(const LaneState& s, int lane, PeakDetector& d) {
    alignas(32) double v[7][4];
    for (int k = 0; k < 2; ++k) {
        _mm256_store_pd(v[3 * k], s.position[k]);
        _mm256_store_pd(v[3 * k + 1], s.value[k]);
        _mm256_store_pd(v[3 * k + 2], s.confirmed[k]);
    }
    _mm256_store_pd(v[6], s.mask_end);
    for (int k = 0; k < 2; ++k) {
        const double p = v[3 * k][lane];
        d.state[k].position = std::isnan(p) ? -1 : static_cast<int64_t>(p) - 1;
        d.state[k].value = v[3 * k + 1][lane];
        d.state[k].confirmed = v[3 * k + 2][lane] != 0.0;  // an all-ones mask is a NaN, never equal to 0
    }
    d.mask_end = static_cast<int64_t>(v[6][lane]) - 1;
}

// Equal detector states, where mask ends before sample i count as equal (from
// i on they hold off nothing).
inline bool same_state(const PeakDetector& a, const PeakDetector& b, int64_t i) {
    for (int k = 0; k < 2; ++k) {
        if (a.state[k].position != b.state[k].position || a.state[k].confirmed != b.state[k].confirmed ||
            std::memcmp(&a.state[k].value, &b.state[k].value, sizeof(double)) != 0)
            return false;
    }
    return std::max(a.mask_end, i - 1) == std::max(b.mask_end, i - 1);
}

// Four vectors of four consecutive samples each (one per lane) as four
// vectors of one sample each (lane k in element k).
[[gnu::always_inline]] inline void transpose(const __m256d in[4], __m256d out[4]) {
    const __m256d ab0 = _mm256_unpacklo_pd(in[0], in[1]), ab1 = _mm256_unpackhi_pd(in[0], in[1]);
    const __m256d cd0 = _mm256_unpacklo_pd(in[2], in[3]), cd1 = _mm256_unpackhi_pd(in[2], in[3]);
    out[0] = _mm256_permute2f128_pd(ab0, cd0, 0x20);
    out[1] = _mm256_permute2f128_pd(ab1, cd1, 0x20);
    out[2] = _mm256_permute2f128_pd(ab0, cd0, 0x31);
    out[3] = _mm256_permute2f128_pd(ab1, cd1, 0x31);
}

// Both tracks of four lanes at four consecutive samples from first[k] in lane
// k, where both windows fit: x[t][q] holds track t at the q-th sample.
[[gnu::always_inline]] inline void lane_tracks(const Tracks& tracks, const int64_t first[4], __m256d x[2][4]) {
    for (int t = 0; t < 2; ++t) {
        const __m256d r = _mm256_set1_pd(tracks.r[t]);
        __m256d y[4];
        for (int k = 0; k < 4; ++k) y[k] = tstat4(tracks.sum, tracks.sumsq, first[k], tracks.w[t], r);
        transpose(y, x[t]);
    }
}

// Left-packing of four 64-bit elements: for each mask of kept elements, the
// 32-bit element indices that move them to the front, in order, and how many
// are kept.
struct PackTable {
    alignas(32) int32_t index[16][8];
    int32_t kept[16];
    constexpr PackTable() : index{}, kept{} {
        for (int mask = 0; mask < 16; ++mask) {
            int kept = 0;
            for (int e = 0; e < 4; ++e) {
                if (mask & (1 << e)) {
                    index[mask][2 * kept] = 2 * e;
                    index[mask][2 * kept + 1] = 2 * e + 1;
                    ++kept;
                }
            }
            this->kept[mask] = kept;
        }
    }
};
constexpr PackTable kPack;

// Appends the boundaries of four steps (f[q]: lane k in element k, counted
// from 1, 0 for none) to each lane's region at count[k]. Writes up to three
// entries past the new count, which the region has room for (a lane appends
// at most one boundary per step).
[[gnu::always_inline]] inline void append4(const __m256d f[4], unsigned long* const region[4], size_t count[4]) {
    // b + 2^52 holds the integer b in its low bits; subtracting the bits of
    // 2^52 + 1 leaves the position, or -1 (sign set) for none.
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    const __m256i offset = _mm256_set1_epi64x(0x4330000000000001);
    __m256d g[4];
    transpose(f, g);
    for (int k = 0; k < 4; ++k) {
        const __m256i position = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(g[k], magic)), offset);
        const int keep = ~_mm256_movemask_pd(_mm256_castsi256_pd(position)) & 15;
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.index[keep]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(region[k] + count[k]),
                            _mm256_permutevar8x32_epi32(position, order));
        count[k] += kPack.kept[keep];
    }
}

// append4 for one step.
inline void append1(__m256d f, unsigned long* const region[4], size_t count[4]) {
    alignas(32) double b[4];
    _mm256_store_pd(b, f);
    for (int k = 0; k < 4; ++k) {
        region[k][count[k]] = static_cast<unsigned long>(static_cast<int64_t>(b[k]) - 1);
        count[k] += b[k] > 0.0;
    }
}

// find_boundaries in four lanes; chunks of at least kLaneMinSamples samples
// and a peak height of at least 0.
size_t lane_boundaries(const Tracks& tracks, PeakDetector& detector, Common::MultiTTestWorkspace& ws) {
    const int64_t n = tracks.n;
    // Lane k runs samples kL .. kL + steps - 1. Its own segment starts after
    // the warm-up, at kL + kLaneWarmup, and ends where lane k + 1's starts;
    // lane 0's starts at 0. The last few samples, past lane 3, come after.
    const int64_t L = (n - kLaneWarmup) / 4, steps = kLaneWarmup + L;
    // Lane k collects its boundaries from region[k] on (at most one per
    // step), and the result is gathered at the front. A sequential pass
    // writes there too, at most one boundary per sample from the chunk's
    // start, so it stays behind the lanes' regions that are still needed.
    const size_t room = static_cast<size_t>(1 + 4 * steps);
    if (ws.boundaries.size() < room) ws.boundaries.resize(room);
    unsigned long* const bounds = ws.boundaries.data();
    unsigned long* region[4];
    size_t count[4] = {0, 0, 0, 0}, warm[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) region[k] = bounds + 1 + k * steps;

    alignas(32) double track[2][4][kLaneBlock];
    LaneDetector lanes(detector);
    LaneState snapshot = lanes.s;
    __m256d i = _mm256_setr_pd(1.0, static_cast<double>(L + 1), static_cast<double>(2 * L + 1),
                               static_cast<double>(3 * L + 1));
    const __m256d one = _mm256_set1_pd(1.0);
    const int64_t wmax = std::max(tracks.w[0], tracks.w[1]);
    for (int64_t first = 0; first < steps;) {
        // The first block ends with the warm-up, where the state is kept.
        const int64_t count_steps = first == 0 ? kLaneWarmup : std::min(kLaneBlock, steps - first);
        int64_t j = 0;
        if (first >= wmax && 3 * L + first + count_steps <= n - wmax) {
            // Away from the chunk's ends the track values are computed here,
            // a group of four steps ahead and a quarter of a group per step:
            // the divisions and roots of the next group then overlap the
            // state machine of this one.
            const int64_t groups = count_steps / 4;
            int64_t at[4] = {first, L + first, 2 * L + first, 3 * L + first};
            alignas(32) __m256d x[2][2][4];
            lane_tracks(tracks, at, x[0]);
            const __m256d r[2] = {_mm256_set1_pd(tracks.r[0]), _mm256_set1_pd(tracks.r[1])};
            for (int64_t g = 0; g < groups; ++g) {
                const bool ahead = g + 1 < groups;
                for (int k = 0; k < 4; ++k) at[k] += 4;
                const __m256d(&now)[2][4] = x[g & 1];
                __m256d y[2][4], f[4];
                for (int q = 0; q < 4; ++q) {
                    if (ahead) {
                        const int t = q >> 1, k = 2 * (q & 1);
                        y[t][k] = tstat4(tracks.sum, tracks.sumsq, at[k], tracks.w[t], r[t]);
                        y[t][k + 1] = tstat4(tracks.sum, tracks.sumsq, at[k + 1], tracks.w[t], r[t]);
                    }
                    f[q] = lanes.step(i, now[0][q], now[1][q]);
                    i = _mm256_add_pd(i, one);
                }
                if (ahead) {
                    transpose(y[0], x[(g + 1) & 1][0]);
                    transpose(y[1], x[(g + 1) & 1][1]);
                }
                append4(f, region, count);
            }
            j = 4 * groups;
        }
        if (j < count_steps) {
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k < 4; ++k) tracks.block(t, k * L + first + j, count_steps - j, track[t][k]);
            for (int64_t h = 0; j < count_steps; ++j, ++h) {
                const __m256d x0 = _mm256_setr_pd(track[0][0][h], track[0][1][h], track[0][2][h], track[0][3][h]);
                const __m256d x1 = _mm256_setr_pd(track[1][0][h], track[1][1][h], track[1][2][h], track[1][3][h]);
                append1(lanes.step(i, x0, x1), region, count);
                i = _mm256_add_pd(i, one);
            }
        }
        first += count_steps;
        if (first == kLaneWarmup) {
            snapshot = lanes.s;
            std::copy(count, count + 4, warm);
        }
    }

    // Lane 0 ran from the chunk's start: its boundaries and final state are
    // the detector's, and its boundaries already lie at the front.
    bounds[0] = 0;
    size_t m = 1 + count[0];
    extract(lanes.s, 0, detector);
    grow(ws.t1, kTrackBlock);
    grow(ws.t2, kTrackBlock);
    for (int k = 1; k < 4; ++k) {
        const int64_t begin = k * L + kLaneWarmup, end = begin + L;
        PeakDetector start = detector;
        extract(snapshot, k, start);
        if (same_state(start, detector, begin)) {
            const size_t c = count[k] - warm[k];
            std::memmove(bounds + m, region[k] + warm[k], c * sizeof(unsigned long));
            m += c;
            extract(lanes.s, k, detector);
        } else {
            detect_range(tracks, detector, begin, end, ws.t1.data(), ws.t2.data(), bounds, m);
        }
    }
    detect_range(tracks, detector, 4 * L + kLaneWarmup, n, ws.t1.data(), ws.t2.data(), bounds, m);
    return m;
}

}  // namespace
