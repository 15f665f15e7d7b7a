/*
 * Checks at construction whether a loaded network model could call any read where the pipeline
 * uses it. NodesGettingReads gives the entry node and every destination of a link the wiring says
 * carries something. CheckNetworkFit takes a NetworkUse that says where reads meet the model. It
 * first compares the model's output rows with a chunk's through FitRows, then checks the state
 * count, which is the output size less one.
 */
#include "binding/network_fit.h"

#include <stdexcept>

#include "workflows/pipeline_builder.h"
#include "workflows/wiring.h"

namespace {

// A count as the messages write it: 4096 as "4,096".
std::string Grouped(long n) {
    std::string digits = std::to_string(n);
    // Commas go in from the right, so indices further left stay valid: "1234567" gets one at 4,
    // giving "1234,567", then one at 1, giving "1,234,567".
    for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), ",");
    return digits;
}

// The state counts the network caller's HMM decoder serves.
bool Decoded(int states) { return states == 64 || states == 1024 || states == 4096; }

std::string StatesText(int states) {
    int k = 0;
    // The loop looks for a k from 1 to 15 with states equal to 4^k, and stops at the first match:
    // 1024 is 1 << 10, so k is 5.
    for (int length = 1; length < 16 && k == 0; ++length)
        if (states == 1 << (2 * length)) k = length;
    if (k > 0) return "k-mer length " + std::to_string(k) + " (" + Grouped(states) + " states)";
    // The widening to long keeps states + 1 from overflowing an int when states is INT_MAX.
    return "an output of " + Grouped(long(states) + 1) + " columns (" + Grouped(states) +
           " states, which is no k-mer count)";
}

}  // namespace

std::set<std::string> NodesGettingReads(const Workflows::PipelineBuilder& builder) {
    const Workflows::Wiring& wiring = builder.LinkIndex();
    std::set<std::string> nodes{builder.entryNode};
    for (const auto& link : builder.links)
        if (wiring.Carries(link)) nodes.insert(link.destination);
    return nodes;
}

void CheckNetworkFit(const BasecallNN::NNCaller& model, const std::string& setting, const std::string& file,
                     const NetworkUse& use) {
    const bool raw = model.featureKind == BasecallNN::RawSampleFeatures;
    const BasecallNN::RowFit fit = BasecallNN::FitRows(model.convolutions, raw);
    // Too few rows fails in a 1D caller or a 2D node. Too many fails only in a 1D caller of a
    // transducer network.
    const bool shortRows = fit.Short() && (use.calledIn1D || use.runIn2D);
    const bool extraRows = fit.extraRows > 0 && model.transducer && use.calledIn1D;
    if (shortRows || extraRows)
        throw std::runtime_error(setting + ": model file '" + file + "': " +
                                 BasecallNN::RowFitText(fit, raw, model.stride));
    // An output of 4,097 columns gives 4,096 states and passes; one of 257 gives 256 states and is
    // refused when use.checkStates is set.
    const int states = model.outputSize - 1;
    if (use.checkStates && !Decoded(states))
        throw std::runtime_error("Error: Model file \"" + file + "\" (" + setting + ") has " + StatesText(states) +
                                 "; a network caller decodes 64, 1,024 or 4,096 states only (k-mer lengths 3, 5 "
                                 "and 6), so every read that got a call would fail.");
}
