/*
 * Reads a Mivora network description into an NNCaller. LoadInto checks the root and the optional
 * meta, picks raw-sample or event input from the first non-null sublayer, and adds an input layer.
 * It then hands each sublayer to a Load* method chosen by its "type". Each Load* method reads its
 * arrays through Extract and checks their lengths against the layer's size and the running member
 * width. It fills zeros where bias or peephole arrays are absent, reorders recurrent weights, adds
 * one engine layer and sets width and outputSize to its output. LoadInto sets the shared members
 * where and width before each dispatch, and each layer reads width as its input width, so layers
 * must load in file order.
 */
#include "nn/nn_loader_mivora.h"

#include <algorithm>
#include <stdexcept>

#include "nn/json_fields.h"
#include "nn/layer_checks.h"
#include "nn/nn_caller.h"
#include "nn/weight_arrays.h"

namespace BasecallNN {

namespace {

using Value = rapidjson::Value;

// "params" of a layer; a missing one reads as holding no arrays.
const Value& Params(const Value& layer, const std::string& where) {
    // The static empty object lets a layer without params flow through Extract, where missing
    // members give empty arrays; the zero fills or length checks that follow decide whether that
    // is accepted.
    static const Value empty(rapidjson::kObjectType);
    const Value* p = json::Find(layer, "params");
    if (p == nullptr) return empty;
    if (!p->IsObject()) throw std::runtime_error("Layer " + where + ": member 'params' must be an object.");
    return *p;
}

// A weight array of the layer `where`; `half` names the half of a
// bidirectional layer it belongs to, if any.
WeightVector Extract(const Value& params, const char* key, const std::string& where, const char* half = nullptr) {
    WeightVector out;
    // For example, where "3 (LSTM)" and half "forward" give "Layer 3 (LSTM), forward half", which
    // ExtractLayerArray puts in front of every error text.
    const std::string layer = "Layer " + where + (half != nullptr ? std::string(", ") + half + " half" : "");
    // The returned shape is dropped, so only the flat element count is checked later; any regular
    // nesting with the right count is accepted.
    NNLoader::ExtractLayerArray<double>(params, key, out, layer);
    return out;
}

// The inner layer of a wrapper: "sublayer", else "sublayers".
Value& Inner(Value& wrapper, const std::string& where) {
    if (!wrapper.IsObject()) throw std::runtime_error("Layer " + where + " must be a JSON object.");
    // A member "sublayer" wins over "sublayers" when both are present; the error below names only
    // "sublayer".
    auto it = wrapper.FindMember("sublayer");
    if (it == wrapper.MemberEnd()) it = wrapper.FindMember("sublayers");
    if (it == wrapper.MemberEnd()) throw std::runtime_error("Layer " + where + " has no member 'sublayer'.");
    return it->value;
}

// Equal "size" or "insize" of the two halves; absent from both counts as equal.
void CompareInts(const Value& fwd, const Value& rev, const char* key, const std::string& where) {
    const Value* a = json::Find(fwd, key);
    const Value* b = json::Find(rev, key);
    // Only when both halves lack the member does this return early; otherwise both are read with
    // json::Int and must be equal.
    if (a == nullptr && b == nullptr) return;
    const int x = json::Int(fwd, key, "Layer " + where + " forward half");
    const int y = json::Int(rev, key, "Layer " + where + " reverse half");
    if (x != y)
        throw std::runtime_error("Layer " + where + ": fwdLayer[" + key + "] = " + std::to_string(x) +
                                 ", but revLayer[" + key + "] = " + std::to_string(y));
}

// Permutations for transpose and reorderFirstComponent: {1, 0, 2} swaps the two outer axes of a
// three-axis shape, so a {S, 4, N} array is laid out as {4, S, N}; {1, 0} swaps the two axes of a
// matrix.
const std::vector<uint64_t> unitsFirst3{1, 0, 2};
const std::vector<uint64_t> swap3{1, 0, 2};
const std::vector<uint64_t> swap2{1, 0};

}  // namespace

bool NNLoaderMivora::Valid() const {
    // Only the presence of "type" is tested here; its value is checked in LoadInto, and a document
    // that also has "layers" goes to the Tolvira reader, which NNLoader::LoadInto tries first.
    return document != nullptr && document->IsObject() && document->HasMember("type");
}

void NNLoaderMivora::LoadInto(NNCaller& model) {
    Value& root = *document;
    if (json::String(root, "type", "Mivora model root") != "serial")
        throw std::runtime_error("Mivora model root type must be 'serial'.");
    // featureKind is set again from the first sublayer below; transducer stays true unless meta
    // has a "transducer" member.
    model.featureKind = EventFeatures;
    model.transducer = true;
    if (const Value* meta = json::Find(root, "meta")) {
        if (!meta->IsObject()) throw std::runtime_error("Mivora model: member 'meta' must be an object.");
        if (json::Find(*meta, "feature_function") != nullptr) {
            const std::string f = json::String(*meta, "feature_function", "Mivora model meta");
            // feature_function is only validated here and does not set featureKind, which the
            // first sublayer decides.
            if (f != "raw" && f != "studentise") throw std::runtime_error("Unrecognised feature function: " + f);
        }
        if (json::Find(*meta, "transducer") != nullptr) model.transducer = json::IsTrue(*meta, "transducer");
    }
    Value& sublayers = const_cast<Value&>(json::Require(root, "sublayers", "Mivora model root"));
    if (!sublayers.IsArray()) throw std::runtime_error("Mivora model: member 'sublayers' must be an array.");

    // The first non-null entry decides the input.
    const Value* first = nullptr;
    // Null entries are skipped here and in the layer loop, but they still count in the indices
    // used in messages.
    for (const Value& entry : sublayers.GetArray())
        if (!entry.IsNull()) {
            first = &entry;
            break;
        }
    if (first == nullptr) throw std::runtime_error("Error loading RNN model. No layers found.");
    int inputWidth = 4;
    // A convolution first means raw samples with the single offset 0 and an input width taken from
    // its insize; anything else means events over offsets -1, 0 and 1.
    if (json::String(*first, "type", "Mivora model first sublayer") == "convolution") {
        model.featureKind = RawSampleFeatures;
        model.windowOffsets = {0};
        inputWidth = json::Int(*first, "insize", "Mivora model first sublayer");
    } else {
        model.featureKind = EventFeatures;
        model.windowOffsets = {-1, 0, 1};
    }
    // The context on each side is the farthest offset: {-1, 0, 1} raises leftContext and
    // rightContext to at least 1, and {0} leaves both unchanged.
    for (int o : model.windowOffsets) {
        model.leftContext = std::max(model.leftContext, -o);
        model.rightContext = std::max(model.rightContext, o);
    }
    WeightVector noW, noB, noExtra;
    Value none;
    // The input layer is added first, with empty arrays, a null record and the width 4 or the
    // convolution's insize.
    model.AddLayer("input", inputWidth, noW, noB, noExtra, none);
    // What the runner feeds the first layer: one sample per row, or four
    // features per window offset.
    width = model.featureKind == RawSampleFeatures ? 1 : 4 * long(model.windowOffsets.size());

    const rapidjson::SizeType n = sublayers.Size();
    // i == n - 1 marks the array's final entry, so a softmax followed only by null entries is not
    // treated as last and keeps the file's class order.
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        Value& entry = sublayers[i];
        if (entry.IsNull()) continue;
        // The type read here also forms where, e.g. "5 (softmax)", which every Load* method uses
        // in its messages.
        const std::string type = json::String(entry, "type", "Mivora model sublayer " + std::to_string(i));
        where = std::to_string(i) + " (" + type + ")";
        // Plain LSTM and GRU entries load as forward layers; "reverse" wraps one of them to load
        // it backward; "parallel" must be a forward and reverse pair.
        if (type == "parallel")
            LoadBidirectionalLayer(entry, model);
        else if (type == "feed-forward")
            LoadFeedforwardLayer(entry, model);
        else if (type == "softmax" || type == "softmax_old")
            LoadSoftmaxLayer(entry, model, i == n - 1);
        else if (type == "convolution")
            LoadConvolutionLayer(entry, model);
        else if (type == "LSTM")
            LoadLSTMLayer(entry, true, model);
        else if (type == "GRU")
            LoadGRULayer(entry, true, model);
        else if (type == "reverse")
            LoadReverseLayer(entry, model);
        else
            throw std::runtime_error("Layer type '" + type + "' has no loading implemented.");
    }
}

void NNLoaderMivora::LoadFeedforwardLayer(Value& layer, NNCaller& caller) {
    const std::string activation = json::String(layer, "activation", "Layer " + where);
    if (activation != "tanh")
        throw std::runtime_error("Feed-forward layer does not support activation function '" + activation + "'.");
    const int size = json::Size(layer, "size", "Layer " + where);
    const Value& params = Params(layer, where);
    WeightVector W = Extract(params, "W", where);
    WeightVector b = Extract(params, "b", where);
    // The feed-forward input is the running width, not an insize member, so W is checked as size
    // rows of width values.
    TakeRows(W, size_t(size), size_t(width), where, "W", caller.warnings);
    // A missing b becomes size zeros; a b of any other length fails the check below.
    if (b.empty()) b.assign(size_t(size), 0.0f);
    CheckLength(b.size(), size_t(size), where, "b");
    WeightVector extra;
    // Unlike the recurrent loaders, this passes the layer's own record to AddLayer.
    caller.AddLayer("feedforward_tanh", size, W, b, extra, layer);
    caller.outputSize = size;
    width = size;
}

void NNLoaderMivora::LoadSoftmaxLayer(Value& layer, NNCaller& caller, bool last) {
    const int size = json::Size(layer, "size", "Layer " + where);
    const Value& params = Params(layer, where);
    WeightVector W = Extract(params, "W", where);
    WeightVector b = Extract(params, "b", where);
    // Dropped before the rotation, which moves whole rows.
    TakeRows(W, size_t(size), size_t(width), where, "W", caller.warnings);
    if (b.empty()) b.assign(size_t(size), 0.0f);
    CheckLength(b.size(), size_t(size), where, "b");
    if (last) {
        // The decoders take the last column as the stay or bucket class,
        // which the file stores as class 0.
        std::rotate(b.begin(), b.begin() + 1, b.end());
        // W.size() / size is one row's length, so this moves class 0's row to the end: with size 5
        // and width 12, W has 60 values and rotates by 12, just as b = [b0..b4] becomes [b1, b2,
        // b3, b4, b0].
        std::rotate(W.begin(), W.begin() + long(W.size() / size_t(size)), W.end());
    }
    WeightVector extra;
    caller.AddLayer("softmax", size, W, b, extra, layer);
    caller.outputSize = size;
    width = size;
}

void NNLoaderMivora::LoadConvolutionLayer(Value& layer, NNCaller& caller) {
    const int size = json::Size(layer, "size", "Layer " + where);
    const Value& params = Params(layer, where);
    WeightVector W = Extract(params, "W", where);
    WeightVector b = Extract(params, "b", where);
    // CheckConvolutionParams returns the window, which serves as the row length for W below.
    const long window = CheckConvolutionParams(layer, where);
    // Unlike feed-forward, a convolution states its insize, which must agree with the running
    // width.
    CheckInputWidth(json::Int(layer, "insize", "Layer " + where), width, where);
    TakeRows(W, size_t(size), size_t(window), where, "W", caller.warnings);
    // There is no zero fill for b here: a missing b is an empty array that this check compares
    // with size.
    CheckLength(b.size(), size_t(size), where, "b");
    WeightVector extra;
    caller.AddLayer("convolution", size, W, b, extra, layer);
    // Convolution row data are appended in layer order, one entry per convolution layer.
    caller.convolutions.push_back(ConvolutionRowsOf(layer, where));
    caller.outputSize = size;
    width = size;
}

void NNLoaderMivora::LoadLSTMLayer(Value& layer, bool forward, NNCaller& caller) {
    const std::string activation = json::String(layer, "activation", "Layer " + where);
    if (activation != "tanh")
        throw std::runtime_error("(r)LSTM layer does not support activation function '" + activation + "'.");
    const int s = json::Size(layer, "size", "Layer " + where);
    const int n = json::Size(layer, "insize", "Layer " + where);
    const Value& P = Params(layer, where);
    // The bias and peep flags are read from the layer, not from params, so an array in params is
    // ignored unless its flag is true.
    const bool bias = json::IsTrue(layer, "bias"), peep = json::IsTrue(layer, "peep");
    WeightVector iW = Extract(P, "iW", where), sW = Extract(P, "sW", where), b, p;
    if (bias) b = Extract(P, "b", where);
    if (peep) p = Extract(P, "p", where);
    CheckInputWidth(n, width, where);
    const uint64_t S = uint64_t(s), N = uint64_t(n);
    // With S = 2 and N = 3 the lengths must be iW 24, sW 16, b 8 and p 6.
    CheckLength(iW.size(), S * 4 * N, where, "iW");
    CheckLength(sW.size(), S * 4 * S, where, "sW");
    if (bias) CheckLength(b.size(), 4 * S, where, "b");
    if (peep) CheckLength(p.size(), 3 * S, where, "p");

    // Zeros stand in for what the file does not give, made once the arrays
    // that bound the layer's size have been checked.
    WeightVector W = transpose(iW, {S, 4, N}, unitsFirst3);
    if (bias)
        b = transpose(b, {S, 4}, swap2);
    else
        b.assign(4 * S, 0.0f);
    if (!peep) p.assign(3 * S, 0.0f);
    // extra holds the reordered recurrent weights followed by the peepholes, 4*S*S + 3*S values,
    // e.g. 22 for S = 2.
    WeightVector extra = vstack(transpose(sW, {S, 4, S}, unitsFirst3), p);
    Value none;
    // forward is false only through LoadReverseLayer, which makes the kind rlstm.
    caller.AddLayer(forward ? "lstm" : "rlstm", s, W, b, extra, none);
    caller.outputSize = s;
    width = s;
}

void NNLoaderMivora::LoadReverseLayer(Value& layer, NNCaller& caller) {
    // Only GRU and LSTM may be wrapped; any params of the wrapper itself are never read.
    Value& inner = Inner(layer, where);
    const std::string type = json::String(inner, "type", "Layer " + where + " inner layer");
    if (type == "GRU")
        LoadGRULayer(inner, false, caller);
    else if (type == "LSTM")
        LoadLSTMLayer(inner, false, caller);
    else
        throw std::runtime_error("Reverse layer does not support type '" + type + "'.");
}

void NNLoaderMivora::LoadBidirectionalLayer(Value& layer, NNCaller& caller) {
    Value& halves = Inner(layer, where);
    // Entries past the second are ignored.
    if (!halves.IsArray() || halves.Size() < 2)
        throw std::runtime_error("Layer " + where + ": its sublayers must be an array of two layers.");
    Value& fwd = halves[0];
    Value& wrapper = halves[1];
    // The second entry must be a reverse wrapper; its inner layer is the reverse half.
    if (json::String(wrapper, "type", "Layer " + where + " second entry") != "reverse")
        throw std::runtime_error("Parallel layer must be bidirectional.");
    Value& rev = Inner(wrapper, where);
    // type and activation must match as strings, so the later checks made on the forward half hold
    // for both halves.
    for (const char* key : {"type", "activation"}) {
        const std::string a = json::String(fwd, key, "Layer " + where + " forward half");
        const std::string b = json::String(rev, key, "Layer " + where + " reverse half");
        if (a != b)
            throw std::runtime_error("Layer " + where + ": fwdLayer[" + key + "] = " + a + ", but revLayer[" + key +
                                     "] = " + b);
    }
    // Matching size and insize let the loaders below read both from the forward half alone.
    CompareInts(fwd, rev, "size", where);
    CompareInts(fwd, rev, "insize", where);
    const std::string activation = json::String(fwd, "activation", "Layer " + where);
    if (activation != "tanh")
        throw std::runtime_error("Bidirectional layer does not support activation function '" + activation + "'.");
    const std::string type = json::String(fwd, "type", "Layer " + where);
    if (type == "GRU")
        LoadBGRULayer(fwd, rev, caller);
    else if (type == "LSTM")
        LoadBLSTMLayer(fwd, rev, caller);
    else
        throw std::runtime_error("Bidirectional layer does not support type '" + type + "'.");
}

void NNLoaderMivora::LoadBLSTMLayer(Value& fwd, Value& rev, NNCaller& caller) {
    const int s = json::Size(fwd, "size", "Layer " + where);
    const int n = json::Size(fwd, "insize", "Layer " + where);
    const Value& Pf = Params(fwd, where);
    const Value& Pr = Params(rev, where);
    // The forward half's flags decide for both halves.
    const bool bias = json::IsTrue(fwd, "bias"), peep = json::IsTrue(fwd, "peep");
    const WeightVector iWf = Extract(Pf, "iW", where, "forward"), iWr = Extract(Pr, "iW", where, "reverse");
    const WeightVector sWf = Extract(Pf, "sW", where, "forward"), sWr = Extract(Pr, "sW", where, "reverse");
    WeightVector bf, br, pf, pr, p;
    if (bias) {
        bf = Extract(Pf, "b", where, "forward");
        br = Extract(Pr, "b", where, "reverse");
    }
    if (peep) {
        pf = Extract(Pf, "p", where, "forward");
        pr = Extract(Pr, "p", where, "reverse");
        p = hstack(pf, pr, 3);
    }
    CheckInputWidth(n, width, where);
    const uint64_t S = uint64_t(s), N = uint64_t(n);
    CheckLength(iWf.size(), S * 4 * N, where, "forward iW");
    CheckLength(iWr.size(), S * 4 * N, where, "reverse iW");
    CheckLength(sWf.size(), S * 4 * S, where, "forward sW");
    CheckLength(sWr.size(), S * 4 * S, where, "reverse sW");
    if (bias) {
        CheckLength(bf.size(), 4 * S, where, "forward b");
        CheckLength(br.size(), 4 * S, where, "reverse b");
    }
    if (peep) {
        CheckLength(pf.size(), 3 * S, where, "forward p");
        CheckLength(pr.size(), 3 * S, where, "reverse p");
    } else {
        // Without peepholes both halves get 3*S zeros each, 6*S in all.
        p.assign(6 * S, 0.0f);
    }

    // Each half is transposed to gate-major order before hstack joins them, so W holds 8*S*N
    // values and R 8*S*S.
    WeightVector W = hstack(transpose(iWf, {S, 4, N}, unitsFirst3), transpose(iWr, {S, 4, N}, unitsFirst3), 4);
    WeightVector R = hstack(transpose(sWf, {S, 4, S}, unitsFirst3), transpose(sWr, {S, 4, S}, unitsFirst3), 4);
    WeightVector b;
    if (bias)
        b = hstack(transpose(bf, {S, 4}, swap2), transpose(br, {S, 4}, swap2), 4);
    else
        b.assign(8 * S, 0.0f);
    WeightVector extra = vstack(R, p);
    Value none;
    // The output joins both halves: s = 96 gives 192 values per row for the next layer.
    caller.AddLayer("blstm", 2 * s, W, b, extra, none);
    caller.outputSize = 2 * s;
    width = 2 * s;
}

void NNLoaderMivora::LoadGRULayer(Value& layer, bool forward, NNCaller& caller) {
    const std::string activation = json::String(layer, "activation", "Layer " + where);
    if (activation != "tanh")
        throw std::runtime_error("(r)GRU layer does not support activation function '" + activation + "'.");
    const int n = json::Size(layer, "size", "Layer " + where);
    const Value& p = Params(layer, where);
    // reorderFirstComponent splits the first axis of iW into 3 blocks and orders them by {1, 0,
    // 2}, swapping the first two; sW is split into 2 blocks and swapped by {1, 0}.
    WeightVector W = reorderFirstComponent(Extract(p, "iW", where), 3, swap3);
    const WeightVector sW = Extract(p, "sW", where);
    const WeightVector sW2 = Extract(p, "sW2", where);
    // extra is the reordered sW, 2*N*N values, followed by sW2, N*N values.
    WeightVector extra = vstack(reorderFirstComponent(sW, 2, swap2), sW2);
    const bool bias = json::IsTrue(layer, "bias");
    WeightVector b;
    if (bias) b = reorderFirstComponent(Extract(p, "b", where), 3, swap3);
    const uint64_t N = uint64_t(n);
    // A GRU has no insize check; iW is checked against the running width instead. With N = 4 and
    // width 12, iW needs 144 values, sW 32, sW2 16 and b 12.
    CheckLength(W.size(), 3 * N * uint64_t(width), where, "iW");
    CheckLength(sW.size(), 2 * N * N, where, "sW");
    CheckLength(sW2.size(), N * N, where, "sW2");
    if (bias)
        CheckLength(b.size(), 3 * N, where, "b");
    else
        b.assign(3 * N, 0.0f);
    Value none;
    caller.AddLayer(forward ? "gru" : "rgru", n, W, b, extra, none);
    caller.outputSize = n;
    width = n;
}

void NNLoaderMivora::LoadBGRULayer(Value& fwd, Value& rev, NNCaller& caller) {
    const int n = json::Size(fwd, "size", "Layer " + where);
    const Value& pf = Params(fwd, where);
    const Value& pr = Params(rev, where);
    const WeightVector iWf = Extract(pf, "iW", where, "forward"), iWr = Extract(pr, "iW", where, "reverse");
    WeightVector Wf = reorderFirstComponent(iWf, 3, swap3);
    WeightVector Wr = reorderFirstComponent(iWr, 3, swap3);
    const WeightVector sWf = Extract(pf, "sW", where, "forward"), sWr = Extract(pr, "sW", where, "reverse");
    const WeightVector sW2f = Extract(pf, "sW2", where, "forward"), sW2r = Extract(pr, "sW2", where, "reverse");
    WeightVector Rf = reorderFirstComponent(sWf, 2, swap2);
    WeightVector Rr = reorderFirstComponent(sWr, 2, swap2);
    WeightVector b, bf, br;
    // As in LoadBLSTMLayer, only the forward half's bias flag counts.
    const bool bias = json::IsTrue(fwd, "bias");
    if (bias) {
        bf = reorderFirstComponent(Extract(pf, "b", where, "forward"), 3, swap3);
        br = reorderFirstComponent(Extract(pr, "b", where, "reverse"), 3, swap3);
    }
    const uint64_t N = uint64_t(n);
    CheckLength(Wf.size(), 3 * N * uint64_t(width), where, "forward iW");
    CheckLength(Wr.size(), 3 * N * uint64_t(width), where, "reverse iW");
    CheckLength(sWf.size(), 2 * N * N, where, "forward sW");
    CheckLength(sWr.size(), 2 * N * N, where, "reverse sW");
    CheckLength(sW2f.size(), N * N, where, "forward sW2");
    CheckLength(sW2r.size(), N * N, where, "reverse sW2");
    if (bias) {
        CheckLength(bf.size(), 3 * N, where, "forward b");
        CheckLength(br.size(), 3 * N, where, "reverse b");
        // b, W and extra are stacked forward half first, then reverse; extra is Rf, sW2f, Rr, sW2r
        // in that order.
        b = vstack(bf, br);
    } else {
        b.assign(6 * N, 0.0f);
    }
    WeightVector W = vstack(Wf, Wr);
    WeightVector extra = vstack(vstack(Rf, sW2f), vstack(Rr, sW2r));
    Value none;
    caller.AddLayer("bgru", 2 * n, W, b, extra, none);
    caller.outputSize = 2 * n;
    width = 2 * n;
}

}  // namespace BasecallNN
