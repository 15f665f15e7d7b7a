// Prints, as JSON, every module type the linked objects register and every
// name its interface states, read from the registry itself:
// {"type": {"takes": [...], "sends": [...], "joins": [...],
// "needs": [[input, fed by], ...], "summaries": [...],
// "makes": [[output, kind, [field, ...]], ...], "carries": [output, ...],
// "reads": [[[input, ...], [field, ...], when given], ...], "reads_switched_off": [...],
// "takes_strands": [input, ...], "switched_on_by": [...]}, ...}, or null for
// a type registered without an interface. scripts/check_layers.py compares these names with those the
// descriptor checks write themselves.

#include <iostream>
#include <string>
#include <vector>

#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>

#include "framework/module_base.h"

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::OStreamWrapper>;

void Names(Writer& out, const std::vector<std::string>& names) {
    out.StartArray();
    for (const std::string& name : names) out.String(name);
    out.EndArray();
}

void Interface(Writer& out, const Framework::ModuleInterface& stated) {
    std::vector<std::string> sent, summaries, carried;
    for (const auto& output : stated.outputs) {
        sent.push_back(output.name);
        summaries.insert(summaries.end(), output.summaries.begin(), output.summaries.end());
        if (output.carriesTaken) carried.push_back(output.name);
    }
    out.StartObject();
    out.Key("takes");
    Names(out, stated.inputs);
    out.Key("sends");
    Names(out, sent);
    out.Key("joins");
    Names(out, stated.joiningInputs);
    out.Key("needs");
    out.StartArray();
    for (const auto& companion : stated.companions) Names(out, {companion.input, companion.fedBy});
    out.EndArray();
    out.Key("summaries");
    Names(out, summaries);
    out.Key("makes");
    out.StartArray();
    for (const auto& output : stated.outputs) {
        const auto* kind = Framework::FindKind(output.kind);
        if (!kind) continue;
        out.StartArray();
        out.String(output.name);
        out.String(output.kind);
        Names(out, kind->fields);
        out.EndArray();
    }
    out.EndArray();
    out.Key("carries");
    Names(out, carried);
    out.Key("reads");
    out.StartArray();
    for (const auto& read : stated.fieldsRead) {
        out.StartArray();
        Names(out, read.inputs);
        Names(out, read.fields);
        out.Bool(read.whenGiven);
        out.EndArray();
    }
    out.EndArray();
    out.Key("reads_switched_off");
    Names(out, stated.switchedOffReads);
    out.Key("takes_strands");
    std::vector<std::string> strandInputs;
    for (const auto& taken : stated.strandsTaken)
        strandInputs.insert(strandInputs.end(), taken.inputs.begin(), taken.inputs.end());
    Names(out, strandInputs);
    out.Key("switched_on_by");
    Names(out, stated.switchedOnBy);
    out.EndObject();
}

}  // namespace

int main() {
    rapidjson::OStreamWrapper stream(std::cout);
    Writer out(stream);
    out.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    out.StartObject();
    if (Framework::ModuleBase::moduleList) {
        for (const auto& entry : *Framework::ModuleBase::moduleList) {
            out.Key(entry.first);
            const Framework::ModuleInterface* stated = Framework::ModuleBase::RegisteredInterface(entry.first);
            if (stated)
                Interface(out, *stated);
            else
                out.Null();
        }
    }
    out.EndObject();
    std::cout << std::endl;
    return std::cout ? 0 : 1;
}
