#pragma once
// Reader of the Tolvira model format: root "layers" (engine layer types with
// a name and a size), "weights" by layer name already in the engine's
// layouts, and optional "meta" for features, window and transducer flag.

#include "nn/nn_loader.h"

namespace BasecallNN {

class NNLoaderTolvira : public NNLoader {
public:
    explicit NNLoaderTolvira(rapidjson::Document* doc) { document = doc; }
    bool Valid() const override;
    void LoadInto(NNCaller& model) override;
};

}  // namespace BasecallNN
