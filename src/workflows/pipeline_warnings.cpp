// The warnings of a descriptor's wiring and of its configuration: wiring
// that constructs and serves reads but very likely not as meant, said at
// construction since nothing else would show it.

#include <algorithm>
#include <boost/program_options.hpp>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/edit_distance.h"
#include "framework/flags.h"
#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"
#include "workflows/summary_table.h"
#include "workflows/wiring.h"
#include "workflows/wiring_text.h"

namespace Workflows {

namespace {

// A name at most this many edits from a summary name or a module type is
// taken to be meant as that one.
constexpr size_t kMisspeltEdits = 2;

}  // namespace

void PipelineBuilder::WarnUnfedNodes(const Wiring& wiring, const std::set<std::string>& modelSources,
                                     std::vector<std::string>& warnings) const {
    std::set<std::string> fed{entryNode}, sending;
    for (const LinkDesc& link : links) {
        fed.insert(link.destination);
        sending.insert(link.source);
    }
    for (const LinkDesc& callback : callbacks) sending.insert(callback.source);
    // The nodes that reads reach, that no link leads to, and those their
    // links lead to, carrying something or not: what is left gets links only
    // from a cycle that no read enters, and nothing else says so.
    std::set<std::string> rooted;
    std::vector<std::string> todo;
    for (const auto& [node, type] : nodes) {
        const auto& into = wiring.Into(node);
        if (node == entryNode || into.empty() ||
            std::any_of(into.begin(), into.end(), [&](const LinkDesc* link) { return wiring.Carries(*link); }))
            todo.push_back(node);
    }
    while (!todo.empty()) {
        const std::string node = todo.back();
        todo.pop_back();
        if (!rooted.insert(node).second) continue;
        for (const LinkDesc* link : wiring.From(node))
            if (!rooted.count(link->destination)) todo.push_back(link->destination);
    }
    // A model source wired to nothing is there for its model; one that sends
    // on has lost the link that feeds it.
    for (const auto& [node, type] : nodes) {
        if (!fed.count(node) && !(modelSources.count(node) && !sending.count(node)))
            warnings.push_back("Node '" + node + "' (module type '" + type + "') gets no reads: no link leads "
                               "to it and it is not the entry, so it never runs and reads come back without what "
                               "it would give.");
        else if (!rooted.count(node))
            warnings.push_back("Node '" + node + "' (module type '" + type + "') gets no reads: the links that "
                               "lead to it come from a cycle of links that no read enters, so it never runs and "
                               "reads come back without what it would give.");
    }
}

namespace {

bool TakesNotices(const Framework::ModuleInterface& stated, const std::string& input) {
    return std::any_of(stated.companions.begin(), stated.companions.end(),
                       [&](const Framework::ModuleInterface::Companion& c) { return c.input == input; });
}

// A link's text within a sentence.
std::string LinkInSentence(const PipelineBuilder::LinkDesc& link) {
    std::string text = LinkText(link);
    text[0] = 'l';
    return text;
}

// The nodes whose blocks go on, through links that carry something, to
// those of `into` (the links that carry something into `node`) whose
// method is not one that takes notices.
std::set<std::string> Leading(const Wiring& wiring, const std::string& node,
                              const Framework::ModuleInterface& stated,
                              const std::vector<const PipelineBuilder::LinkDesc*>& into) {
    std::set<std::string> leading;
    std::vector<std::string> todo;
    const auto reach = [&](const std::string& source) {
        if (source != node && leading.insert(source).second) todo.push_back(source);
    };
    for (const auto* link : into)
        if (!TakesNotices(stated, link->method)) reach(link->source);
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        for (const auto* link : wiring.Into(at))
            if (wiring.Carries(*link)) reach(link->source);
    }
    return leading;
}

}  // namespace

void PipelineBuilder::WarnJoinsNeverMade(const Wiring& wiring, const StrandMap& strands,
                                         std::vector<std::string>& warnings) const {
    // A node that joins the strands of a read makes nothing of it until it
    // has every strand, after the read's notice: with a strand that no link
    // brings, or notices that come only after the blocks they announce,
    // every read comes back without what it would make. The reads still
    // come back (with their 1D calls), so this is said, not refused.
    const auto carried = [&](const LinkDesc& link) {
        const auto it = strands.find({link.source, link.name});
        return it == strands.end() ? 0u : it->second;
    };
    for (const auto& [node, type] : nodes) {
        const auto* stated = Stated(type);
        if (!stated || (stated->strandsTaken.empty() && stated->companions.empty())) continue;
        std::vector<const LinkDesc*> into;
        for (const LinkDesc* link : wiring.Into(node))
            if (wiring.Carries(*link)) into.push_back(link);
        if (into.empty()) continue;
        const std::string receiver = "Node '" + node + "' (module type '" + type + "')";
        std::set<std::string> made;
        for (const std::string& output : stated->OutputsOf(node))
            if (output != Framework::kSummaryOutput) made.insert(output);
        const std::string without = "every read comes back without what it sends on " + QuotedList(made) + ".";

        for (const auto& taken : stated->strandsTaken) {
            Strands joined = 0;
            for (const Framework::StrandSection strand : taken.strands) joined |= 1u << strand;
            for (const std::string& input : taken.inputs.empty() ? stated->inputs : taken.inputs) {
                if (!stated->JoinsAt(input)) continue;
                Strands brought = node == entryNode && entryMethod == input ? 1u << Framework::ONE_D : 0u;
                for (const LinkDesc* link : into)
                    if (link->method == input) brought |= carried(*link);
                const Strands missing = joined & ~brought;
                if (!missing) continue;
                // The missing strand brought to another input instead.
                std::vector<std::string> elsewhere;
                for (const LinkDesc* link : into)
                    if (link->method != input && (carried(*link) & missing))
                        elsewhere.push_back(LinkInSentence(*link) + " brings " +
                                            StrandsText(carried(*link) & missing) + " to method '" + link->method +
                                            "' instead");
                warnings.push_back(receiver + " joins " + StrandsText(joined) + " of each read on method '" + input +
                                   "', and no link brings it " + StrandsText(missing) + " there" +
                                   (elsewhere.empty() ? "" : " (" + Listed(elsewhere, "and") + ")") +
                                   ", so it never joins them: " + without);
            }
        }

        // A read's blocks that reach another input before the read's notice
        // end or fail the read there. The blocks sent on one output reach
        // its links in their order, each on its way to its end before the
        // next: a link before the one into the notice input that takes them
        // on to another input of the node brings them there first. Blocks of
        // the output that feeds the notice input are notices in time.
        std::set<std::string> readInputs;
        for (const LinkDesc* link : into)
            if (!TakesNotices(*stated, link->method)) readInputs.insert(link->method);
        if (readInputs.empty()) continue;
        const std::set<std::string> leading = Leading(wiring, node, *stated, into);
        const std::string& joiner = node;  // a structured binding cannot be captured before C++20
        const auto goesOn = [&](const LinkDesc& link) {
            return link.destination == joiner ? readInputs.count(link.method) != 0
                                            : leading.count(link.destination) != 0;
        };
        for (const auto& companion : stated->companions) {
            std::vector<std::string> late;
            bool inTime = false;
            for (const LinkDesc* link : into) {
                if (link->method != companion.input) continue;
                const auto origins = wiring.Origins(link->source, link->name);
                const LinkDesc* before = nullptr;
                for (const LinkDesc* other : wiring.From(link->source)) {
                    if (other == link) break;
                    if (other->name == link->name && wiring.Carries(*other) && goesOn(*other)) {
                        before = other;
                        break;
                    }
                }
                inTime = !before || std::any_of(origins.begin(), origins.end(), [&](const Wiring::Output& origin) {
                             return origin.second == companion.fedBy;
                         });
                if (inTime) break;
                late.push_back(LinkInSentence(*link) + " comes after " + LinkInSentence(*before) + " on that output");
            }
            if (inTime || late.empty()) continue;
            warnings.push_back(receiver + " takes notices of a read on method '" + companion.input +
                               "', and no link of an output '" + companion.fedBy + "' brings it any: " +
                               Listed(late, "and") + ", which takes each block on to " +
                               (readInputs.size() == 1 ? "method " : "methods ") + QuotedList(readInputs) +
                               " first. Each block of a read reaches it there before the read's notice, so it never "
                               "joins a read: " + without + " Link '" + companion.fedBy + "' to method '" +
                               companion.input + "' instead.");
        }
    }
}

void PipelineBuilder::WarnCallbacks(const Wiring& wiring, const StrandMap& strands,
                                    std::vector<std::string>& warnings) const {
    for (const LinkDesc& callback : callbacks) {
        const std::string where = CallbackText(callback);
        const SummaryKind* kind = FindSummary(callback.method);
        if (!kind) {
            // The summaries a callback on this output may take.
            std::set<std::string> given;
            for (const auto& [node, output] : wiring.Origins(callback.source, callback.name)) {
                const auto* stated = Stated(nodes.at(node));
                const auto* sent = stated ? stated->Find(output) : nullptr;
                if (sent) given.insert(sent->summaries.begin(), sent->summaries.end());
            }
            std::string warning = where + " gives no summary: its name is not in the summary table, so what it "
                                          "takes comes back in no record. ";
            warning += given.empty() ? "This output gives no summary." : "This output gives " + QuotedList(given) + ".";
            size_t closest = kMisspeltEdits + 1;
            std::string meant;
            for (const std::string& name : given) {
                const size_t edits = Common::edit_distance(callback.method, name);
                if (edits < closest) {
                    closest = edits;
                    meant = name;
                }
            }
            if (!meant.empty()) warning += " Did you mean '" + meant + "'?";
            warnings.push_back(warning);
            continue;
        }
        if (kind->strand == Framework::UNKNOWN) continue;
        const auto carried = strands.find({callback.source, callback.name});
        const unsigned own = 1u << kind->strand;
        if (carried == strands.end() || carried->second == 0 || carried->second == own) continue;
        const auto* stated = Stated(nodes.at(callback.source));
        const std::string blocks = stated && stated->ServesStrand()
                                       ? "node '" + callback.source + "' serves " + NodeStrandText(callback.source)
                                       : "the blocks on this output are of " + StrandsText(carried->second);
        std::string warning = where + ": summary '" + callback.method + "' is of " + StrandsText(own) + ", and " +
                              blocks + ". Name the callback for the strand of its blocks.";
        if (kind->several == SummaryKind::Several::OneOnly && (carried->second & (carried->second - 1)))
            warning += " It takes one block per read: a read that sends blocks of two strands here fails at the "
                       "harvest.";
        warnings.push_back(warning);
    }
}

std::vector<std::string> PipelineBuilder::SettingWarnings(const Common::Config& config) const {
    std::vector<std::string> warnings;
    std::set<std::string> types;
    for (const auto& [node, type] : nodes) {
        const auto* stated = Stated(type);
        if (!stated || !types.insert(type).second || !stated->settingWarnings) continue;
        for (std::string& warning : stated->settingWarnings(config, nodes)) warnings.push_back(std::move(warning));
    }
    for (const auto& [node, type] : nodes) {
        const auto* stated = Stated(type);
        if (!stated || stated->switchedOnBy.empty()) continue;
        // A setting given as empty, 0 or false switches the node off as
        // meant; one not given at all was likely forgotten or misspelt.
        std::vector<std::string> keys, absent, absentParameters;
        bool givenOff = false;
        for (const std::string& parameter : stated->switchedOnBy) {
            keys.push_back(type + "." + parameter);
            if (config.Exists(keys.back())) {
                givenOff = givenOff || !stated->SwitchesOn(config.Get(keys.back()).value());
                continue;
            }
            absent.push_back(keys.back() + " is not set");
            absentParameters.push_back(parameter);
        }
        if (givenOff || absent.empty()) continue;
        std::string warning = "Node '" + node + "' (module type '" + type +
                              "') passes every read through untouched: it works only with " + Listed(keys, "and") +
                              " set (to " + stated->SwitchingValues() + "), and " +
                              Listed(absent, "and") + ".";
        // A section name a few edits from the type's (a misspelt header)
        // gives these settings to no module type.
        std::map<std::string, std::vector<std::string>> misspelt;  // section -> its keys
        for (const std::string& unknown : config.unknownOptions) {
            const size_t dot = unknown.find('.');
            if (dot == std::string::npos) continue;
            const std::string section = unknown.substr(0, dot);
            if (std::count(absentParameters.begin(), absentParameters.end(), unknown.substr(dot + 1)) &&
                Common::edit_distance(section, type) <= kMisspeltEdits)
                misspelt[section].push_back("'" + unknown + "'");
        }
        for (const auto& [section, given] : misspelt)
            warning += " The configuration gives " + Listed(given, "and") +
                       ", which no module type takes: did you mean [" + type + "] for [" + section + "]?";
        warnings.push_back(warning);
    }
    WarnWorkTakenByNothing(config, warnings);
    return warnings;
}

void PipelineBuilder::WarnWorkTakenByNothing(const Common::Config& config, std::vector<std::string>& warnings) const {
    // A node switched on that passes blocks on gives what it does for a read
    // only on its own outputs (its summary) and on the outputs it passes the
    // read's blocks on under: where none of them is taken, its work is lost
    // and the read comes back without it.
    std::vector<std::string> working;
    for (const auto& [node, type] : nodes) {
        const auto* stated = Stated(type);
        if (stated && stated->passesOn && stated->SwitchedOn(config, type)) working.push_back(node);
    }
    if (working.empty()) return;
    const Wiring& wiring = LinkIndex();
    std::set<std::pair<std::string, std::string>> taken;
    for (const LinkDesc& link : links) taken.emplace(link.source, link.name);
    for (const LinkDesc& callback : callbacks) taken.emplace(callback.source, callback.name);
    for (const std::string& node : working) {
        const std::vector<std::string> own = Stated(nodes.at(node))->OutputsOf(node);
        if (std::any_of(own.begin(), own.end(), [&](const std::string& output) { return taken.count({node, output}); }))
            continue;
        std::set<std::string> lost;
        if (node == entryNode && !taken.count({node, entryMethod})) lost.insert(entryMethod);
        for (const LinkDesc* link : wiring.Into(node))
            if (wiring.Carries(*link) && !taken.count({node, link->name})) lost.insert(link->name);
        if (lost.empty()) continue;
        const std::set<std::string> ownNames(own.begin(), own.end());
        const std::string passed = QuotedList(lost), reports = QuotedList(ownNames);
        warnings.push_back("Node '" + node + "' (module type '" + nodes.at(node) + "') takes the blocks of every "
                           "read on " + passed + ", but neither " + (lost.size() == 1 ? "output " : "outputs ") +
                           passed + ", on which it passes them on, nor " + reports + " has a link or callback, so "
                           "what it does for each read reaches nothing and every read comes back without it. Link " +
                           reports + " to a callback or " + passed + " to a node after it.");
    }
}

}  // namespace Workflows
