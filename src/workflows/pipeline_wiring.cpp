// What a descriptor's wiring delivers where, as the module types state it:
// the outputs each node sends on, where a passed-on block comes from, and
// which strands of a read each output carries.

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"

namespace Workflows {

const Framework::ModuleInterface* PipelineBuilder::Stated(const std::string& type) {
    return Framework::ModuleBase::RegisteredInterface(type);
}

bool PipelineBuilder::SentNames(const std::string& node, std::set<std::string>& sent) const {
    const auto* stated = Stated(nodes.at(node));
    if (!stated) return false;
    for (const std::string& output : stated->OutputsOf(node)) sent.insert(output);
    if (stated->passesOn)
        for (const LinkDesc& link : links)
            if (link.destination == node) sent.insert(link.name);
    return true;
}

bool PipelineBuilder::Carries(const LinkDesc& desc) const {
    std::set<std::string> sent;
    return !SentNames(desc.source, sent) || sent.count(desc.name);
}

std::set<std::pair<std::string, std::string>> PipelineBuilder::Origins(const std::string& node,
                                                                      const std::string& output) const {
    std::set<std::pair<std::string, std::string>> found, seen{{node, output}};
    // Without recursion: a long chain of nodes that pass blocks on cannot
    // exhaust the stack. Links form no cycle (CheckCycles).
    std::vector<std::pair<std::string, std::string>> todo{{node, output}};
    while (!todo.empty()) {
        const auto [from, name] = todo.back();
        todo.pop_back();
        const auto* stated = Stated(nodes.at(from));
        if (!stated || !stated->passesOn) {
            found.emplace(from, name);
            continue;
        }
        if (stated->Find(name)) found.emplace(from, name);
        for (const LinkDesc& link : links)
            if (link.destination == from && link.name == name && seen.emplace(link.source, name).second)
                todo.emplace_back(link.source, name);
    }
    return found;
}

std::set<std::string> PipelineBuilder::Senders(const std::string& node) const {
    std::set<std::string> senders;
    for (const LinkDesc& link : links)
        if (link.destination == node)
            for (const auto& origin : Origins(link.source, link.name)) senders.insert(origin.first);
    return senders;
}

PipelineBuilder::StrandMap PipelineBuilder::BlockStrands() const {
    // Nodes in link order (links form no cycle), so that what comes into a
    // node is known before its outputs are worked out.
    std::map<std::string, std::vector<const LinkDesc*>> into, from;
    std::map<std::string, size_t> waiting;
    for (const LinkDesc& link : links) {
        if (!Carries(link)) continue;
        into[link.destination].push_back(&link);
        from[link.source].push_back(&link);
    }
    std::vector<std::string> ready;
    for (const auto& node : nodes)
        if (into[node.first].empty()) ready.push_back(node.first);

    StrandMap strands;
    const auto carried = [&](const LinkDesc& link) {
        const auto it = strands.find({link.source, link.name});
        return it == strands.end() ? 0u : it->second;
    };
    while (!ready.empty()) {
        const std::string node = ready.back();
        ready.pop_back();
        unsigned in = node == entryNode ? 1u << Framework::ONE_D : 0u;
        std::map<std::string, unsigned> passed;  // per name of the links into the node
        for (const LinkDesc* link : into[node]) {
            in |= carried(*link);
            passed[link->name] |= carried(*link);
        }
        const auto* stated = Stated(nodes.at(node));
        if (!stated) {
            // Unstated: taken to send the strands it takes in, on any output.
            for (const LinkDesc* link : from[node]) strands[{node, link->name}] = in;
        } else {
            if (stated->passesOn)
                for (const auto& [name, s] : passed) strands[{node, name}] |= s;
            // A node that takes nothing sends nothing.
            for (const std::string& output : stated->OutputsOf(node)) {
                const Framework::StrandSection strand = stated->Find(output)->strand;
                strands[{node, output}] |= in == 0 ? 0u : strand == Framework::UNKNOWN ? in : 1u << strand;
            }
        }
        for (const LinkDesc* link : from[node])
            if (++waiting[link->destination] == into[link->destination].size()) ready.push_back(link->destination);
    }
    return strands;
}

}  // namespace Workflows
