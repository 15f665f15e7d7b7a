// The fields of the blocks a descriptor's wiring brings each input, as the
// module types state what their outputs make and which fields their inputs
// read: a node fails every read whose blocks lack a field it reads, and
// every block that reaches an input by two paths arrives there twice, and a
// read entered where only notices are taken never comes back. What the steps
// read of the fields a read passed in carries on is what pass_data checks of
// each read.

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
#include "workflows/wiring.h"
#include "workflows/wiring_refusal.h"
#include "workflows/wiring_text.h"

namespace Workflows {

namespace {

using Output = Wiring::Output;  // node, output; the entry: no node, its method
// Where the blocks on an output or into an input come from: each output that
// made them (not one that passes them on) with the number of paths from it.
using Arrivals = std::map<Output, size_t>;
// Per origin, the entry (null) and the links into one input that bring its
// blocks, in that order.
using Bringers = std::map<Output, std::vector<const PipelineBuilder::LinkDesc*>>;

void Add(Arrivals& to, const Arrivals& from) {
    for (const auto& [origin, paths] : from) to[origin] += paths;
}

std::string TypeText(const std::string& node, const std::string& type) {
    return "node '" + node + "' (module type '" + type + "')";
}

std::string FieldsText(const std::vector<std::string>& fields) {
    std::vector<std::string> quoted;
    for (const std::string& field : fields) quoted.push_back("'" + field + "'");
    return (fields.size() == 1 ? "field " : "fields ") + Listed(quoted, "and");
}

// The blocks an origin makes, as the module types state them.
struct Made {
    const Framework::BlockKind* kind = nullptr;  // null: not stated (nothing is judged)
    Framework::StrandSection strand = Framework::UNKNOWN;
};

Made MadeBy(const Wiring& wiring, const Output& origin) {
    if (origin.first.empty()) return {Framework::FindKind(Framework::kReadKind)};
    const auto* stated = wiring.Stated(origin.first);
    const auto* sent = stated ? stated->Find(origin.second) : nullptr;
    if (!sent) return {};
    return {Framework::FindKind(sent->kind), sent->strand};
}

std::string OriginText(const PipelineBuilder& builder, const Output& origin) {
    if (origin.first.empty()) return "the entry's reads as passed in";
    return "output '" + origin.second + "' of " + TypeText(origin.first, builder.nodes.at(origin.first));
}

// What to link to an input instead: the kinds whose blocks carry every one
// of `fields`, and who sends them.
std::string LinkInstead(const std::vector<std::string>& fields) {
    const std::vector<std::string> kinds = Framework::KindsCarrying(fields);
    if (kinds.size() == Framework::BlockKinds().size()) return "Link to it any output.";
    if (kinds.empty()) return "No output sends blocks that carry them all.";
    if (2 * kinds.size() > Framework::BlockKinds().size()) {
        std::vector<std::string> others;
        for (const Framework::BlockKind& kind : Framework::BlockKinds())
            if (!std::count(kinds.begin(), kinds.end(), kind.name)) others.push_back(kind.name);
        return "Link to it an output whose blocks carry what it reads: blocks of any kind but " +
               Alternatives(others) + ".";
    }
    std::vector<std::string> types, from;
    for (const std::string& kind : kinds)
        for (const std::string& type : Framework::ModuleBase::TypesMaking(kind))
            if (!std::count(types.begin(), types.end(), type)) types.push_back(type);
    if (!types.empty()) from.push_back("a node of module type " + Alternatives(types) + " makes");
    if (std::count(kinds.begin(), kinds.end(), Framework::kReadKind))
        from.push_back("the entry brings (reads as passed in)");
    return "Link to it an output whose blocks carry what it reads: blocks of kind " + Alternatives(kinds) +
           ", which " + Listed(from, "or") + ".";
}

// Where to enter reads instead: the module types with an input that reads
// only what a read passed in carries (not one that takes notices only).
std::string EnterInstead() {
    const Framework::BlockKind& read = *Framework::FindKind(Framework::kReadKind);
    std::vector<std::string> types;
    for (const auto& [type, functions] : *Framework::ModuleBase::moduleList) {
        const auto* stated = Framework::ModuleBase::RegisteredInterface(type);
        if (!stated) continue;
        const std::vector<std::string> inputs = stated->TakesEveryName() ? std::vector<std::string>{""}
                                                                         : stated->inputs;
        for (const std::string& input : inputs) {
            const bool notices = std::any_of(stated->companions.begin(), stated->companions.end(),
                                             [&](const auto& companion) { return companion.input == input; });
            const auto fields = stated->FieldsReadOn(input, true, false);
            if (!notices && std::all_of(fields.begin(), fields.end(), [&](const std::string& field) {
                    return read.Carries(field) || Framework::ReadCanGive(field);
                })) {
                types.push_back(type);
                break;
            }
        }
    }
    return "Enter the reads at a node of module type " + Alternatives(types) +
           ", which reads what a read passed in carries.";
}

class FieldCheck {
public:
    FieldCheck(const PipelineBuilder& builder, const Common::Config& config)
        : builder(builder), config(config), wiring(builder.LinkIndex()) {}

    std::vector<std::string> Run() {
        for (const std::string& node : wiring.Order()) {
            std::map<std::string, Arrivals> taken;  // per input
            std::map<std::string, Bringers> bringing;  // per input
            if (node == builder.entryNode) {
                const Output entry{"", builder.entryMethod};
                taken[builder.entryMethod][entry] += 1;
                bringing[builder.entryMethod][entry].push_back(nullptr);
            }
            for (const auto* link : wiring.Into(node)) {
                if (!wiring.Carries(*link)) continue;
                const auto carried = sent.find({link->source, link->name});
                if (carried == sent.end()) continue;
                Add(taken[link->method], carried->second);
                for (const auto& [origin, paths] : carried->second) bringing[link->method][origin].push_back(link);
            }
            for (const auto& [input, arrivals] : taken) CheckArrivals(node, input, arrivals, bringing[input]);
            SendOn(node, taken);
        }
        CheckSelfTestCallbacks();
        return std::vector<std::string>(readFields.begin(), readFields.end());
    }

private:
    // What a node sends on each of its outputs, from what it takes on its
    // inputs. A node that takes nothing sends nothing.
    void SendOn(const std::string& node, const std::map<std::string, Arrivals>& taken) {
        if (taken.empty()) return;
        const auto* stated = wiring.Stated(node);
        if (!stated) {
            for (const auto* link : wiring.From(node)) sent[{node, link->name}] = {{{node, link->name}, 1}};
            return;
        }
        Arrivals all;
        for (const auto& input : taken) Add(all, input.second);
        for (const std::string& name : stated->OutputsOf(node))
            sent[{node, name}] = stated->Find(name)->carriesTaken ? all : Arrivals{{{node, name}, 1}};
        // Each block goes on under the name it arrived on.
        if (!stated->passesOn) return;
        for (const auto* link : wiring.Into(node))
            if (wiring.Carries(*link)) Add(sent[{node, link->name}], sent[{link->source, link->name}]);
        if (node == builder.entryNode) sent[{node, builder.entryMethod}][{"", builder.entryMethod}] += 1;
    }

    // Whether the node takes notices only on `input`: of a block it reads
    // the read's id, so a notice that comes twice tells what it told once.
    bool TakesNotices(const std::string& node, const std::string& input) const {
        const auto* stated = wiring.Stated(node);
        return stated && std::any_of(stated->companions.begin(), stated->companions.end(),
                                     [&](const auto& companion) { return companion.input == input; });
    }

    // Refuses blocks of one output that reach an input that joins or cuts
    // them by two paths, and blocks that lack a field the input reads.
    void CheckArrivals(const std::string& node, const std::string& input, const Arrivals& arrivals,
                       const Bringers& bringing) {
        const std::string& type = builder.nodes.at(node);
        for (const auto& [origin, paths] : arrivals) {
            if (paths < 2 || TakesNotices(node, input)) continue;
            std::vector<std::string> named;
            for (const auto* link : bringing.at(origin)) named.push_back(link ? LinkText(*link) : "the entry");
            for (size_t i = 1; i < named.size(); ++i) named[i][0] = 'l';
            throw WiringRefusal("The blocks of " + OriginText(builder, origin) + " reach method '" + input + "' of " +
                                    TypeText(node, type) + " by " + std::to_string(paths) + " paths (" +
                                    Listed(named, "and") + "), so each of them would arrive there " +
                                    std::to_string(paths) + " times, and each read be taken as often. Keep one path.",
                                {node, origin.first});
        }
        const auto* stated = wiring.Stated(node);
        if (!stated) return;
        const bool on = stated->SwitchedOn(config, type);
        for (const auto& [origin, paths] : arrivals)
            for (const auto* link : bringing.at(origin)) CheckFields(node, input, on, origin, link);
    }

    // The blocks of `origin` that `link` (null: the entry) brings.
    void CheckFields(const std::string& node, const std::string& input, bool on, const Output& origin,
                     const PipelineBuilder::LinkDesc* link) {
        // Only blocks sent on a link carry its stamps.
        const bool stamped = link != nullptr;
        const auto where = [&] { return link ? LinkText(*link) : std::string("Entry"); };
        const Made made = MadeBy(wiring, origin);
        if (!made.kind) return;
        const Framework::BlockKind& kind = *made.kind;
        const auto* stated = wiring.Stated(node);
        const std::string& type = builder.nodes.at(node);
        if (kind.name == Framework::kSummaryKind) {
            for (const auto& companion : stated->companions)
                if (companion.input == input)
                    throw WiringRefusal(where() + ": " + TypeText(node, type) + " takes notices of a read's blocks "
                                            "still to come on method '" + input + "', and summary blocks, from " +
                                            OriginText(builder, origin) + ", come after the blocks they report on, "
                                            "so " + companion.without + ". Link '" + companion.fedBy +
                                            "' to it instead.",
                                        {node, origin.first});
        }
        std::vector<std::string> missing;
        for (const bool given : {false, true}) {
            for (const std::string& field : stated->FieldsReadOn(input, on, given)) {
                const bool stamp = stamped && Framework::IsLinkStamp(field);
                const bool carried = kind.Carries(field) || stamp;
                const bool fromRead = kind.readFields != Framework::ReadFields::None &&
                                      (kind.MakesFromRead(field) || Framework::ReadCanGive(field));
                // A stranded block's field the read gives under the strand's
                // name replaces its own, whatever its type: pass_data refuses
                // one that no Python value converts to. A link's stamps are
                // set when the block is sent.
                if (kind.readFields == Framework::ReadFields::Stranded ? kind.ReplacedFromRead(field) && !stamp
                                                                      : fromRead && !carried)
                    readFields.insert(Framework::ReadFieldFor(kind, made.strand, field));
                if (!carried && !fromRead && !given) missing.push_back(field);
            }
        }
        if (missing.empty()) return;
        std::string state;
        if (!stated->switchedOnBy.empty()) {
            std::set<std::string> settings;
            for (const std::string& parameter : stated->switchedOnBy) settings.insert(type + "." + parameter);
            state = on ? " while switched on (by " + QuotedList(settings) + ")"
                       : " while switched off (without " + QuotedList(settings) + ")";
        }
        const std::string instead =
            stamped ? LinkInstead(stated->FieldsReadOn(input, on, false)) : EnterInstead();
        throw WiringRefusal(where() + ": " + TypeText(node, type) + " reads " + FieldsText(missing) +
                                " of every block it takes on method '" + input + "'" + state +
                                ", and these blocks, of kind '" + kind.name + "' from " + OriginText(builder, origin) +
                                ", carry none, so every read would fail there. " + instead,
                            {node, origin.first});
    }

    // The self-test's summaries copy fields that the blocks of a read as
    // passed in may carry: on blocks without them every read fails at the
    // harvest.
    void CheckSelfTestCallbacks() const {
        for (const auto& callback : builder.callbacks) {
            const SummaryKind* summary = FindSummary(callback.method);
            if (!summary || summary->source != SummaryKind::Source::SelfTest || !wiring.Carries(callback)) continue;
            const auto carried = sent.find({callback.source, callback.name});
            if (carried == sent.end()) continue;
            for (const auto& [origin, paths] : carried->second) {
                const Made made = MadeBy(wiring, origin);
                if (!made.kind || made.kind->readFields != Framework::ReadFields::None) continue;
                std::vector<std::string> missing;
                for (const std::string& field : *summary->fieldsCopied)
                    if (!made.kind->Carries(field)) missing.push_back(field);
                if (missing.empty()) continue;
                // A summary's own fields differ from module to module: it is
                // named for what it is.
                const bool report = made.kind->name == Framework::kSummaryKind;
                const std::string lacking = report
                                                ? "summary blocks, from " + OriginText(builder, origin) +
                                                      ", which report on a read's work"
                                                : "these blocks, of kind '" + made.kind->name + "' from " +
                                                      OriginText(builder, origin) + ", carry none";
                throw WiringRefusal(CallbackText(callback) + ": summary '" + callback.method +
                                        "' is the conversion self-test's, which copies " +
                                        FieldsText(report ? *summary->fieldsCopied : missing) +
                                        " of each read's blocks, and " + lacking +
                                        ", so every read would fail at the harvest. Give the callback a name outside "
                                        "the summary table to take its blocks without a summary.",
                                    {callback.source, origin.first});
            }
        }
    }

    const PipelineBuilder& builder;
    const Common::Config& config;
    const Wiring& wiring;
    std::map<Output, Arrivals> sent;
    std::set<std::string> readFields;
};

}  // namespace

void PipelineBuilder::CheckEntryMethod() const {
    // An input that takes notices notes the read and sends nothing on for
    // it: reads entered there would never come back.
    const auto* stated = Stated(nodes.at(entryNode));
    if (!stated) return;
    for (const auto& companion : stated->companions) {
        if (companion.input != entryMethod) continue;
        std::set<std::string> others;
        for (const std::string& input : stated->inputs)
            if (input != companion.input) others.insert(input);
        const std::string where = others.empty() ? "its other methods"
                                                 : (others.size() == 1 ? "method " : "methods ") + QuotedList(others);
        throw WiringRefusal("Entry: " + TypeText(entryNode, nodes.at(entryNode)) + " takes notices only on method '" +
                                entryMethod + "', of the reads whose blocks it takes on " + where +
                                ": it notes a read there and sends nothing on, so no read passed in would come "
                                "back. " + EnterInstead(),
                            {entryNode});
    }
}

std::vector<std::string> PipelineBuilder::CheckFields(const Common::Config& config) const {
    std::vector<std::string> fields;
    NamingRepeatedNodes([&] { fields = FieldCheck(*this, config).Run(); });
    return fields;
}

}  // namespace Workflows
