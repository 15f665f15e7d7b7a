#include "framework/module_interface.h"

#include <algorithm>
#include <utility>

namespace Framework {

ModuleInterface& ModuleInterface::Takes(std::vector<std::string> names) {
    inputs = std::move(names);
    return *this;
}

ModuleInterface& ModuleInterface::Sends(const std::string& name, std::vector<std::string> summaries) {
    outputs.push_back({name, UNKNOWN, false, std::move(summaries)});
    return *this;
}

ModuleInterface& ModuleInterface::SendsStrand(const std::string& name, StrandSection strand,
                                              std::vector<std::string> summaries) {
    outputs.push_back({name, strand, false, std::move(summaries)});
    return *this;
}

ModuleInterface& ModuleInterface::SendsNodeStrand(StrandOutput oneD, StrandOutput templ, StrandOutput complement) {
    outputs.push_back({std::move(oneD.name), ONE_D, true, std::move(oneD.summaries)});
    outputs.push_back({std::move(templ.name), TEMPLATE, true, std::move(templ.summaries)});
    outputs.push_back({std::move(complement.name), COMPLEMENT, true, std::move(complement.summaries)});
    return *this;
}

ModuleInterface& ModuleInterface::PassesOn() {
    passesOn = true;
    return *this;
}

ModuleInterface& ModuleInterface::Joins(std::vector<std::string> names) {
    joinsEveryInput = names.empty();
    joiningInputs = std::move(names);
    return *this;
}

ModuleInterface& ModuleInterface::Needs(const std::string& input, const std::string& fedBy,
                                        const std::string& without) {
    companions.push_back({input, fedBy, without});
    return *this;
}

ModuleInterface& ModuleInterface::Reads(std::vector<std::string> fields) {
    readFields = std::move(fields);
    return *this;
}

ModuleInterface& ModuleInterface::SwitchedOnBy(std::vector<std::string> settings) {
    switchedOnBy = std::move(settings);
    return *this;
}

ModuleInterface& ModuleInterface::Warns(SettingWarnings warnings) {
    settingWarnings = std::move(warnings);
    return *this;
}

bool ModuleInterface::ServesStrand() const {
    return std::any_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.onNodeStrand; });
}

bool ModuleInterface::JoinsAt(const std::string& input) const {
    return joinsEveryInput || std::find(joiningInputs.begin(), joiningInputs.end(), input) != joiningInputs.end();
}

const ModuleInterface::Output* ModuleInterface::Find(const std::string& output) const {
    const auto it = std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.name == output; });
    return it == outputs.end() ? nullptr : &*it;
}

bool ModuleInterface::TakesSummary(const Output& output, const std::string& summary) const {
    const auto gives = [&](const Output& o) {
        return std::find(o.summaries.begin(), o.summaries.end(), summary) != o.summaries.end();
    };
    if (gives(output)) return true;
    return output.onNodeStrand &&
           std::any_of(outputs.begin(), outputs.end(), [&](const Output& o) { return o.onNodeStrand && gives(o); });
}

std::vector<std::string> ModuleInterface::OutputsOf(const std::string& node) const {
    const StrandSection strand = SectionFromName(node);
    std::vector<std::string> sent;
    for (const Output& output : outputs)
        if (!output.onNodeStrand || output.strand == strand) sent.push_back(output.name);
    return sent;
}

}  // namespace Framework
