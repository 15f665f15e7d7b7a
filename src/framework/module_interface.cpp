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

ModuleInterface& ModuleInterface::SendsNodeStrand(const std::string& oneD, const std::string& templ,
                                                  const std::string& complement,
                                                  const std::vector<std::string>& summaries) {
    outputs.push_back({oneD, ONE_D, true, summaries});
    outputs.push_back({templ, TEMPLATE, true, summaries});
    outputs.push_back({complement, COMPLEMENT, true, summaries});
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

ModuleInterface& ModuleInterface::Reads(std::vector<std::string> fields, ReadsWhen when) {
    readFields = std::move(fields);
    readsWhen = std::move(when);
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

bool ModuleInterface::SwitchesOn(const boost::any& value) {
    if (const auto* text = boost::any_cast<std::string>(&value)) return !text->empty();
    if (const auto* flag = boost::any_cast<bool>(&value)) return *flag;
    if (const auto* number = boost::any_cast<int>(&value)) return *number > 0;
    if (const auto* number = boost::any_cast<unsigned>(&value)) return *number > 0;
    if (const auto* number = boost::any_cast<long>(&value)) return *number > 0;
    if (const auto* number = boost::any_cast<long long>(&value)) return *number > 0;
    if (const auto* number = boost::any_cast<float>(&value)) return *number > 0;
    if (const auto* number = boost::any_cast<double>(&value)) return *number > 0;
    // Given, of a type no switch-on setting has.
    return !value.empty();
}

bool ModuleInterface::SwitchedOn(const std::function<boost::any(const std::string&)>& value) const {
    return std::all_of(switchedOnBy.begin(), switchedOnBy.end(),
                       [&value](const std::string& parameter) { return SwitchesOn(value(parameter)); });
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

std::vector<std::string> ModuleInterface::OutputsOf(const std::string& node) const {
    const StrandSection strand = SectionFromName(node);
    std::vector<std::string> sent;
    for (const Output& output : outputs)
        if (!output.onNodeStrand || output.strand == strand) sent.push_back(output.name);
    return sent;
}

}  // namespace Framework
