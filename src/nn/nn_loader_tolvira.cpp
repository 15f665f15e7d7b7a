/*
 * Reads a Tolvira network description into an NNCaller. The optional meta sets the feature kind,
 * window offsets and transducer, and the offsets then set the input context and the first layer's
 * width. Each record of "layers" is added with its arrays from the "weights" object, found under
 * the record's name. CheckEngineLayer validates each record against the running width and returns
 * the width the next layer sees. The final width must equal the last record's size.
 */
#include "nn/nn_loader_tolvira.h"

#include <algorithm>
#include <stdexcept>

#include <boost/algorithm/string/compare.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "nn/json_fields.h"
#include "nn/layer_checks.h"
#include "nn/nn_caller.h"

namespace BasecallNN {

namespace {

using Value = rapidjson::Value;

// Inclusive bound on the magnitude of any window offset given in meta.
constexpr int maxWindowOffset = 65536;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    // Compares character by character ignoring case, so "RAW" and "Studentise" match.
    return boost::algorithm::equals(a, b, boost::algorithm::is_iequal());
}

void ReadMeta(const Value& meta, NNCaller& model) {
    const std::string where = "Tolvira model meta";
    // feature_function takes precedence; trainer is consulted only when it is absent, and a meta
    // with neither leaves the features unstated.
    if (json::Find(meta, "feature_function") != nullptr) {
        const std::string f = json::String(meta, "feature_function", where);
        if (EqualsIgnoringCase(f, "raw"))
            model.featureKind = RawSampleFeatures;
        else if (EqualsIgnoringCase(f, "studentise"))
            model.featureKind = EventFeatures;
        else
            throw std::runtime_error("Unrecognised feature function: " + f);
    } else if (json::Find(meta, "trainer") != nullptr) {
        // Any trainer other than Mivora, in any letter case, leaves the features unstated.
        const bool mivora = EqualsIgnoringCase(json::String(meta, "trainer", where), "Mivora");
        model.featureKind = mivora ? EventFeatures : UnstatedFeatures;
    } else {
        model.featureKind = UnstatedFeatures;
    }
    if (const Value* window = json::Find(meta, "window")) {
        // Offsets are cleared before the type check, so a window that fails leaves the model with
        // none.
        model.windowOffsets.clear();
        if (!window->IsArray()) throw std::runtime_error(where + ": member 'window' must be an array.");
        try {
            // Regular nested arrays are flattened, e.g. [[-1, 0], [1, 2]] gives four offsets; each
            // leaf must be a 32-bit integer.
            NNLoader::AppendArray<int>(*window, model.windowOffsets);
        } catch (const detail::BadLeaf& e) {
            throw std::runtime_error(where + ": member 'window' holds " + e.what() + ".");
        } catch (const detail::IrregularArray& e) {
            throw std::runtime_error(where + ": member 'window': " + e.what());
        }
        // The runner's input rows are four features per offset.
        if (model.windowOffsets.empty()) throw std::runtime_error(where + ": member 'window' holds no offset.");
        // Each offset adds as many zero rows to every chunk's features.
        for (int o : model.windowOffsets)
            if (o < -maxWindowOffset || o > maxWindowOffset)
                throw std::runtime_error(where + ": window offset " + std::to_string(o) + " lies outside -" +
                                         std::to_string(maxWindowOffset) + " .. " + std::to_string(maxWindowOffset) +
                                         ".");
    }
    // Read whenever meta is present, so it replaces the model's earlier value.
    model.transducer = json::IsTrue(meta, "transducer");
}

}  // namespace

bool NNLoaderTolvira::Valid() const {
    // A document with both "layers" and "type" is read by this reader, which NNLoader::LoadInto
    // tries first.
    return document != nullptr && document->IsObject() && document->HasMember("layers");
}

void NNLoaderTolvira::LoadInto(NNCaller& model) {
    Value& root = *document;
    const Value* weights = json::Find(root, "weights");
    // meta is read before layers and weights are checked, so a bad meta is reported first; without
    // meta the model's feature kind, offsets and transducer stay as they were.
    Value& layers = const_cast<Value&>(json::Require(root, "layers", "Tolvira model root"));
    const Value* meta = json::Find(root, "meta");
    if (meta != nullptr) {
        if (!meta->IsObject()) throw std::runtime_error("Tolvira model: member 'meta' must be an object.");
        ReadMeta(*meta, model);
    }
    if (!layers.IsArray()) throw std::runtime_error("Tolvira model: member 'layers' must be an array.");
    if (weights == nullptr) throw std::runtime_error("Tolvira model root has no member 'weights'.");
    if (!weights->IsObject()) throw std::runtime_error("Tolvira model: member 'weights' must be an object.");
    // Offsets {-2, 0, 3} raise leftContext to at least 2 and rightContext to at least 3.
    for (int o : model.windowOffsets) {
        model.leftContext = std::max(model.leftContext, -o);
        model.rightContext = std::max(model.rightContext, o);
    }

    // What the runner feeds the first layer: one sample per row, or four
    // features per window offset.
    long width = model.featureKind == RawSampleFeatures ? 1 : 4 * long(model.windowOffsets.size());
    // Counts the records that AddLayer accepts; if it accepts none, the model is refused below.
    int added = 0;
    for (rapidjson::SizeType i = 0; i < layers.Size(); ++i) {
        Value& record = layers[i];
        const std::string where = "Tolvira model layer " + std::to_string(i);
        const std::string type = json::String(record, "type", where);
        const std::string name = json::String(record, "name", where);
        const int size = json::Int(record, "size", where);
        const std::string layer = "'" + name + "' (" + type + ")";
        WeightVector W, b, extra;
        // A record whose name has no weights entry gets empty arrays for CheckEngineLayer to
        // judge, and records sharing a name read the same entry.
        if (const Value* w = json::Find(*weights, name.c_str())) {
            if (!w->IsObject())
                throw std::runtime_error("Tolvira model: weights of layer '" + name + "' must be an object.");
            ExtractLayerArray<double>(*w, "input", W, "Layer " + layer);
            ExtractLayerArray<double>(*w, "bias", b, "Layer " + layer);
            ExtractLayerArray<double>(*w, "internal", extra, "Layer " + layer);
        }
        // The returned width is what this layer hands on and need not equal size.
        const long out = CheckEngineLayer(type, size, W, b, extra, record, width, layer,
                                          ArrayNames{"input", "bias", "internal"}, model.warnings);
        if (type == "convolution") model.convolutions.push_back(ConvolutionRowsOf(record, layer));
        if (model.AddLayer(type, size, W, b, extra, record)) ++added;
        // outputSize follows every record, including ones AddLayer did not accept.
        model.outputSize = size;
        width = out;
    }
    if (added == 0) throw std::runtime_error("Error loading RNN model. No layers found.");
    // The decoders read outputSize columns from every network output row.
    if (model.outputSize != width)
        throw std::runtime_error("Tolvira model: the last layer record's size " + std::to_string(model.outputSize) +
                                 " differs from the network's output width " + std::to_string(width) + ".");
}

}  // namespace BasecallNN
