// Which strands of a read each output of a descriptor carries, and who sends
// a node its blocks, as the module types state it.

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"
#include "workflows/wiring.h"

namespace Workflows {

const Framework::ModuleInterface* PipelineBuilder::Stated(const std::string& type) {
    return Framework::ModuleBase::RegisteredInterface(type);
}

std::set<std::string> PipelineBuilder::Senders(const std::string& node) const {
    const Wiring& wiring = LinkIndex();
    std::set<std::string> senders;
    for (const LinkDesc* link : wiring.Into(node))
        if (wiring.Carries(*link))
            for (const auto& origin : wiring.Origins(link->source, link->name)) senders.insert(origin.first);
    return senders;
}

PipelineBuilder::StrandMap PipelineBuilder::BlockStrands(const Wiring& wiring) const {
    StrandMap strands;
    const auto carried = [&](const LinkDesc& link) {
        const auto it = strands.find({link.source, link.name});
        return it == strands.end() ? 0u : it->second;
    };
    // In link order, so that what comes into a node is known before its
    // outputs are worked out.
    for (const std::string& node : wiring.Order()) {
        unsigned in = node == entryNode ? 1u << Framework::ONE_D : 0u;
        std::map<std::string, unsigned> passed;  // per name of the links into the node
        for (const LinkDesc* link : wiring.Into(node)) {
            if (!wiring.Carries(*link)) continue;
            in |= carried(*link);
            passed[link->name] |= carried(*link);
        }
        const auto* stated = wiring.Stated(node);
        if (!stated) {
            // Unstated: taken to send the strands it takes in, on any output.
            for (const LinkDesc* link : wiring.From(node)) strands[{node, link->name}] = in;
            continue;
        }
        if (stated->passesOn)
            for (const auto& [name, s] : passed) strands[{node, name}] |= s;
        // A node that takes nothing sends nothing.
        for (const std::string& output : stated->OutputsOf(node)) {
            const Framework::StrandSection strand = stated->Find(output)->strand;
            strands[{node, output}] |= in == 0 ? 0u : strand == Framework::UNKNOWN ? in : 1u << strand;
        }
    }
    return strands;
}

}  // namespace Workflows
