#include "workflows/wiring.h"

#include <algorithm>

#include "framework/module_base.h"

namespace Workflows {

namespace {

const std::vector<const PipelineBuilder::LinkDesc*> kNoLinks;

}  // namespace

Wiring::Wiring(const PipelineBuilder& builder) : builder(builder) {
    for (const LinkDesc& link : builder.links) {
        into[link.destination].push_back(&link);
        from[link.source].push_back(&link);
    }
    Reach();
    Arrange();
}

const Framework::ModuleInterface* Wiring::Stated(const std::string& node) const {
    return Framework::ModuleBase::RegisteredInterface(builder.nodes.at(node));
}

const std::vector<const Wiring::LinkDesc*>& Wiring::Into(const std::string& node) const {
    const auto it = into.find(node);
    return it == into.end() ? kNoLinks : it->second;
}

const std::vector<const Wiring::LinkDesc*>& Wiring::From(const std::string& node) const {
    const auto it = from.find(node);
    return it == from.end() ? kNoLinks : it->second;
}

bool Wiring::SentNames(const std::string& node, std::set<std::string>& sent) const {
    const auto* stated = Stated(node);
    if (!stated) return false;
    for (const std::string& output : stated->OutputsOf(node)) sent.insert(output);
    if (stated->passesOn)
        for (const LinkDesc* link : Into(node)) sent.insert(link->name);
    return true;
}

void Wiring::Reach() {
    // The names a node that passes blocks on gets blocks under: those of the
    // links that carry something into it, and the entry's method.
    std::unordered_map<std::string, std::set<std::string>> passed;
    const auto sendsOn = [&](const std::string& node, const std::string& output) {
        const auto* stated = Stated(node);
        if (!stated) return true;
        const auto own = stated->OutputsOf(node);
        if (std::find(own.begin(), own.end(), output) != own.end()) return true;
        return stated->passesOn && passed[node].count(output) != 0;
    };
    // Nodes whose links out are to be looked at (again): each node once, and
    // a node that passes blocks on whenever a name is newly brought to it.
    std::vector<std::string> work;
    for (const auto& node : builder.nodes) work.push_back(node.first);
    const auto bring = [&](const std::string& node, const std::string& name) {
        const auto* stated = Stated(node);
        if (stated && stated->passesOn && passed[node].insert(name).second) work.push_back(node);
    };
    bring(builder.entryNode, builder.entryMethod);
    while (!work.empty()) {
        const std::string node = work.back();
        work.pop_back();
        for (const LinkDesc* link : From(node)) {
            if (carrying.count(link) || !sendsOn(node, link->name)) continue;
            carrying.insert(link);
            bring(link->destination, link->name);
        }
    }
    for (const LinkDesc& callback : builder.callbacks)
        if (sendsOn(callback.source, callback.name)) carrying.insert(&callback);
}

void Wiring::Arrange() {
    std::unordered_map<std::string, size_t> waiting;
    std::vector<std::string> ready;
    for (const auto& [node, type] : builder.nodes) {
        for (const LinkDesc* link : Into(node)) waiting[node] += carrying.count(link);
        if (waiting[node] == 0) ready.push_back(node);
    }
    while (!ready.empty()) {
        const std::string node = ready.back();
        ready.pop_back();
        order.push_back(node);
        for (const LinkDesc* link : From(node))
            if (carrying.count(link) && --waiting[link->destination] == 0) ready.push_back(link->destination);
    }
}

bool Wiring::Carries(const LinkDesc& desc) const { return carrying.count(&desc) != 0; }

std::set<Wiring::Output> Wiring::Origins(const std::string& node, const std::string& output) const {
    std::set<Output> found, seen{{node, output}};
    // Without recursion: a long chain of nodes that pass blocks on cannot
    // exhaust the stack.
    std::vector<Output> todo{{node, output}};
    while (!todo.empty()) {
        const auto [at, name] = todo.back();
        todo.pop_back();
        const auto* stated = Stated(at);
        if (!stated || !stated->passesOn) {
            found.emplace(at, name);
            continue;
        }
        if (stated->Find(name)) found.emplace(at, name);
        for (const LinkDesc* link : Into(at))
            if (link->name == name && Carries(*link) && seen.emplace(link->source, name).second)
                todo.emplace_back(link->source, name);
    }
    return found;
}

}  // namespace Workflows
