#include "common/float_mode.h"

namespace Common {

namespace {

// Round to nearest and every exception masked; the x87 word also keeps its
// default 64-bit significands, the SSE word adds flush-to-zero (0x8000) and
// denormals-are-zero (0x0040) and starts with no exception flag raised.
constexpr std::uint16_t kX87Control = 0x037F;
constexpr std::uint32_t kSseControl = 0x1F80 | 0x8000 | 0x0040;

}  // namespace

// Out of line, so that the x87 register stack is empty here (nothing stays on
// it across a call) and reloading the saved environment, tag word included,
// cannot drop a value the compiler keeps there. The no-wait forms never raise
// an exception the caller has left pending.
NumericModeScope::NumericModeScope() {
    // Storing the environment also masks every x87 exception.
    asm volatile("fnstenv %0" : "=m"(x87) : : "memory");
    asm volatile("stmxcsr %0" : "=m"(sse));
    asm volatile("fldcw %0" : : "m"(kX87Control));
    const std::uint32_t mode = kSseControl;
    asm volatile("ldmxcsr %0" : : "m"(mode) : "memory");
}

NumericModeScope::~NumericModeScope() {
    asm volatile("fldenv %0" : : "m"(x87) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(sse) : "memory");
}

}  // namespace Common
