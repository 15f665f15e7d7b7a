#pragma once
// Network model files, shared by the targets of both formats (each starts
// from its own seeds; the loader picks the format from the document). The
// input is loaded with each back-end; a model that loads is run over a few
// events, which must give a result or an exception.

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/vec_view.h"
#include "nn/nn_caller.h"
#include "nn/nn_runner.h"

namespace FuzzInput {

// A few events (or samples) through the runner, features included.
inline void RunFewRows(const std::shared_ptr<BasecallNN::NNCaller>& model) {
    static const std::vector<float> mean{80, 95, 90, 110, 70, 85, 100}, stdv{1, 2, 1.5, 3, 2, 1, 2},
        dwell{0.01f, 0.02f, 0.005f, 0.03f, 0.01f, 0.01f, 0.02f};
    Common::VecView<float> m, s, d;
    m.view(mean);
    s.view(stdv);
    d.view(dwell);
    const std::shared_ptr<BasecallNN::NNRunner> runner = model->NewRunnerOverload(model, int(mean.size()));
    if (model->featureKind == 2)
        runner->RunNetworkRaw(m);
    else
        runner->RunNetwork(m, s, d);
}

inline void LoadNetworkModel(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* implementation : {"eigen", "cblas"}) {
        std::istringstream in(text);
        try {
            RunFewRows(BasecallNN::NNCaller::from_stream(in, implementation));
        } catch (const std::exception&) {
        }
    }
}

}  // namespace FuzzInput
