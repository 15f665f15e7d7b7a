#pragma once
// A network model whose runners return posteriors from a script instead of
// running layers, so that decoding and chunking can be tested on known rows.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nn/nn_caller.h"
#include "nn/nn_runner.h"

// Rows of outputSize values for a chunk of the given number of output rows.
using PosteriorScript = std::function<std::vector<float>(int rows)>;

class ScriptedModel : public BasecallNN::NNCaller {
public:
    PosteriorScript script;

    ScriptedModel(int outputs, bool isTransducer, PosteriorScript s) : script(std::move(s)) {
        outputSize = outputs;
        transducer = isTransducer;
        featureKind = 1;
        leftContext = rightContext = 1;
    }
    bool AddLayer(const std::string&, int, BasecallNN::WeightVector&, BasecallNN::WeightVector&,
                  BasecallNN::WeightVector&, rapidjson::Value&) override {
        return false;
    }
    std::shared_ptr<BasecallNN::NNRunner> NewRunnerOverload(std::shared_ptr<BasecallNN::NNCaller> self,
                                                            int maxRows) const override;
};

class ScriptedRunner : public BasecallNN::NNRunner {
public:
    explicit ScriptedRunner(std::shared_ptr<BasecallNN::NNCaller> m) : model(std::move(m)) {}
    std::shared_ptr<BasecallNN::NNCaller> model;
    std::vector<float> features, output;
    int reserved = 0;
    int runs = 0;

    int Width() const { return model->featureKind == 2 ? 1 : 4 * int(model->windowOffsets.size()); }
    void ReserveMemory(int rows) override {
        if (rows > reserved) reserved = rows;
        features.assign(size_t(reserved) * size_t(Width()), 0.0f);
    }
    Common::MatView<float> GetFeaturesView() override {
        Common::MatView<float> v;
        v.view(features.data(), reserved, Width());
        return v;
    }
    Common::MatView<float> Run(int rows) override {
        ++runs;
        const int out = model->featureKind == 2 ? (rows + model->stride - 1) / model->stride : rows;
        output = static_cast<const ScriptedModel&>(*model).script(out);
        Common::MatView<float> v;
        v.view(output.data(), out, model->outputSize);
        return v;
    }
    const BasecallNN::NNCaller* GetCaller() const override { return model.get(); }
};

inline std::shared_ptr<BasecallNN::NNRunner> ScriptedModel::NewRunnerOverload(std::shared_ptr<BasecallNN::NNCaller> self,
                                                                              int maxRows) const {
    auto runner = std::make_shared<ScriptedRunner>(self);
    runner->ReserveMemory(maxRows);
    return runner;
}

/// The k-mer state index of a text over ACGT, first base most significant.
inline int Kmer(const std::string& bases) {
    int s = 0;
    for (char c : bases) s = s * 4 + int(std::string("ACGT").find(c));
    return s;
}

/// One row per state: the given probability on it, the rest on the last column.
inline std::vector<float> OneHotRows(const std::vector<int>& states, int cols, float p) {
    std::vector<float> rows(states.size() * size_t(cols), 0.0f);
    for (size_t t = 0; t < states.size(); ++t) {
        if (states[t] >= 0) rows[t * size_t(cols) + size_t(states[t])] = p;
        rows[t * size_t(cols) + size_t(cols - 1)] = states[t] >= 0 ? 1.0f - p : 1.0f;
    }
    return rows;
}

/// A walk of one-base steps through the 64 three-base states.
inline std::vector<int> StepWalk(int rows) {
    std::vector<int> states(static_cast<size_t>(rows), 0);
    int s = Kmer("CAT");
    for (int t = 0; t < rows; ++t) {
        states[size_t(t)] = s;
        s = (s * 4 + (t * 7 + 1) % 4) % 64;
    }
    return states;
}
