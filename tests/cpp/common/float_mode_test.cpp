#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "common/float_mode.h"

namespace {

constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040, roundTowardZero = 0x6000;

// A float32 result below the normal range, as the SSE unit gives it.
float HalfOfSmallestNormal() {
    volatile float smallest = 1.17549435e-38f;
    volatile float two = 2.0f;
    return smallest / two;
}

}  // namespace

// Inside a scope the numeric mode holds; afterwards the thread has its own
// register back, whatever it held before.
TEST(NumericModeScope, SwitchesTheModeOnAndGivesTheCallersBack) {
    const unsigned int original = _mm_getcsr();
    for (const unsigned int callers : {original & ~(flushToZero | denormalsAreZero),
                                       original | flushToZero | denormalsAreZero,
                                       (original & ~(flushToZero | denormalsAreZero)) | roundTowardZero}) {
        _mm_setcsr(callers);
        {
            const Common::NumericModeScope scope;
            EXPECT_EQ(_mm_getcsr() & (flushToZero | denormalsAreZero), flushToZero | denormalsAreZero);
            EXPECT_EQ(HalfOfSmallestNormal(), 0.0f);
        }
        EXPECT_EQ(_mm_getcsr(), callers);
    }
    _mm_setcsr(original & ~(flushToZero | denormalsAreZero));
    EXPECT_GT(HalfOfSmallestNormal(), 0.0f);
    _mm_setcsr(original);
}
