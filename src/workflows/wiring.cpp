#include "workflows/wiring.h"

#include "framework/module_base.h"

namespace Workflows {

Wiring::Wiring(const PipelineBuilder& builder) : builder(builder) {
    index.reserve(builder.nodes.size());
    for (const auto& [name, type] : builder.nodes) {
        Node& node = index[name];
        node.stated = Framework::ModuleBase::RegisteredInterface(type);
        if (!node.stated) continue;
        for (std::string& output : node.stated->OutputsOf(name)) node.own.insert(std::move(output));
        if (node.stated->passesOn) node.passed = node.own;
    }
    for (const LinkDesc& link : builder.links) {
        Node& destination = index.at(link.destination);
        destination.into.push_back(&link);
        if (destination.stated && destination.stated->passesOn) destination.passed.insert(link.name);
        Node& source = index.at(link.source);
        source.from.push_back(&link);
        // Only a node that passes blocks on is brought names to send on.
        if (source.stated && source.stated->passesOn) fromNamed[{link.source, link.name}].push_back(&link);
    }
    Reach();
    Arrange();
}

const Wiring::Node& Wiring::At(const std::string& node) const { return index.at(node); }

const Framework::ModuleInterface* Wiring::Stated(const std::string& node) const { return At(node).stated; }

const std::vector<const Wiring::LinkDesc*>& Wiring::Into(const std::string& node) const { return At(node).into; }

const std::vector<const Wiring::LinkDesc*>& Wiring::From(const std::string& node) const { return At(node).from; }

const std::set<std::string>* Wiring::SentNames(const std::string& node) const {
    const Node& at = At(node);
    if (!at.stated) return nullptr;
    return at.stated->passesOn ? &at.passed : &at.own;
}

void Wiring::Reach() {
    // From the entry on: a node that takes blocks sends on its own outputs
    // (every output when its type states nothing) and, if it passes blocks
    // on, under each name a link that carries something brings it (or the
    // entry's method). Each node is taken once and each name once per node,
    // and only the links out of it under that name are looked at again.
    std::unordered_set<std::string> reached;
    std::set<Output> passed;
    std::vector<Output> work;  // (node, "") reached; (node, name) name brought
    const auto bring = [&](const std::string& node, const std::string& name) {
        if (reached.insert(node).second) work.emplace_back(node, std::string());
        const auto* stated = Stated(node);
        if (stated && stated->passesOn && passed.emplace(node, name).second) work.emplace_back(node, name);
    };
    const auto carry = [&](const LinkDesc* link) {
        if (carrying.insert(link).second) bring(link->destination, link->name);
    };
    bring(builder.entryNode, builder.entryMethod);
    while (!work.empty()) {
        const auto [node, name] = work.back();
        work.pop_back();
        const Node& at = At(node);
        if (!name.empty()) {
            const auto named = fromNamed.find({node, name});
            if (named != fromNamed.end())
                for (const LinkDesc* link : named->second) carry(link);
            continue;
        }
        for (const LinkDesc* link : at.from)
            if (!at.stated || at.own.count(link->name)) carry(link);
    }
    for (const LinkDesc& callback : builder.callbacks) {
        if (!reached.count(callback.source)) continue;
        const Node& at = At(callback.source);
        if (!at.stated || at.own.count(callback.name) ||
            (at.stated->passesOn && passed.count({callback.source, callback.name})))
            carrying.insert(&callback);
    }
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

const std::set<Wiring::Output>& Wiring::Origins(const std::string& node, const std::string& output) const {
    // Depth first without recursion, so that a long chain of nodes that pass
    // blocks on cannot exhaust the stack; a pair is worked out once its
    // senders are. Links that carry something form no cycle.
    std::vector<std::pair<Output, bool>> todo{{{node, output}, false}};  // pair, senders asked for
    while (!todo.empty()) {
        const auto [at, asked] = todo.back();
        if (origins.count(at)) {
            todo.pop_back();
            continue;
        }
        const auto* stated = Stated(at.first);
        if (!stated || !stated->passesOn) {
            origins[at] = {at};
            todo.pop_back();
            continue;
        }
        if (!asked) {
            todo.back().second = true;
            for (const LinkDesc* link : Into(at.first))
                if (link->name == at.second && Carries(*link)) todo.push_back({{link->source, at.second}, false});
            continue;
        }
        std::set<Output> found;
        if (stated->Find(at.second)) found.insert(at);
        for (const LinkDesc* link : Into(at.first)) {
            if (link->name != at.second || !Carries(*link)) continue;
            const auto& sent = origins.at({link->source, at.second});
            found.insert(sent.begin(), sent.end());
        }
        origins[at] = std::move(found);
        todo.pop_back();
    }
    return origins.at({node, output});
}

}  // namespace Workflows
