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
    return warnings;
}

}  // namespace Workflows
