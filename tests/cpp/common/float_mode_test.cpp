#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>

#include "common/float_mode.h"

namespace {

constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040, sseFlags = 0x003F;
constexpr std::uint16_t x87Flags = 0x003F;

std::uint16_t X87Control() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void SetX87Control(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

std::uint16_t X87Status() {
    std::uint16_t word;
    asm volatile("fnstsw %0" : "=m"(word));
    return word;
}

// The numeric mode as the arithmetic shows it: no trap on 1/0, both units
// rounding to nearest (the x87 one with 64-bit significands), and a float32
// result below the normal range flushed to 0.
void ExpectNumericArithmetic() {
    volatile float one = 1.0f, zero = 0.0f, three = 3.0f, smallest = 1.17549435e-38f;
    volatile long double oneL = 1.0L, zeroL = 0.0L, threeL = 3.0L;
    EXPECT_GT(one / zero, 3.0e38f);
    EXPECT_GT(oneL / zeroL, 1.0e4000L);
    constexpr float third = 1.0f / 3.0f;
    constexpr long double thirdL = 1.0L / 3.0L;
    EXPECT_EQ(one / three, third);
    EXPECT_EQ(oneL / threeL, thirdL);
    EXPECT_EQ(smallest / 2.0f, 0.0f);
}

}  // namespace

// Whatever mode the caller's thread is in, the scope computes in one: and
// afterwards the thread has its whole state back, flags raised inside the
// scope not included.
TEST(NumericModeScope, ComputesInOneModeAndGivesTheCallersWholeStateBack) {
    std::fenv_t original;
    std::fegetenv(&original);
    const unsigned int originalCsr = _mm_getcsr();
    struct Case {
        const char* name;
        void (*set)();
    } cases[] = {
        {"default", [] {}},
        {"flush-to-zero already on", [] { _mm_setcsr(_mm_getcsr() | flushToZero | denormalsAreZero); }},
        {"downward", [] { std::fesetround(FE_DOWNWARD); }},
        {"toward zero", [] { std::fesetround(FE_TOWARDZERO); }},
        {"invalid and divide-by-zero unmasked", [] { feenableexcept(FE_INVALID | FE_DIVBYZERO); }},
        {"x87 with 53-bit significands", [] { SetX87Control(0x027F); }},
        {"inexact raised", [] { std::feraiseexcept(FE_INEXACT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::feclearexcept(FE_ALL_EXCEPT);
        _mm_setcsr(originalCsr & ~(flushToZero | denormalsAreZero | sseFlags));
        c.set();
        const unsigned int callersCsr = _mm_getcsr();
        const std::uint16_t callersControl = X87Control(), callersFlags = X87Status() & x87Flags;
        {
            const Common::NumericModeScope scope;
            EXPECT_EQ(_mm_getcsr() & ~sseFlags, 0x1F80u | flushToZero | denormalsAreZero);
            EXPECT_EQ(X87Control(), 0x037F);
            ExpectNumericArithmetic();
        }
        EXPECT_EQ(_mm_getcsr(), callersCsr);
        EXPECT_EQ(X87Control(), callersControl);
        EXPECT_EQ(X87Status() & x87Flags, callersFlags);
        std::fesetenv(&original);
    }
    _mm_setcsr(originalCsr);
}
