#pragma once
// The floating-point mode of the system's numeric work: flush-to-zero and
// denormals-are-zero on in the SSE control register, so that subnormal
// single-precision values never slow the kernels down. A scope switches the
// mode on for its own thread and gives that thread its earlier register back
// when it ends, so the caller's own arithmetic keeps the caller's mode.

#include <xmmintrin.h>

namespace Common {

class NumericModeScope {
public:
    NumericModeScope() : saved(_mm_getcsr()) {
        _mm_setcsr(saved | flushToZero);
        _mm_setcsr(_mm_getcsr() | denormalsAreZero);
    }
    ~NumericModeScope() { _mm_setcsr(saved); }
    NumericModeScope(const NumericModeScope&) = delete;
    NumericModeScope& operator=(const NumericModeScope&) = delete;

private:
    static constexpr unsigned int flushToZero = 0x8000;
    static constexpr unsigned int denormalsAreZero = 0x0040;
    unsigned int saved;
};

}  // namespace Common
