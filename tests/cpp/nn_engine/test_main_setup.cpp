// Process-wide set-up of the engine tests.

#include <xmmintrin.h>

namespace {
// The Python module runs with flush-to-zero and denormals-are-zero set in its
// importing thread, and softmax underflow differs without them; the tests run
// under the same floating-point mode.
const bool ftzDazSet = [] {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    return true;
}();
}  // namespace
