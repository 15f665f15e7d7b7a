// The checks of a descriptor's wiring: against itself (cycles) and against
// what each module type states where it registers (outputs, methods, the
// outputs that end a read).

#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"

namespace Workflows {

namespace {

// 'a', 'b', 'c'
std::string QuotedList(const std::set<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "'" : ", '") + name + "'";
    return list;
}

// An output that carries reads rather than a read's summary or a notice.
bool IsReadOutput(const std::string& output) { return output != "summary" && output.compare(0, 6, "notify") != 0; }

}  // namespace

bool PipelineBuilder::SentNames(const std::string& node, std::set<std::string>& sent) const {
    const auto* stated = Framework::ModuleBase::RegisteredInterface(nodes.at(node));
    if (!stated) return false;
    sent.insert(stated->outputs.begin(), stated->outputs.end());
    if (stated->passesOn)
        for (const LinkDesc& link : links)
            if (link.destination == node) sent.insert(link.name);
    return true;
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

void PipelineBuilder::CheckCallbackOutputs() const {
    for (const LinkDesc& callback : callbacks) {
        std::set<std::string> sent;
        if (!SentNames(callback.source, sent) || sent.count(callback.name)) continue;
        throw std::runtime_error("Callback '" + callback.method + "' on link '" + callback.name + "' of node '" +
                                 callback.source + "': module type '" + nodes.at(callback.source) +
                                 "' sends only on " + QuotedList(sent) + ".");
    }
}

void PipelineBuilder::CheckMethods() const {
    const auto check = [&](const std::string& node, const std::string& method, const std::string& where) {
        const std::string& type = nodes.at(node);
        const auto* stated = Framework::ModuleBase::RegisteredInterface(type);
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

void PipelineBuilder::CheckReadsComeBack() const {
    std::map<std::string, std::set<std::string>> next, previous;
    for (const LinkDesc& link : links) {
        next[link.source].insert(link.destination);
        previous[link.destination].insert(link.source);
    }
    // The nodes a node reaches through links in the direction given, itself
    // included.
    const auto reach = [](const std::string& from, std::map<std::string, std::set<std::string>>& edges) {
        std::set<std::string> seen{from};
        std::vector<std::string> todo{from};
        while (!todo.empty()) {
            const std::string node = todo.back();
            todo.pop_back();
            for (const std::string& other : edges[node])
                if (seen.insert(other).second) todo.push_back(other);
        }
        return seen;
    };
    // A read comes back whole when a callback takes the reads of the node it
    // ends at or of a node before it; without, only summaries could.
    for (const std::string& node : reach(entryNode, next)) {
        std::set<std::string> sent, readOutputs;
        if (!next[node].empty() || !SentNames(node, sent)) continue;
        for (const std::string& output : sent)
            if (IsReadOutput(output)) readOutputs.insert(output);
        if (readOutputs.empty()) continue;
        const std::set<std::string> before = reach(node, previous);
        bool calledBack = false;
        for (const LinkDesc& callback : callbacks) {
            std::set<std::string> sentThere;
            calledBack = calledBack || (before.count(callback.source) && SentNames(callback.source, sentThere) &&
                                        IsReadOutput(callback.name) && sentThere.count(callback.name));
        }
        if (calledBack) continue;
        const std::string what = callbacks.empty() ? "The pipeline descriptor has no callbacks"
                                                   : "No callback takes the reads of node '" + node +
                                                         "' or of a node before it";
        throw std::runtime_error(what + ", so no read could come back: add a callback on " +
                                 (readOutputs.size() > 1 ? "one of the outputs " : "output ") + QuotedList(readOutputs) +
                                 " of node '" + node + "'.");
    }
    if (callbacks.empty())
        throw std::runtime_error("The pipeline descriptor has no callbacks, so no read could come back.");
}

}  // namespace Workflows
