#pragma once
// A descriptor's links indexed by node, and what each delivers as the module
// types state it: the outputs each node sends on, which links carry
// something, the order in which blocks reach the nodes, and where a
// passed-on block comes from. Made once per construction, when the
// descriptor has been read, in time linear in the nodes and links, and
// shared by every check, so that construction stays fast for descriptors of
// any size and shape.

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "workflows/pipeline_builder.h"

namespace Framework {
class ModuleInterface;
}

namespace Workflows {

class Wiring {
public:
    using LinkDesc = PipelineBuilder::LinkDesc;
    using Output = std::pair<std::string, std::string>;  // node, output

    // Indexes the descriptor `builder` holds; it must outlive the index and
    // keep its nodes, links and callbacks unchanged.
    explicit Wiring(const PipelineBuilder& builder);
    Wiring(const Wiring&) = delete;
    Wiring& operator=(const Wiring&) = delete;

    // What the node's module type states where it registers; null when not
    // stated.
    const Framework::ModuleInterface* Stated(const std::string& node) const;

    // Whether blocks can leave on a link's or callback's output: its node
    // takes blocks (it is the entry, or a link that carries something leads
    // to it) and sends on that output, of its own or passing on what such a
    // link brings it (a node of a type that states nothing is taken to send
    // on every output). A link that carries nothing is judged by no check.
    bool Carries(const LinkDesc& desc) const;

    // Every link into or out of a node, in descriptor order.
    const std::vector<const LinkDesc*>& Into(const std::string& node) const;
    const std::vector<const LinkDesc*>& From(const std::string& node) const;

    // The output names a node sends on: its module type's in a node of that
    // name and, for a module that passes blocks on, the names of the links
    // into it; null when its type does not state them.
    const std::set<std::string>* SentNames(const std::string& node) const;

    // Every node, each after every node that sends it blocks through a link
    // that carries something (such links form no cycle, CheckCycles).
    const std::vector<std::string>& Order() const { return order; }

    // The nodes and outputs whose blocks leave `node` on `output`: that
    // output itself, or, through nodes that pass blocks on, the outputs that
    // bring them there. Kept once worked out, so that asking for every link
    // behind a long chain of such nodes stays linear.
    const std::set<Output>& Origins(const std::string& node, const std::string& output) const;

private:
    struct Node {
        const Framework::ModuleInterface* stated = nullptr;
        std::vector<const LinkDesc*> into, from;
        std::set<std::string> own;     // its type's outputs in a node of its name
        std::set<std::string> passed;  // of a node that passes blocks on: own and the names of the links into it
    };

    const Node& At(const std::string& node) const;
    void Reach();
    void Arrange();

    const PipelineBuilder& builder;
    std::unordered_map<std::string, Node> index;
    // The links out of a node under one name.
    std::map<Output, std::vector<const LinkDesc*>> fromNamed;
    std::unordered_set<const LinkDesc*> carrying;
    std::vector<std::string> order;
    mutable std::map<Output, std::set<Output>> origins;
};

}  // namespace Workflows
