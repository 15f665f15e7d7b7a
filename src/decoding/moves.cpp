/*
 * Derives per-event moves from a k-mer state path by comparing each state with the one before,
 * writing each move through the view's stride.
 */
#include "decoding/moves.h"

namespace BasecallCommon {

int compute_moves(const Common::VecView<int>& states, Common::VecView<signed char>& moves, int k, bool detect_stays) {
    const int n = int(states.size);
    if (n <= 0) return 0;
    signed char* out = const_cast<signed char*>(moves.data);
    const int64_t ms = moves.stride;
    out[0] = 1;
    int total = 1;
    // Keeps the low 2k bits, the width of one k-mer state; with k = 0 it is 0.
    const int mask = k > 0 ? (1 << (2 * k)) - 1 : 0;
    for (int i = 1; i < n; ++i) {
        const int p = states[i - 1];
        const int c = states[i];
        if (detect_stays && c == p) {
            out[i * ms] = 0;
            continue;
        }
        // Without a k-mer there is no overlap to measure: the move is left as it is.
        if (k <= 0) continue;
        int move = k;
        for (int m = 1; m < k; ++m) {
            // Shifting p left by m bases makes p's low 2(k - m) bits the high bits, and c overlaps
            // when it lies among the next 4^m states; for example, k = 3 and p = 6 with m = 1
            // gives lo = 24, so c in 24..27 gives move 1.
            const int lo = int((unsigned(p) << (2 * m)) & unsigned(mask));
            if (lo <= c && c < lo + (1 << (2 * m))) {
                move = m;
                break;
            }
        }
        out[i * ms] = static_cast<signed char>(move);
        total += move;
    }
    return total;
}

}  // namespace BasecallCommon
