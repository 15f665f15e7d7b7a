/*
 * Builds the English pieces that the descriptor checks put into their messages: quoted and joined
 * name lists, and the wording for a node's strand, a set of strands, a link and a callback. Listed
 * is the shared joiner that Alternatives and StrandsText both go through.
 */
#include "workflows/wiring_text.h"

#include "framework/flags.h"

namespace Workflows {

// A std::set yields its names sorted, so {"b", "a"} gives "'a', 'b'". An empty set gives "".
std::string QuotedList(const std::set<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "'" : ", '") + name + "'";
    return list;
}

// The first part goes in bare, the last after " last " and any other after ", ". So {"a", "b",
// "c"} with "and" gives "a, b and c", and a single part gives just "a".
std::string Listed(const std::vector<std::string>& parts, const std::string& last) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " " + last + " " : ", ") + parts[i];
    return text;
}

std::string Alternatives(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const std::string& name : names) quoted.push_back("'" + name + "'");
    return Listed(quoted, "or");
}

// Only TEMPLATE and COMPLEMENT get their own wording; every other section returned for the name
// falls to the 1D text.
std::string NodeStrandText(const std::string& node) {
    switch (Framework::SectionFromName(node)) {
        case Framework::TEMPLATE: return "the template strand (its name holds \"template\")";
        case Framework::COMPLEMENT: return "the complement strand (its name holds \"complement\")";
        default: return "1D reads (its name holds neither \"template\" nor \"complement\")";
    }
}

// names is indexed by the section value itself, so its four entries must follow the enum order
// from TEMPLATE to TWO_D. Bits outside that range are never looked at.
std::string StrandsText(Strands strands) {
    static const char* const names[] = {"the template strand", "the complement strand", "1D reads", "2D calls"};
    std::vector<std::string> parts;
    for (int s = Framework::TEMPLATE; s <= Framework::TWO_D; ++s)
        if (strands & (1u << s)) parts.push_back(names[s]);
    return Listed(parts, "and");
}

std::string LinkText(const PipelineBuilder::LinkDesc& link) {
    return "Link '" + link.name + "' from node '" + link.source + "' to node '" + link.destination + "'";
}

std::string CallbackText(const PipelineBuilder::LinkDesc& callback) {
    return "Callback '" + callback.method + "' on link '" + callback.name + "' of node '" + callback.source + "'";
}

}  // namespace Workflows
