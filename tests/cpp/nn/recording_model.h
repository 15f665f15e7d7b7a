/*
 * Records each AddLayer call the model-file loader makes: the layer type, its size, and copies of
 * the W, b and extra arrays, in call order. AddLayer returns false for "input" and
 * "multiclass_classification" and true for any other type. NewRunnerOverload returns null, so the
 * model can be loaded but never run.
 */
#pragma once
// A network model that records what the model-file readers hand to AddLayer.

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nn/nn_caller.h"
#include "nn/nn_loader.h"

struct RecordedLayer {
    std::string type;
    int size;
    std::vector<float> W, b, extra;
};

class RecordingModel : public BasecallNN::NNCaller {
public:
    std::vector<RecordedLayer> calls;  // every AddLayer call, "input" included

    bool AddLayer(const std::string& type, int size, BasecallNN::WeightVector& W, BasecallNN::WeightVector& b,
                  BasecallNN::WeightVector& extra, rapidjson::Value&) override {
        calls.push_back({type, size, {W.begin(), W.end()}, {b.begin(), b.end()}, {extra.begin(), extra.end()}});
        return type != "input" && type != "multiclass_classification";
    }
    std::shared_ptr<BasecallNN::NNRunner> NewRunnerOverload(std::shared_ptr<BasecallNN::NNCaller>, int) const override {
        return nullptr;
    }
};

inline std::string TestFile(const std::string& name) { return std::string(BRENNVIK_TEST_DATA) + "/nn/" + name; }

inline void LoadRecorded(const std::string& name, RecordingModel& model) {
    std::ifstream in(TestFile(name));
    // A fixture that cannot be opened throws before the loader reads anything.
    if (!in) throw std::runtime_error("missing fixture " + name);
    BasecallNN::NNLoader(in).LoadInto(model);
}
