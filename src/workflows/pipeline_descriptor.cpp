// Reading of the JSON pipeline descriptor into PipelineBuilder.

#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_syntax.h"
#include "workflows/pipeline_builder.h"
#include "workflows/summary_table.h"
#include "workflows/wiring.h"
#include "workflows/wiring_refusal.h"
#include "workflows/wiring_text.h"

namespace Workflows {

namespace {

using rapidjson::Value;

// Every value is type-checked before use: RapidJSON's accessors assume the
// right type and are undefined behaviour otherwise.

const Value* FindField(const Value& object, const char* key) {
    auto it = object.FindMember(key);  // the first member of that name counts
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const Value& RequireField(const Value& object, const char* key, const char* what) {
    const Value* value = FindField(object, key);
    if (!value) {
        throw std::runtime_error(std::string(what) + " missing '" + key + "' field.");
    }
    return *value;
}

// Strings are taken up to their first NUL character.
std::string StringField(const Value& value, const char* key, const char* what) {
    if (!value.IsString()) {
        throw std::runtime_error(std::string(what) + " field '" + key + "' must be a string.");
    }
    return std::string(value.GetString());
}

void RequireType(bool ok, const char* key, const char* type) {
    if (!ok) {
        throw std::runtime_error(std::string("Pipeline descriptor field '") + key + "' must be " +
                                 type + ".");
    }
}

const char* const kRoot = "Pipeline descriptor";
const char* const kLink = "Pipeline Link descriptor";
const char* const kCallback = "Pipeline callback descriptor";
const char* const kEntry = "Pipeline entry descriptor";

// What a callback given again, word for word, would do to each read's
// summary: the handler would get every block twice. Empty where that changes
// nothing: the summary keeps one block of a read, or there is none.
std::string RepeatedCallbackFault(const std::string& callbackName) {
    const SummaryKind* kind = FindSummary(callbackName);
    if (!kind) return "";
    switch (kind->several) {
        case SummaryKind::Several::Join:
            return "the summary joins a read's blocks into one call, so each read's call would be joined with itself";
        case SummaryKind::Several::Sum:
            return "the summary adds up the counts of a read's blocks, so each read would be counted twice";
        case SummaryKind::Several::OneOnly:
            return "the summary takes one block per read, so every read would fail at the harvest";
        default: return "";
    }
}

// A node name given more than once: one node of the last type given.
std::string RepeatedNodeWarning(const std::string& node, const std::vector<std::string>& types) {
    const std::string times = types.size() == 2 ? "twice" : std::to_string(types.size()) + " times";
    std::vector<std::string> quoted;
    for (const std::string& type : types) quoted.push_back("'" + type + "'");
    const bool oneType =
        std::all_of(types.begin(), types.end(), [&](const std::string& type) { return type == types.back(); });
    const std::string as = oneType ? "each time as module type " + quoted.back() + ": it is one node"
                                   : "as module type " + Listed(quoted, "and then") +
                                         ": it is one node, of the last type " + quoted.back();
    return "Node '" + node + "' is given " + times + " in 'nodes', " + as +
           ", and every link, callback and entry naming it goes to that node.";
}

}  // namespace

void PipelineBuilder::ReadDesc(std::istream& in) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    rapidjson::Document doc;
    // Iterative parsing accepts the same JSON as the default recursive parser
    // but cannot exhaust the stack on deeply nested input.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (doc.HasParseError()) throw DescriptorSyntaxError("Pipeline descriptor is " + Common::json_syntax_error(text, doc) + ".");
    if (!doc.IsObject()) {
        throw std::runtime_error("Pipeline descriptor missing 'nodes' field.");
    }

    const Value& jsonNodes = RequireField(doc, "nodes", kRoot);
    const Value& jsonEntry = RequireField(doc, "entry", kRoot);
    const Value& jsonLinks = RequireField(doc, "links", kRoot);
    const Value& jsonCallbacks = RequireField(doc, "callbacks", kRoot);

    RequireType(jsonNodes.IsObject(), "nodes", "an object");
    // The parser keeps every member of a repeated name; the later type
    // wins, as most JSON readers take a repeated member.
    std::map<std::string, std::vector<std::string>> givenTypes;
    for (auto it = jsonNodes.MemberBegin(); it != jsonNodes.MemberEnd(); ++it) {
        std::string node(it->name.GetString());
        if (!it->value.IsString()) {
            throw std::runtime_error("Pipeline descriptor node '" + node +
                                     "' must name its module type as a string.");
        }
        std::string type(it->value.GetString());
        givenTypes[node].push_back(type);
        nodes[node] = std::move(type);
    }
    for (const auto& [node, types] : givenTypes)
        if (types.size() > 1) repeatedNodes[node] = RepeatedNodeWarning(node, types);

    // A link given twice would deliver every block twice; so would a
    // callback, to the summary its name gives.
    std::set<std::vector<std::string>> seen;
    RequireType(jsonLinks.IsArray(), "links", "an array of objects");
    for (const Value& link : jsonLinks.GetArray()) {
        RequireType(link.IsObject(), "links", "an array of objects");
        const Value& name = RequireField(link, "name", kLink);
        const Value& source = RequireField(link, "source", kLink);
        const Value& destination = RequireField(link, "destination", kLink);
        const Value& method = RequireField(link, "method", kLink);
        LinkDesc desc{StringField(name, "name", kLink), StringField(source, "source", kLink),
                      StringField(destination, "destination", kLink),
                      StringField(method, "method", kLink)};
        if (!nodes.count(desc.source)) {
            throw std::runtime_error("Link source '" + desc.source + "' not found in node list.");
        }
        if (!nodes.count(desc.destination)) {
            throw std::runtime_error("Link destination '" + desc.destination +
                                     "' not found in node list.");
        }
        if (!seen.insert({desc.source, desc.name, desc.destination, desc.method}).second) {
            throw std::runtime_error("Link '" + desc.name + "' from node '" + desc.source + "' to node '" +
                                     desc.destination + "' with method '" + desc.method + "' is given twice.");
        }
        links.push_back(std::move(desc));
    }

    RequireType(jsonCallbacks.IsArray(), "callbacks", "an array of objects");
    for (const Value& callback : jsonCallbacks.GetArray()) {
        RequireType(callback.IsObject(), "callbacks", "an array of objects");
        const Value& linkName = RequireField(callback, "link_name", kCallback);
        const Value& source = RequireField(callback, "source", kCallback);
        const Value& callbackName = RequireField(callback, "callback_name", kCallback);
        LinkDesc desc{StringField(linkName, "link_name", kCallback),
                      StringField(source, "source", kCallback), std::string(),
                      StringField(callbackName, "callback_name", kCallback)};
        if (!nodes.count(desc.source)) {
            throw std::runtime_error("Callback source '" + desc.source +
                                     "' not found in node list.");
        }
        if (!seen.insert({desc.source, desc.name, desc.method}).second) {
            const std::string fault = RepeatedCallbackFault(desc.method);
            if (!fault.empty())
                throw std::runtime_error(CallbackText(desc) + " is given twice: " + fault + ". Give it once.");
            // Taken once: the records are those of one callback.
            repeatedCallbacks.push_back(CallbackText(desc) + " is given twice; it is taken once, as " +
                                        (FindSummary(desc.method) ? "its summary keeps one block of each read."
                                                                  : "its name gives no summary."));
            continue;
        }
        callbacks.push_back(std::move(desc));
    }

    RequireType(jsonEntry.IsObject(), "entry", "an object");
    const Value& node = RequireField(jsonEntry, "node", kEntry);
    const Value& method = RequireField(jsonEntry, "method", kEntry);
    entryNode = StringField(node, "node", kEntry);
    entryMethod = StringField(method, "method", kEntry);
    if (!nodes.count(entryNode)) {
        throw std::runtime_error("Entry node '" + entryNode + "' not found in node list.");
    }
    wiring = std::make_unique<const Wiring>(*this);
    CheckCycles();
}

void PipelineBuilder::NamingRepeatedNodes(const std::function<void()>& check) const {
    try {
        check();
    } catch (const WiringRefusal& refusal) {
        throw std::runtime_error(WithRepeatedNodes(refusal.what(), refusal.nodes));
    }
}

std::string PipelineBuilder::WithRepeatedNodes(const std::string& refusal,
                                               const std::vector<std::string>& named) const {
    // The later type of a node given twice is likely what does not fit, and
    // a refusal speaks only of that type.
    std::string text = refusal;
    for (const auto& [node, said] : repeatedNodes)
        if (std::count(named.begin(), named.end(), node)) text += " " + said;
    return text;
}

}  // namespace Workflows
