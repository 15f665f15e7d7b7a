#pragma once
// The floating-point mode of the system's numeric work, the same whatever
// mode the caller's thread is in: round to nearest, every exception masked,
// and flush-to-zero and denormals-are-zero on in the SSE control register, so
// that subnormal single-precision values never slow the kernels down. Both
// units are set, the SSE register and the x87 control word, since long double
// and library code use the x87 unit. A scope switches the mode on for its own
// thread and gives that thread its whole earlier state back when it ends
// (controls and exception flags of both units), so the caller's own
// arithmetic keeps the caller's mode.

#include <cstdint>

namespace Common {

class NumericModeScope {
public:
    NumericModeScope();
    ~NumericModeScope();
    NumericModeScope(const NumericModeScope&) = delete;
    NumericModeScope& operator=(const NumericModeScope&) = delete;

private:
    // The x87 environment as the unit stores it: control, status and tag
    // words and the last instruction's pointers, 28 bytes.
    struct X87Environment {
        std::uint32_t words[7];
    };
    X87Environment x87;
    std::uint32_t sse;
};

}  // namespace Common
