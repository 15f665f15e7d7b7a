#pragma once
// Reader of the Mivora model format: root "type" "serial", optional "meta",
// and the layers in "sublayers", whose weights it converts from the file's
// unit-major order into the engine's gate-major layouts.

#include <string>

#include "nn/nn_loader.h"

namespace BasecallNN {

class NNLoaderMivora : public NNLoader {
public:
    explicit NNLoaderMivora(rapidjson::Document* doc) { document = doc; }
    bool Valid() const override;
    void LoadInto(NNCaller& model) override;

    void LoadFeedforwardLayer(rapidjson::Value& layer, NNCaller& caller);
    void LoadSoftmaxLayer(rapidjson::Value& layer, NNCaller& caller, bool last);
    void LoadConvolutionLayer(rapidjson::Value& layer, NNCaller& caller);
    void LoadLSTMLayer(rapidjson::Value& layer, bool forward, NNCaller& caller);
    void LoadReverseLayer(rapidjson::Value& layer, NNCaller& caller);
    void LoadBidirectionalLayer(rapidjson::Value& layer, NNCaller& caller);
    void LoadBLSTMLayer(rapidjson::Value& fwd, rapidjson::Value& rev, NNCaller& caller);
    void LoadGRULayer(rapidjson::Value& layer, bool forward, NNCaller& caller);
    void LoadBGRULayer(rapidjson::Value& fwd, rapidjson::Value& rev, NNCaller& caller);

private:
    long width = 0;     // values per row entering the next layer
    std::string where;  // the sublayer being read, for messages
};

}  // namespace BasecallNN
