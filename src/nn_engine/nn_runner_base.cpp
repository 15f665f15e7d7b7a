// The runner base's destructor is its key function, so the base's vtable and
// type information are emitted here, with the engine that derives from it.

#include <stdexcept>

#include "nn/nn_runner.h"

namespace BasecallNN {

NNRunner::~NNRunner() = default;

// Call belongs to the network basecaller. This weak definition keeps the
// engine linkable without it (its own tests and benchmark, and a module built
// before the basecaller is in) and gives way to the real definition wherever
// that is linked.
__attribute__((weak)) void NNRunner::Call(Common::EventData<Deep>&, std::vector<float>*, float, TransProbs&, float,
                                          int, int, bool, bool, bool) {
    throw std::logic_error("NNRunner::Call: the network basecaller is not linked into this program.");
}

}  // namespace BasecallNN
