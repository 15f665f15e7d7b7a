#pragma once
// How the descriptor checks name nodes, links, strands and lists of names in
// their messages.

#include <set>
#include <string>
#include <vector>

#include "workflows/pipeline_builder.h"

namespace Workflows {

// The strands of a read whose blocks a link carries: bit 1 << s for each
// Framework::StrandSection s.
using Strands = unsigned;

// 'a', 'b', 'c'
std::string QuotedList(const std::set<std::string>& names);
// a, b <last> c: "and" or "or" as `last`
std::string Listed(const std::vector<std::string>& parts, const std::string& last);
// 'a', 'b' or 'c'
std::string Alternatives(const std::vector<std::string>& names);
// The strand a node of a type that serves one serves, and why.
std::string NodeStrandText(const std::string& node);
// "1D reads", "the template strand", ... joined by "and".
std::string StrandsText(Strands strands);
// Link 'name' from node 'source' to node 'destination'
std::string LinkText(const PipelineBuilder::LinkDesc& link);
// Callback 'callback name' on link 'name' of node 'source'
std::string CallbackText(const PipelineBuilder::LinkDesc& callback);

}  // namespace Workflows
