// Process-wide set-up of the engine tests.

#include <xmmintrin.h>

#include <stdexcept>

#include "nn/nn_runner.h"

namespace {
// The Python module runs with flush-to-zero and denormals-are-zero set in its
// importing thread, and softmax underflow differs without them; the tests run
// under the same floating-point mode.
const bool ftzDazSet = [] {
    _mm_setcsr(_mm_getcsr() | 0x8040);
    return true;
}();
}  // namespace

// The runners' base class belongs to the network basecaller, which this test
// does not link; the one base operation the runners' vtables name gets a
// stand-in. The real definition wins wherever both are linked.
namespace BasecallNN {
__attribute__((weak)) void NNRunner::Call(Common::EventData<Deep>&, std::vector<float>*, float, TransProbs&, float,
                                          int, int, bool, bool, bool) {
    throw std::logic_error("NNRunner::Call is not linked into the engine tests");
}
}  // namespace BasecallNN
