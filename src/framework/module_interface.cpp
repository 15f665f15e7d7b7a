/*
 * Implements the chained statements a module type makes when it registers and the queries that
 * descriptor, configuration and read checks run against them. Each statement fills fields and
 * returns the interface. Outputs are appended in statement order, and Makes and CarriesTaken
 * change only outputs already stated, so they must follow the Sends calls they refer to.
 * SwitchesOn classifies one setting value as text, bool or number, and SwitchedOn needs every
 * SwitchedOnBy setting to pass it.
 */
#include "framework/module_interface.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/config.h"

namespace Framework {

ModuleInterface& ModuleInterface::Takes(std::vector<std::string> names) {
    // A later call replaces the names rather than adding to them.
    inputs = std::move(names);
    return *this;
}

namespace {

// Summary blocks are of their own kind wherever they are sent.
ModuleInterface::Output MakeOutput(std::string name, StrandSection strand, bool onNodeStrand,
                                   std::vector<std::string> summaries) {
    // The summary output starts with the summary kind; every other output starts with none until
    // Makes names one.
    const std::string kind = name == kSummaryOutput ? kSummaryKind : "";
    return {std::move(name), strand, onNodeStrand, std::move(summaries), kind};
}

}  // namespace

ModuleInterface& ModuleInterface::Sends(const std::string& name, std::vector<std::string> summaries) {
    outputs.push_back(MakeOutput(name, UNKNOWN, false, std::move(summaries)));
    return *this;
}

ModuleInterface& ModuleInterface::SendsStrand(const std::string& name, StrandSection strand,
                                              std::vector<std::string> summaries) {
    outputs.push_back(MakeOutput(name, strand, false, std::move(summaries)));
    return *this;
}

// Appended in the fixed order one-d, template, complement; OutputsOf later keeps only the one
// whose strand the node's name selects.
ModuleInterface& ModuleInterface::SendsNodeStrand(StrandOutput oneD, StrandOutput templ, StrandOutput complement) {
    outputs.push_back(MakeOutput(std::move(oneD.name), ONE_D, true, std::move(oneD.summaries)));
    outputs.push_back(MakeOutput(std::move(templ.name), TEMPLATE, true, std::move(templ.summaries)));
    outputs.push_back(MakeOutput(std::move(complement.name), COMPLEMENT, true, std::move(complement.summaries)));
    return *this;
}

ModuleInterface& ModuleInterface::PassesOn() {
    passesOn = true;
    return *this;
}

ModuleInterface& ModuleInterface::Joins(std::vector<std::string> names) {
    // An empty list means every input joins; a later call replaces both fields.
    joinsEveryInput = names.empty();
    joiningInputs = std::move(names);
    return *this;
}

ModuleInterface& ModuleInterface::Needs(const std::string& input, const std::string& fedBy,
                                        const std::string& without) {
    companions.push_back({input, fedBy, without});
    return *this;
}

ModuleInterface& ModuleInterface::Makes(std::string kind, std::vector<std::string> named) {
    for (Output& output : outputs) {
        const bool listed = std::find(named.begin(), named.end(), output.name) != named.end();
        // Without names, every output so far except summary gets the kind; with names, only the
        // listed ones, summary too if listed.
        if (named.empty() ? output.name != kSummaryOutput : listed) output.kind = kind;
    }
    return *this;
}

ModuleInterface& ModuleInterface::CarriesTaken(std::vector<std::string> named) {
    for (Output& output : outputs)
        if (std::find(named.begin(), named.end(), output.name) != named.end()) {
            output.carriesTaken = true;
            // A carrying output's kind is cleared even if Makes set it earlier; a later Makes that
            // covers it sets it again.
            output.kind.clear();
        }
    return *this;
}

ModuleInterface& ModuleInterface::Reads(std::vector<std::string> fields, std::vector<std::string> named) {
    // Each call adds an entry; FieldsReadOn merges every entry that covers the input.
    fieldsRead.push_back({std::move(named), std::move(fields), false});
    return *this;
}

ModuleInterface& ModuleInterface::ReadsWhenGiven(std::vector<std::string> fields, std::vector<std::string> named) {
    fieldsRead.push_back({std::move(named), std::move(fields), true});
    return *this;
}

ModuleInterface& ModuleInterface::ReadsSwitchedOff(std::vector<std::string> fields) {
    // Replaces any list stated before.
    switchedOffReads = std::move(fields);
    return *this;
}

ModuleInterface& ModuleInterface::TakesStrands(std::vector<StrandSection> strands, std::vector<std::string> named) {
    strandsTaken.push_back({std::move(named), std::move(strands)});
    return *this;
}

ModuleInterface& ModuleInterface::SwitchedOnBy(std::vector<std::string> settings, SwitchingNumbers numbers) {
    switchedOnBy = std::move(settings);
    switchingNumbers = numbers;
    return *this;
}

ModuleInterface& ModuleInterface::Warns(SettingWarnings warnings) {
    settingWarnings = std::move(warnings);
    return *this;
}

namespace {

template <typename... Numbers>
bool HoldsNumber(const boost::any& value, bool& aboveZero, bool& zero) {
    // For the held type it sets both flags from the value; for any other type it leaves them alone
    // and gives false.
    auto holds = [&](const auto* number) {
        if (number) {
            aboveZero = *number > 0;
            zero = *number == 0;
        }
        return number != nullptr;
    };
    // A pointer any_cast matches only the exact held type; the fold tries the listed types in
    // order and stops at the first hit.
    return (holds(boost::any_cast<Numbers>(&value)) || ...);
}

}  // namespace

bool ModuleInterface::SwitchesOn(const boost::any& value) const {
    if (value.empty()) return false;
    // Types must match exactly: a const char* or a short is neither text nor a listed number and
    // reaches the throw below.
    if (const auto* text = boost::any_cast<std::string>(&value)) return !text->empty();
    if (const auto* flag = boost::any_cast<bool>(&value)) return *flag;
    bool aboveZero = false, zero = false;
    if (HoldsNumber<int, unsigned, long, unsigned long, long long, unsigned long long, float, double>(value, aboveZero,
                                                                                                        zero))
        return switchingNumbers == SwitchingNumbers::AboveZero ? aboveZero : !zero;
    // type().name() gives the raw name, which may be mangled.
    throw std::logic_error(std::string("A setting that switches a module type on holds a value of type '") +
                           value.type().name() + "', neither text, number nor bool.");
}

std::string ModuleInterface::SwitchingValues() const {
    return std::string("a text that is not empty or a number ") +
           (switchingNumbers == SwitchingNumbers::AboveZero ? "above 0" : "other than 0");
}

bool ModuleInterface::SwitchedOn(const std::function<boost::any(const std::string&)>& value) const {
    // all_of over an empty list is true, so a type with no SwitchedOnBy settings is always
    // switched on.
    return std::all_of(switchedOnBy.begin(), switchedOnBy.end(),
                       [&](const std::string& parameter) { return SwitchesOn(value(parameter)); });
}

bool ModuleInterface::SwitchedOn(const Common::Config& config, const std::string& type) const {
    return SwitchedOn([&config, &type](const std::string& parameter) {
        const std::string key = type + "." + parameter;
        // Type "X" and parameter "p" look up "X.p"; a missing key gives an empty any, which
        // SwitchesOn treats as off.
        return config.Exists(key) ? config.Get(key).value() : boost::any();
    });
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
    // For a per-strand output, a sibling per-strand output that gives the summary also counts.
    return output.onNodeStrand &&
           std::any_of(outputs.begin(), outputs.end(), [&](const Output& o) { return o.onNodeStrand && gives(o); });
}

namespace {

bool Names(const std::vector<std::string>& inputs, const std::string& input) {
    // An empty list in a statement covers every input.
    return inputs.empty() || std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

}  // namespace

std::vector<std::string> ModuleInterface::FieldsReadOn(const std::string& input, bool switchedOn,
                                                       bool whenGiven) const {
    // A node switched off ignores the Reads statements: required reads are the switched-off list,
    // and when-given reads are none.
    if (!switchedOn) return whenGiven ? std::vector<std::string>() : switchedOffReads;
    std::vector<std::string> fields;
    for (const FieldsRead& read : fieldsRead)
        if (read.whenGiven == whenGiven && Names(read.inputs, input))
            for (const std::string& field : read.fields)
                if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
    return fields;
}

const std::vector<StrandSection>* ModuleInterface::StrandsTakenOn(const std::string& input) const {
    for (const StrandsTaken& taken : strandsTaken)
        if (Names(taken.inputs, input)) return &taken.strands;
    return nullptr;
}

std::vector<std::string> ModuleInterface::OutputsOf(const std::string& node) const {
    const StrandSection strand = SectionFromName(node);
    std::vector<std::string> sent;
    for (const Output& output : outputs)
        if (!output.onNodeStrand || output.strand == strand) sent.push_back(output.name);
    return sent;
}

}  // namespace Framework
