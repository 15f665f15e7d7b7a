/*
 * Refuses at construction a network model whose input kind differs from what reaches it. TakesRaw
 * reads the model a field of the init record holds and tells whether it takes raw samples.
 * CheckNetworkInput compares that with the method of each carrying link into the node, and
 * CheckEventNetwork refuses any raw-sample model a 2D node would run. ModelText writes the common
 * opening of both messages from the node's entry in builder.nodes and the setting's value.
 */
#include "binding/network_input.h"

#include <memory>
#include <stdexcept>

#include "nn/nn_caller.h"
#include "workflows/pipeline_builder.h"
#include "workflows/wiring.h"

namespace {

bool TakesRaw(const Framework::DataBlock& init, const std::string& field) {
    const auto model = Framework::extract<std::shared_ptr<BasecallNN::NNCaller>>(init, field);
    // An empty model pointer counts as not raw.
    return model && model->featureKind == BasecallNN::RawSampleFeatures;
}

const char* InputName(bool raw) { return raw ? "raw samples" : "events"; }

std::string ModelText(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                      const std::string& node, const std::string& setting, bool raw) {
    return "Setting " + builder.nodes.at(node) + "." + setting + " = '" +
           Framework::extract<std::string>(init, node + "." + setting) + "' names a model that takes " +
           InputName(raw);
}

}  // namespace

void CheckNetworkInput(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                       const std::string& node, const std::string& setting) {
    const bool raw = TakesRaw(init, node + ".network");
    const auto check = [&](const std::string& method, const std::string& from) {
        // Other input names are refused by the module at its first block.
        if (method != "accept_events" && method != "accept_raw_read") return;
        // For example, an event model (raw false) reached on "accept_raw_read" gives sendsRaw
        // true, so it is refused.
        const bool sendsRaw = method == "accept_raw_read";
        if (sendsRaw == raw) return;
        throw std::runtime_error(ModelText(builder, init, node, setting, raw) + ", but node '" + node +
                                 "' is given " + InputName(sendsRaw) + " on '" + method + "' " + from + ".");
    };
    // A link that carries nothing gives the node nothing.
    const Workflows::Wiring& wiring = builder.LinkIndex();
    // Only links into the node that the wiring says carry something are checked.
    for (const auto* link : wiring.Into(node))
        if (wiring.Carries(*link)) check(link->method, "from node '" + link->source + "'");
}

void CheckEventNetwork(const Workflows::PipelineBuilder& builder, const Framework::DataBlock& init,
                       const std::string& node2d, const std::string& field, const std::string& modelNode,
                       const std::string& setting) {
    // A 2D node runs on events only, so only a raw-sample model is refused here. An event model or
    // an empty pointer passes.
    if (!TakesRaw(init, field)) return;
    throw std::runtime_error(ModelText(builder, init, modelNode, setting, true) + ", but the 2D node '" + node2d +
                             "' runs its networks on the strands' events.");
}
