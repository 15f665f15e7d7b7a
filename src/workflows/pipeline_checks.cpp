// The checks of a descriptor's wiring: against itself (cycles) and against
// what each module type states where it registers (outputs, methods, strands)
// and what each summary is made from.

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/edit_distance.h"
#include "framework/flags.h"
#include "framework/module_base.h"
#include "workflows/aggregated_results.h"
#include "workflows/pipeline_builder.h"
#include "workflows/summary_sources.h"

namespace Workflows {

namespace {

// 'a', 'b', 'c'
std::string QuotedList(const std::set<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "'" : ", '") + name + "'";
    return list;
}

// 'a', 'b' or 'c'
std::string Alternatives(const std::vector<std::string>& names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "'" : i + 1 == names.size() ? " or '" : ", '") + names[i] + "'";
    return list;
}

// The strand a node of a type that serves one serves, and why.
std::string StrandText(const std::string& node) {
    switch (Framework::SectionFromName(node)) {
        case Framework::TEMPLATE: return "the template strand (its name holds \"template\")";
        case Framework::COMPLEMENT: return "the complement strand (its name holds \"complement\")";
        default: return "1D reads (its name holds neither \"template\" nor \"complement\")";
    }
}

const Framework::ModuleBase::Interface* Stated(const std::string& type) {
    return Framework::ModuleBase::RegisteredInterface(type);
}

// A summary name more than this many edits from every summary name is taken
// to be meant as a name without a summary.
constexpr size_t kMisspeltEdits = 2;

}  // namespace

void PipelineBuilder::CheckModuleTypes() const {
    const auto* registry = Framework::ModuleBase::moduleList;
    for (const auto& [node, type] : nodes) {
        if (registry && registry->count(type)) continue;
        std::set<std::string> known;
        if (registry)
            for (const auto& entry : *registry) known.insert(entry.first);
        throw std::logic_error("Error: Module '" + type + "' not registered: node '" + node +
                               "' names it. The registered module types are " + QuotedList(known) + ".");
    }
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
        const std::vector<std::string> own = stated->OutputsOf(from);
        if (std::find(own.begin(), own.end(), name) != own.end()) found.emplace(from, name);
        for (const LinkDesc& link : links)
            if (link.destination == from && link.name == name && seen.emplace(link.source, name).second)
                todo.emplace_back(link.source, name);
    }
    return found;
}

void PipelineBuilder::CheckCycles() const {
    std::map<std::string, std::set<std::string>> next;
    for (const LinkDesc& link : links) next[link.source].insert(link.destination);
    // Depth first without recursion, so that a long chain of nodes cannot
    // exhaust the stack; `path` holds the nodes being explored.
    std::map<std::string, int> state;  // absent: not seen; 1: on the path; 2: done
    // From the entry first, so that a cycle on the road is named in road order.
    std::vector<std::string> starts{entryNode};
    for (const auto& node : nodes) starts.push_back(node.first);
    for (const std::string& start : starts) {
        if (state.count(start)) continue;
        std::vector<std::pair<std::string, std::set<std::string>::const_iterator>> path;
        const auto enter = [&](const std::string& node) {
            state[node] = 1;
            path.emplace_back(node, next[node].cbegin());
        };
        enter(start);
        while (!path.empty()) {
            auto& [node, it] = path.back();
            if (it == next[node].cend()) {
                state[node] = 2;
                path.pop_back();
                continue;
            }
            const std::string target = *it++;
            const auto seen = state.find(target);
            if (seen == state.end()) {
                enter(target);
            } else if (seen->second == 1) {
                std::string cycle;
                bool inCycle = false;
                for (const auto& step : path) {
                    inCycle = inCycle || step.first == target;
                    if (inCycle) cycle += "'" + step.first + "' -> ";
                }
                throw std::runtime_error("Pipeline links form a cycle: " + cycle + "'" + target +
                                         "'. A block would travel it without end.");
            }
        }
    }
}

void PipelineBuilder::CheckOutputs() const {
    // A block sent on an output that nothing sends on never arrives: refused
    // in a link as in a callback.
    const auto check = [&](const LinkDesc& desc, const std::string& what) {
        std::set<std::string> sent;
        if (!SentNames(desc.source, sent) || sent.count(desc.name)) return;
        const std::string& type = nodes.at(desc.source);
        const std::string sender = Stated(type)->ServesStrand()
                                       ? "node '" + desc.source + "' (module type '" + type + "') serves " +
                                             StrandText(desc.source) + " and"
                                       : "module type '" + type + "'";
        throw std::runtime_error(what + ": " + sender + " sends only on " + QuotedList(sent) + ".");
    };
    for (const LinkDesc& link : links)
        check(link, "Link '" + link.name + "' from node '" + link.source + "' to node '" + link.destination + "'");
    for (const LinkDesc& callback : callbacks)
        check(callback, "Callback '" + callback.method + "' on link '" + callback.name + "' of node '" +
                            callback.source + "'");
}

void PipelineBuilder::CheckMethods() const {
    const auto check = [&](const std::string& node, const std::string& method, const std::string& where) {
        const std::string& type = nodes.at(node);
        const auto* stated = Stated(type);
        if (!stated || stated->inputs.empty()) return;  // not stated, or every name served
        const std::set<std::string> taken(stated->inputs.begin(), stated->inputs.end());
        if (taken.count(method)) return;
        throw std::runtime_error(where + ": node '" + node + "' (module type '" + type + "') takes no method '" +
                                 method + "'; it takes " + QuotedList(taken) + ".");
    };
    for (const LinkDesc& link : links)
        check(link.destination, link.method,
              "Link '" + link.name + "' from node '" + link.source + "' to node '" + link.destination + "'");
    check(entryNode, entryMethod, "Entry");
}

void PipelineBuilder::CheckSummaries() const {
    // One read's blocks under a summary name make one summary.
    std::map<std::string, const LinkDesc*> given;
    for (const LinkDesc& callback : callbacks) {
        if (!SummarySourceOf(callback.method)) continue;
        const auto [first, fresh] = given.emplace(callback.method, &callback);
        if (fresh) continue;
        throw std::runtime_error("Callback name '" + callback.method + "' is given to link '" + first->second->name +
                                 "' of node '" + first->second->source + "' and to link '" + callback.name +
                                 "' of node '" + callback.source +
                                 "': a read's blocks under one summary name make one summary, so every read would "
                                 "fail or mix them. Give each callback a name of its own.");
    }
    for (const LinkDesc& callback : callbacks) {
        const SummarySource* source = SummarySourceOf(callback.method);
        if (!source) continue;
        const std::string where =
            "Callback '" + callback.method + "' on link '" + callback.name + "' of node '" + callback.source + "'";
        if (source->types.empty())
            throw std::runtime_error(where + ": the name '" + callback.method +
                                     "' is kept for the records of failed reads. Give the callback another name.");
        for (const auto& [node, output] : Origins(callback.source, callback.name)) {
            const std::string& type = nodes.at(node);
            const auto typeGives = std::find(source->types.begin(), source->types.end(), type) != source->types.end();
            if (typeGives && std::find(source->outputs.begin(), source->outputs.end(), output) != source->outputs.end())
                continue;
            throw std::runtime_error(
                where + ": summary '" + callback.method + "' is made from what a node of module type " +
                Alternatives(source->types) + " sends on " + Alternatives(source->outputs) +
                " (also when passed on), and these blocks come from output '" + output + "' of node '" + node +
                "' (module type '" + type + "'). Call back such an output under this name, or give this callback "
                "a name outside the summary table to take its blocks without a summary.");
        }
    }
}

void PipelineBuilder::CheckStrands() const {
    for (const LinkDesc& link : links) {
        const auto* receiver = Stated(nodes.at(link.destination));
        if (!receiver || !receiver->ServesStrand()) continue;
        const Framework::StrandSection strand = Framework::SectionFromName(link.destination);
        for (const auto& origin : Origins(link.source, link.name)) {
            const std::string& sender = origin.first;
            const auto* stated = Stated(nodes.at(sender));
            if (!stated || !stated->ServesStrand() || Framework::SectionFromName(sender) == strand) continue;
            throw std::runtime_error("Link '" + link.name + "' from node '" + link.source + "' to node '" +
                                     link.destination + "': node '" + sender + "' serves " + StrandText(sender) +
                                     " and node '" + link.destination + "' " + StrandText(link.destination) +
                                     ". A caller and the call handler behind it serve one strand, the one their "
                                     "names say: name both for the same strand.");
        }
    }
}

void PipelineBuilder::Check2DConfirmed() const {
    for (const auto& [node, type] : nodes) {
        if (type != "basecaller_2d") continue;
        bool fed = false, confirmed = false;
        for (const LinkDesc& link : links) {
            if (link.destination != node) continue;
            if (link.method == "confirm_2d")
                confirmed = true;
            else
                fed = true;
        }
        if (!fed || confirmed) continue;
        std::string notifier = "the node that splits each read into its strands";
        for (const auto& other : nodes) {
            std::set<std::string> sent;
            if (SentNames(other.first, sent) && sent.count("notify_2d")) notifier = "node '" + other.first + "'";
        }
        throw std::runtime_error("Node '" + node + "' (module type 'basecaller_2d') takes reads, but no link feeds "
                                 "its method 'confirm_2d', so every read with a complement would fail: add a link "
                                 "named 'notify_2d' from " + notifier + " to method 'confirm_2d' of node '" + node +
                                 "'.");
    }
}

void PipelineBuilder::WarnMisspeltSummaries(Common::Config& config) const {
    const AggregatedResults summaries;
    for (const LinkDesc& callback : callbacks) {
        if (summaries.nameToIndex.count(callback.method)) continue;
        size_t closest = kMisspeltEdits + 1;
        std::string meant;
        for (const auto& entry : summaries.nameToIndex) {
            const size_t edits = Common::edit_distance(callback.method, entry.first);
            if (edits < closest) {
                closest = edits;
                meant = entry.first;
            }
        }
        if (meant.empty()) continue;
        config.warnings.push_back("Callback '" + callback.method + "' on link '" + callback.name + "' of node '" +
                                  callback.source + "' gives no summary: its name is not in the summary table. "
                                  "Did you mean '" + meant + "'?");
    }
}

}  // namespace Workflows
