#pragma once
// A descriptor's links indexed by node, and what each delivers as the module
// types state it: the outputs each node sends on, which links carry
// something, the order in which blocks reach the nodes, and where a
// passed-on block comes from. Made once per check, in time linear in the
// nodes and links, so that construction stays fast for descriptors of any
// size.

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

    explicit Wiring(const PipelineBuilder& builder);

    // What the node's module type states where it registers; null when not
    // stated.
    const Framework::ModuleInterface* Stated(const std::string& node) const;

    // Whether blocks can leave on a link's or callback's output: its node
    // sends on that output, of its own or passing on what a link that
    // carries something brings it (a node of a type that states nothing is
    // taken to send on every output). A link that carries nothing is judged
    // by no check.
    bool Carries(const LinkDesc& desc) const;

    // Every link into or out of a node, in descriptor order.
    const std::vector<const LinkDesc*>& Into(const std::string& node) const;
    const std::vector<const LinkDesc*>& From(const std::string& node) const;

    // The output names a node sends on: its module type's in a node of that
    // name and, for a module that passes blocks on, the names of the links
    // into it; false when its type does not state them.
    bool SentNames(const std::string& node, std::set<std::string>& sent) const;

    // Every node, each after every node that sends it blocks through a link
    // that carries something (such links form no cycle, CheckCycles).
    const std::vector<std::string>& Order() const { return order; }

    // The nodes and outputs whose blocks leave `node` on `output`: that
    // output itself, or, through nodes that pass blocks on, the outputs that
    // bring them there.
    std::set<Output> Origins(const std::string& node, const std::string& output) const;

private:
    void Reach();
    void Arrange();

    const PipelineBuilder& builder;
    std::unordered_map<std::string, std::vector<const LinkDesc*>> into, from;
    std::unordered_set<const LinkDesc*> carrying;
    std::vector<std::string> order;
};

}  // namespace Workflows
