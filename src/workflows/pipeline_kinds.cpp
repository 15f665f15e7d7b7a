// The kinds of block a descriptor's wiring brings each input, as the module
// types state what their outputs make and their inputs take: a node fails
// every read whose blocks are of a kind it does not take, and every block
// that reaches an input by two paths arrives there twice.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"
#include "workflows/summary_table.h"
#include "workflows/wiring_refusal.h"
#include "workflows/wiring_text.h"

namespace Workflows {

namespace {

using Output = std::pair<std::string, std::string>;  // node, output; the entry: no node, its method
// Where the blocks on an output or into an input come from: each output that
// made them (not one that passes them on) with the number of paths from it.
using Arrivals = std::map<Output, size_t>;

void Add(Arrivals& to, const Arrivals& from) {
    for (const auto& [origin, paths] : from) to[origin] += paths;
}

std::string TypeText(const std::string& node, const std::string& type) {
    return "node '" + node + "' (module type '" + type + "')";
}

std::string KindsText(const std::vector<std::string>& kinds) {
    return "blocks of kind " + Alternatives(kinds);
}

// Who brings blocks of one kind, for a refusal that names what an input takes.
std::string MadeBy(const std::vector<std::string>& kinds) {
    if (kinds.size() != 1) return "";
    if (kinds[0] == Framework::kReadKind) return ", which only the entry brings (reads as passed in)";
    return ", which a node of module type " + Alternatives(Framework::ModuleBase::TypesMaking(kinds[0])) + " makes";
}

const Framework::ModuleInterface* Stated(const PipelineBuilder& builder, const std::string& node) {
    return Framework::ModuleBase::RegisteredInterface(builder.nodes.at(node));
}

// The kind of an output's blocks; empty: not stated.
std::string KindOf(const PipelineBuilder& builder, const Output& output) {
    if (output.first.empty()) return Framework::kReadKind;
    const auto* stated = Stated(builder, output.first);
    const auto* sent = stated ? stated->Find(output.second) : nullptr;
    return sent ? sent->kind : "";
}

std::string OriginText(const PipelineBuilder& builder, const Output& origin) {
    if (origin.first.empty()) return "the entry's reads as passed in";
    return "output '" + origin.second + "' of " + TypeText(origin.first, builder.nodes.at(origin.first));
}

// What a node sends on each of its outputs, from what it takes on its
// inputs. A node that takes nothing sends nothing.
void SendOn(const PipelineBuilder& builder, const std::string& node, const std::map<std::string, Arrivals>& taken,
            const std::vector<const PipelineBuilder::LinkDesc*>& into,
            const std::vector<const PipelineBuilder::LinkDesc*>& from, std::map<Output, Arrivals>& sent) {
    if (taken.empty()) return;
    const auto* stated = Stated(builder, node);
    if (!stated) {
        for (const auto* link : from) sent[{node, link->name}] = {{{node, link->name}, 1}};
        return;
    }
    Arrivals all;
    for (const auto& input : taken) Add(all, input.second);
    for (const std::string& name : stated->OutputsOf(node))
        sent[{node, name}] = stated->Find(name)->carriesTaken ? all : Arrivals{{{node, name}, 1}};
    // Each block goes on under the name it arrived on.
    if (!stated->passesOn) return;
    for (const auto* link : into) Add(sent[{node, link->name}], sent[{link->source, link->name}]);
    if (node == builder.entryNode) sent[{node, builder.entryMethod}][{"", builder.entryMethod}] += 1;
}

// Refuses blocks of one output that reach an input by two paths, and blocks
// of a kind the input does not take.
void CheckArrivals(const PipelineBuilder& builder, const std::string& node, const std::string& input,
                   const Arrivals& arrivals, const std::map<Output, Arrivals>& sent, const Common::Config& config) {
    const std::string& type = builder.nodes.at(node);
    // The entry and the links into the input that bring blocks of `origin`.
    const auto bringing = [&](const Output& origin) {
        std::vector<std::string> named;
        if (node == builder.entryNode && input == builder.entryMethod && origin.first.empty())
            named.push_back("the entry");
        for (const auto& link : builder.links) {
            if (link.destination != node || link.method != input) continue;
            const auto carried = sent.find({link.source, link.name});
            if (carried != sent.end() && carried->second.count(origin)) named.push_back(LinkText(link));
        }
        return named;
    };
    for (const auto& [origin, paths] : arrivals) {
        if (paths < 2) continue;
        std::vector<std::string> named = bringing(origin);
        for (size_t i = 1; i < named.size(); ++i) named[i][0] = 'l';
        throw WiringRefusal("The blocks of " + OriginText(builder, origin) + " reach method '" + input + "' of " +
                                TypeText(node, type) + " by " + std::to_string(paths) + " paths (" +
                                Listed(named, "and") + "), so each of them would arrive there " +
                                std::to_string(paths) + " times, and each read be taken as often. Keep one path.",
                            {node, origin.first});
    }
    const auto* stated = Stated(builder, node);
    if (!stated) return;
    const bool on = stated->SwitchedOn(config, type);
    const std::vector<std::string>* kinds = stated->KindsTakenOn(input, on);
    if (!kinds) return;
    const auto takes = [&](const std::string& kind) { return std::count(kinds->begin(), kinds->end(), kind) > 0; };
    for (const auto& [origin, paths] : arrivals) {
        const std::string kind = KindOf(builder, origin);
        // A front end passes reads, or strands it called itself (for a 2D
        // node without 1D callers).
        if (kind.empty() || takes(kind) || (origin.first.empty() && takes(Framework::kCalledReadKind))) continue;
        const std::vector<std::string> named = bringing(origin);
        const std::string where = named.empty() || named.front() == "the entry" ? "Entry" : named.front();
        std::string state;
        if (!stated->switchedOnBy.empty()) {
            std::set<std::string> settings;
            for (const std::string& parameter : stated->switchedOnBy) settings.insert(type + "." + parameter);
            state = on ? " while switched on (by " + QuotedList(settings) + ")"
                       : " while switched off (without " + QuotedList(settings) + ")";
        }
        throw WiringRefusal(where + ": " + TypeText(node, type) + " takes only " + KindsText(*kinds) +
                                " on method '" + input + "'" + state + MadeBy(*kinds) + ", and these blocks are of "
                                "kind '" + kind + "', from " + OriginText(builder, origin) +
                                ", so every read would fail there. Link to it an output that sends " +
                                KindsText(*kinds) + ".",
                            {node, origin.first});
    }
}

// The self-test's summaries copy fields that only a read as passed in may
// hold: on any other block they fail the read at the harvest.
void CheckSelfTestCallbacks(const PipelineBuilder& builder, const std::map<Output, Arrivals>& sent) {
    for (const auto& callback : builder.callbacks) {
        const SummaryKind* summary = FindSummary(callback.method);
        if (!summary || summary->source != SummaryKind::Source::SelfTest) continue;
        const auto carried = sent.find({callback.source, callback.name});
        if (carried == sent.end()) continue;
        for (const auto& [origin, paths] : carried->second) {
            const std::string kind = KindOf(builder, origin);
            if (kind.empty() || kind == Framework::kReadKind) continue;
            throw WiringRefusal(CallbackText(callback) + ": summary '" + callback.method + "' is the conversion "
                                    "self-test's, which copies fields of reads as passed in (blocks of kind '" +
                                    std::string(Framework::kReadKind) + "'), and these blocks are of kind '" + kind +
                                    "', from " + OriginText(builder, origin) +
                                    ", so every read would fail at the harvest. Give the callback a name outside "
                                    "the summary table to take its blocks without a summary.",
                                {callback.source, origin.first});
        }
    }
}

}  // namespace

void PipelineBuilder::CheckKinds(const Common::Config& config) const {
    NamingRepeatedNodes([&] {
        std::map<std::string, std::vector<const LinkDesc*>> into, from;
        for (const LinkDesc& link : links) {
            into[link.destination].push_back(&link);
            from[link.source].push_back(&link);
        }
        // Nodes in link order (links form no cycle), so that what comes into
        // a node is known before its outputs are worked out.
        std::map<std::string, size_t> waiting;
        std::vector<std::string> ready;
        for (const auto& node : nodes)
            if (into[node.first].empty()) ready.push_back(node.first);
        std::map<Output, Arrivals> sent;
        while (!ready.empty()) {
            const std::string node = ready.back();
            ready.pop_back();
            std::map<std::string, Arrivals> taken;  // per input
            if (node == entryNode) taken[entryMethod][{"", entryMethod}] += 1;
            for (const LinkDesc* link : into[node]) {
                const auto carried = sent.find({link->source, link->name});
                if (carried != sent.end() && !carried->second.empty()) Add(taken[link->method], carried->second);
            }
            for (const auto& [input, arrivals] : taken) CheckArrivals(*this, node, input, arrivals, sent, config);
            SendOn(*this, node, taken, into[node], from[node], sent);
            for (const LinkDesc* link : from[node])
                if (++waiting[link->destination] == into[link->destination].size())
                    ready.push_back(link->destination);
        }
        CheckSelfTestCallbacks(*this, sent);
    });
}

}  // namespace Workflows
