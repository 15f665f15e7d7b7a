// The refusals of a descriptor's wiring: against itself (cycles, chains too
// deep for a thread's stack) and against what each module type states where
// it registers (outputs, methods, strands, inputs that join or read a
// read's blocks, inputs needed together) and the summary table.

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/config.h"
#include "framework/flags.h"
#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"
#include "workflows/summary_table.h"
#include "workflows/wiring.h"
#include "workflows/wiring_refusal.h"
#include "workflows/wiring_text.h"

namespace Workflows {

namespace {

// What becomes of the blocks of two outputs under a summary name that
// cannot keep them apart; empty for a summary that keeps one block.
std::string TwoOutputsFault(SummaryKind::Several several) {
    switch (several) {
        case SummaryKind::Several::Join:
            return "the summary joins a read's blocks into one call, so each read's calls from both would be joined "
                   "into one";
        case SummaryKind::Several::Sum:
            return "the summary adds up the counts of a read's blocks, so each read's counts from both would be "
                   "added up";
        case SummaryKind::Several::OneOnly:
            return "the summary takes one block per read, so every read would fail at the harvest";
        default: return "";
    }
}

// The nodes a link's or callback's text names.
std::vector<std::string> NodesOf(const PipelineBuilder::LinkDesc& desc) {
    if (desc.destination.empty()) return {desc.source};
    return {desc.source, desc.destination};
}

// Whether a node reads the read's data in the blocks it takes on `input`:
// not where it takes notices only, nor where it passes blocks on switched
// off.
bool ReadsData(const Framework::ModuleInterface& stated, const std::string& input, const Common::Config& config,
               const std::string& type) {
    if (stated.passesOn && !stated.SwitchedOn(config, type)) return false;
    return std::none_of(stated.companions.begin(), stated.companions.end(),
                        [&](const Framework::ModuleInterface::Companion& c) { return c.input == input; });
}

}  // namespace

void PipelineBuilder::CheckModuleTypes() const {
    const auto* registry = Framework::ModuleBase::moduleList;
    for (const auto& [node, type] : nodes) {
        if (registry && registry->count(type)) continue;
        std::set<std::string> known;
        if (registry)
            for (const auto& entry : *registry) known.insert(entry.first);
        throw std::logic_error(WithRepeatedNodes("Error: Module '" + type + "' not registered: node '" + node +
                                                     "' names it. The registered module types are " +
                                                     QuotedList(known) + ".",
                                                 {node}));
    }
}

void PipelineBuilder::CheckCycles() const {
    const Wiring& wiring = LinkIndex();
    std::map<std::string, std::set<std::string>> next;
    for (const LinkDesc& link : links)
        if (wiring.Carries(link)) next[link.source].insert(link.destination);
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

namespace {

// "template strand and complement strand": a read's own strands, so many
// of them.
std::string ReadsStrandsText(Strands strands) {
    static const char* const names[] = {"template strand", "complement strand", "whole (1D) read", "2D read"};
    std::vector<std::string> parts;
    for (int s = Framework::TEMPLATE; s <= Framework::TWO_D; ++s)
        if (strands & (1u << s)) parts.push_back(names[s]);
    return Listed(parts, "and");
}

std::string StrandsListed(const std::vector<Framework::StrandSection>& strands) {
    Strands bits = 0;
    for (const Framework::StrandSection strand : strands) bits |= 1u << strand;
    return StrandsText(bits);
}

}  // namespace

void PipelineBuilder::CheckStrands(const Wiring& wiring, const StrandMap& strands) const {
    const auto carried = [&](const LinkDesc& link) {
        const auto it = strands.find({link.source, link.name});
        return it == strands.end() ? 0u : it->second;
    };
    for (const LinkDesc& link : links) {
        if (!wiring.Carries(link)) continue;
        const auto* receiver = Stated(nodes.at(link.destination));
        if (!receiver) continue;
        const auto* taken = receiver->StrandsTakenOn(link.method);
        Strands takenBits = 0;
        if (taken)
            for (const Framework::StrandSection strand : *taken) takenBits |= 1u << strand;
        if (taken && carried(link) != 0 && (carried(link) & takenBits) == 0)
            throw WiringRefusal(LinkText(link) + ": node '" + link.destination + "' (module type '" +
                                    nodes.at(link.destination) + "') takes only blocks of " + StrandsListed(*taken) +
                                    " on method '" + link.method + "', and this link brings " +
                                    StrandsText(carried(link)) + ", so every read would fail there.",
                                {link.source, link.destination});
        if (!receiver->ServesStrand()) continue;
        const Framework::StrandSection strand = Framework::SectionFromName(link.destination);
        for (const auto& origin : wiring.Origins(link.source, link.name)) {
            const std::string& sender = origin.first;
            const auto* stated = Stated(nodes.at(sender));
            if (!stated || !stated->ServesStrand() || Framework::SectionFromName(sender) == strand) continue;
            throw WiringRefusal(LinkText(link) + ": node '" + sender + "' serves " + NodeStrandText(sender) +
                                    " and node '" + link.destination + "' " + NodeStrandText(link.destination) +
                                    ". A caller and the call handler behind it serve one strand, the one their "
                                    "names say: name both for the same strand.",
                                {link.source, link.destination, sender});
        }
    }
}

void PipelineBuilder::CheckOutputs(const Wiring& wiring, std::vector<std::string>& warnings) const {
    // A block on an output that nothing sends on never arrives: an output
    // the module type never sends on is likely misspelt, and one it sends
    // only in a node named for another strand may be meant.
    const auto check = [&](const LinkDesc& desc, const std::string& what, const std::string& empty) {
        const std::set<std::string>* sent = wiring.SentNames(desc.source);
        if (!sent || sent->count(desc.name)) return;
        const std::string& type = nodes.at(desc.source);
        const auto* stated = Stated(type);
        const std::string sender = stated->ServesStrand() ? "node '" + desc.source + "' (module type '" + type +
                                                                "') serves " + NodeStrandText(desc.source) + " and"
                                                          : "module type '" + type + "'";
        warnings.push_back(what + ": " + sender + " sends only on " + QuotedList(*sent) + ", so the " + empty +
                           " nothing.");
    };
    for (const LinkDesc& link : links) check(link, LinkText(link), "link carries");
    for (const LinkDesc& callback : callbacks) check(callback, CallbackText(callback), "callback takes");
}

void PipelineBuilder::CheckMethods(const Wiring& wiring) const {
    const auto check = [&](const std::string& node, const std::string& method, const std::string& where,
                           const std::vector<std::string>& named) {
        const std::string& type = nodes.at(node);
        const auto* stated = Stated(type);
        if (!stated || stated->TakesEveryName()) return;
        const std::set<std::string> taken(stated->inputs.begin(), stated->inputs.end());
        if (taken.count(method)) return;
        throw WiringRefusal(where + ": node '" + node + "' (module type '" + type + "') takes no method '" + method +
                                "'; it takes " + QuotedList(taken) + ".",
                            named);
    };
    for (const LinkDesc& link : links)
        if (wiring.Carries(link)) check(link.destination, link.method, LinkText(link), NodesOf(link));
    check(entryNode, entryMethod, "Entry", {entryNode});
}

void PipelineBuilder::CheckJoinedInputs(const Wiring& wiring, const StrandMap& strands) const {
    // Two links that bring the same strand of each read to where its blocks
    // are joined would join the read with itself: a call twice its length.
    // Different strands meet there by design (both strands of a 2D read);
    // where a node that serves a strand may take them is CheckServedStrands'.
    // A summary link is judged by CheckSummaryLinks, with the configuration.
    std::map<std::string, std::vector<const LinkDesc*>> joined;
    for (const LinkDesc& link : links) {
        const auto* stated = Stated(nodes.at(link.destination));
        if (stated && stated->JoinsAt(link.method) && link.name != Framework::kSummaryOutput && wiring.Carries(link))
            joined[link.destination].push_back(&link);
    }
    for (const auto& [node, into] : joined) {
        const std::string receiver = "node '" + node + "' (module type '" + nodes.at(node) + "')";
        // The strands each link brings, where known.
        std::vector<std::pair<const LinkDesc*, Strands>> known;
        for (const LinkDesc* link : into) {
            const auto it = strands.find({link->source, link->name});
            if (it != strands.end()) known.emplace_back(link, it->second);
        }
        // Whether two links join a read with itself depends only on the
        // strands of both: each link is held against the last link of each
        // set of strands, not against every later link.
        std::map<Strands, size_t> last;
        for (size_t i = 0; i < known.size(); ++i) last[known[i].second] = i;
        for (size_t i = 0; i < known.size(); ++i) {
            const Strands first = known[i].second;
            if (std::none_of(last.begin(), last.end(),
                             [&](const auto& l) { return l.second > i && (first & l.first); }))
                continue;
            size_t j = i + 1;
            while (!(first & known[j].second)) ++j;
            const LinkDesc& one = *known[i].first;
            const LinkDesc& other = *known[j].first;
            // Links alike but for their method are told apart by it.
            std::string named[2] = {LinkText(one), LinkText(other)};
            if (named[0] == named[1]) {
                named[0] += " with method '" + one.method + "'";
                named[1] += " with method '" + other.method + "'";
            }
            named[1][0] = 'l';
            throw WiringRefusal(named[0] + " and " + named[1] + " both bring " + StrandsText(first & known[j].second) +
                                    " to " + receiver + ", which joins the blocks of each read: every read would be "
                                    "joined with itself. Keep one of the two links.",
                                {one.source, other.source, node});
        }
    }
}

void PipelineBuilder::CheckServedStrands(const Wiring& wiring, const StrandMap& strands) const {
    // A node that serves a strand makes one call of that strand from all the
    // blocks of a read it joins: it takes one strand of each read, its own
    // where it serves the template or the complement, whole (1D) reads or any
    // one strand where it serves whole reads. Two strands of a read there
    // are called as one (a "call" of both strands, twice a strand's length),
    // and the other strand of a two-strand read is called as the node's own
    // (its record is the other strand's call, and a 2D caller behind it
    // fails reads or calls a strand with itself).
    using Framework::ONE_D;
    const Strands twoStrands = 1u << Framework::TEMPLATE | 1u << Framework::COMPLEMENT;
    for (const auto& [node, type] : nodes) {
        const auto* stated = Stated(type);
        if (!stated || !stated->ServesStrand()) continue;
        // What each link (or the entry) brings to an input that joins.
        std::vector<std::pair<std::string, Strands>> bringing;
        std::vector<std::string> named{node};
        Strands all = 0;
        if (node == entryNode && stated->JoinsAt(entryMethod)) {
            bringing.emplace_back("the entry", 1u << ONE_D);
            all |= 1u << ONE_D;
        }
        for (const LinkDesc* link : wiring.Into(node)) {
            if (!wiring.Carries(*link) || link->name == Framework::kSummaryOutput || !stated->JoinsAt(link->method))
                continue;
            const auto carried = strands.find({link->source, link->name});
            if (carried == strands.end() || carried->second == 0) continue;
            bringing.emplace_back(LinkText(*link), carried->second);
            named.push_back(link->source);
            all |= carried->second;
        }
        const Strands own = 1u << Framework::SectionFromName(node);
        const Strands others = (own & twoStrands) ? twoStrands & ~own : 0u;
        const bool several = (all & (all - 1)) != 0;
        if (!several && !(all & others)) continue;
        std::vector<std::string> said;
        for (const auto& [what, brought] : bringing)
            said.push_back(what + (said.empty() ? " brings " : " ") + StrandsText(brought));
        if (!said.empty() && said.front()[0] == 't') said.front()[0] = 'T';
        for (size_t i = 1; i < said.size(); ++i)
            if (said[i][0] == 'L') said[i][0] = 'l';
        const std::string fault = several ? "each read's " + ReadsStrandsText(all) + " would be joined into one call"
                                          : "each read's " + ReadsStrandsText(all) + " would be called as its " +
                                                ReadsStrandsText(own);
        const std::string instead =
            others ? "It takes one strand of each read, its own: link it " + StrandsText(own) +
                         " only (or whole 1D reads alone), and each other strand to a node named for that strand."
                   : "It takes one strand of each read: link it whole 1D reads or one strand only, and each other "
                     "strand to a node of its own named for that strand (\"template\" or \"complement\").";
        throw WiringRefusal(Listed(said, "and") + ": node '" + node + "' (module type '" + type + "') serves " +
                                NodeStrandText(node) + " and joins the blocks of each read it takes into one call, "
                                "so " + fault + ". " + instead,
                            named);
    }
}

void PipelineBuilder::CheckSummaries(const Wiring& wiring, std::vector<std::string>& warnings) const {
    // One read's blocks under a summary name make one summary.
    std::map<std::string, const LinkDesc*> given;
    for (const LinkDesc& callback : callbacks) {
        const SummaryKind* kind = FindSummary(callback.method);
        if (!kind || kind->source != SummaryKind::Source::Module || !wiring.Carries(callback)) continue;
        const auto [first, fresh] = given.emplace(callback.method, &callback);
        if (fresh) continue;
        const std::string both = "Callback name '" + callback.method + "' is given to link '" + first->second->name +
                                 "' of node '" + first->second->source + "' and to link '" + callback.name +
                                 "' of node '" + callback.source + "'";
        const std::string fault = TwoOutputsFault(kind->several);
        if (fault.empty()) {
            const bool last = kind->several == SummaryKind::Several::KeepLast;
            warnings.push_back(both + ": the summary keeps the " + (last ? "last block" : "first block with data") +
                               " a read sends under this name, whichever of the two sends it " +
                               (last ? "last" : "first") + ", and drops the others.");
            continue;
        }
        throw WiringRefusal(both + ": " + fault + ". Give each callback a name of its own.",
                            {first->second->source, callback.source});
    }
    for (const LinkDesc& callback : callbacks) {
        const SummaryKind* kind = FindSummary(callback.method);
        if (!kind || kind->source == SummaryKind::Source::SelfTest) continue;
        if (!wiring.Carries(callback) && kind->source == SummaryKind::Source::Module) continue;
        if (kind->source == SummaryKind::Source::Failures)
            throw WiringRefusal(CallbackText(callback) + ": the name '" + callback.method +
                                    "' is kept for the records of failed reads. Give the callback another name.",
                                {callback.source});
        for (const auto& [node, output] : wiring.Origins(callback.source, callback.name)) {
            const std::string& type = nodes.at(node);
            const auto* stated = Stated(type);
            const auto* sent = stated ? stated->Find(output) : nullptr;
            if (sent && stated->TakesSummary(*sent, callback.method)) continue;
            // Where the summary is made, as the module types state it.
            std::vector<std::string> types, outputs;
            for (const auto& entry : *Framework::ModuleBase::moduleList) {
                const auto* other = Stated(entry.first);
                if (!other) continue;
                for (const auto& o : other->outputs) {
                    if (!other->TakesSummary(o, callback.method)) continue;
                    if (!std::count(types.begin(), types.end(), entry.first)) types.push_back(entry.first);
                    if (!std::count(outputs.begin(), outputs.end(), o.name)) outputs.push_back(o.name);
                }
            }
            throw WiringRefusal(
                CallbackText(callback) + ": summary '" + callback.method +
                    "' is made from what a node of module type " + Alternatives(types) + " sends on " +
                    Alternatives(outputs) + " (also when passed on), and these blocks come from output '" + output +
                    "' of node '" + node + "' (module type '" + type +
                    "'). Call back such an output under this name, or give this callback a name outside the summary "
                    "table to take its blocks without a summary.",
                {callback.source, node});
        }
    }
}

void PipelineBuilder::CheckSummaryLinks(const Common::Config& config) const {
    NamingRepeatedNodes([&] {
        // A summary block reports on a read and holds none of its data: a
        // node that reads the data of the blocks it takes fails every read
        // the summary reports on. Summaries come only from a node that gets
        // reads.
        const Wiring& wiring = LinkIndex();
        const StrandMap strands = BlockStrands(wiring);
        for (const LinkDesc& link : links) {
            if (link.name != Framework::kSummaryOutput) continue;
            const std::string& type = nodes.at(link.destination);
            const auto* stated = Stated(type);
            const auto carried = strands.find({link.source, link.name});
            if (!stated || carried == strands.end() || !carried->second ||
                !ReadsData(*stated, link.method, config, type))
                continue;
            throw WiringRefusal(LinkText(link) + " brings summary blocks to node '" + link.destination +
                                    "' (module type '" + type + "'), which reads the read's data in every block it "
                                    "takes: a summary block reports on a read and holds none of its data, so every "
                                    "read it reports on would fail there (\"Field 'flags' not found\"). Take "
                                    "summaries with a callback, not a link.",
                                NodesOf(link));
        }
    });
}

void PipelineBuilder::CheckNeededInputs(const Wiring& wiring) const {
    for (const auto& [node, type] : nodes) {
        const auto* stated = Stated(type);
        if (!stated) continue;
        for (const auto& needed : stated->companions) {
            bool fed = false, given = false;
            for (const LinkDesc* link : wiring.Into(node)) {
                if (!wiring.Carries(*link)) continue;
                (link->method == needed.input ? given : fed) = true;
            }
            if (!fed || given) continue;
            std::vector<std::string> named{node};  // and the last node that sends it
            for (const auto& other : nodes) {
                const std::set<std::string>* sent = wiring.SentNames(other.first);
                if (sent && sent->count(needed.fedBy)) named = {node, other.first};
            }
            const std::string sender = named.size() > 1 ? "node '" + named[1] + "'" : "a node that sends it";
            throw WiringRefusal("Node '" + node + "' (module type '" + type + "') takes reads, but no link feeds its "
                                    "method '" + needed.input + "', so " + needed.without + ": add a link named '" +
                                    needed.fedBy + "' from " + sender + " to method '" + needed.input +
                                    "' of node '" + node + "'.",
                                named);
        }
    }
}

}  // namespace Workflows
