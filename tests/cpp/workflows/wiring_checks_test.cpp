// The descriptor checks against what module types state where they register:
// small types that state what the pipeline's callers, call handlers,
// splitter, 2D caller, read slicer and pass-on modules state, wired in tables
// of descriptors that are refused, construct with warnings, or construct as
// they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/program_options.hpp>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "common/config.h"
#include "error_of.h"
#include "framework/module_base.h"
#include "workflows/pipeline_builder.h"

namespace {

using Framework::ModuleInterface;
using Workflows::PipelineBuilder;

// Registered under every wt_* type name below and does nothing when invoked, so all the builder's
// checks know of a type comes from the ModuleInterface given at its registration.
class Stub : public Framework::ModuleBase {
public:
    explicit Stub(Framework::DataBlock&) {}
    // Declares no options for any wt_* type; the settings the tests need are written straight into
    // Config::values.
    static void AddOptions(Common::Config&) {}
    void Invoke(const std::string&, Framework::DataBlock&) override {}
};

// Passed to wt_pass through Warns. Its one fixed line is why every SettingWarnings expectation
// below begins with "wt_pass warns of its own settings."
std::vector<std::string> OwnWarnings(const Common::Config&, const ModuleInterface::NodeTypes&) {
    return {"wt_pass warns of its own settings."};
}

// The 1D, template and complement callback names, in that order. wt_handler pairs each with its
// strand's output, and Road1D and Road2D use the same entries so that descriptor and statement
// agree.
const std::vector<std::string> kCalls{"basecall_1d_callback", "basecall_template_callback",
                                      "basecall_complement_callback"};

// A data trimmer's events, a caller, a call handler, a hairpin splitter, a
// 2D caller, a barcode detector or aligner, a read slicer and a 1D-squared
// pair's preparation, as they state themselves.
const Framework::ModuleBase::RegisterModule<Stub> source(
    "wt_source", ModuleInterface()
                     .Takes({"take"})
                     .Sends("out")
                     .Sends("summary", {"data_trimmer_summary"})
                     .Joins()
                     .Makes(Framework::kEventsKind)
                     .Reads({"channel", "flags", "raw"}));
// A node of this type sends on "call", "call_template" or "call_complement" according to the
// strand its name serves. The expected warnings show node 'caller_template' sending only on
// 'call_template' and node 'caller' only on 'call'.
const Framework::ModuleBase::RegisterModule<Stub> caller(
    "wt_caller", ModuleInterface()
                     .Takes({"take"})
                     .SendsNodeStrand({"call"}, {"call_template"}, {"call_complement"})
                     .Joins()
                     .Makes(Framework::kCallsKind)
                     .Reads({"channel", "flags", "events"}));
// Each strand's output names its summary from kCalls. That is how the checks warn of a callback on
// read_template named for another strand, and say which name that output gives instead.
const Framework::ModuleBase::RegisterModule<Stub> handler(
    "wt_handler", ModuleInterface()
                      .SendsNodeStrand({"read", {kCalls[0]}}, {"read_template", {kCalls[1]}},
                                       {"read_complement", {kCalls[2]}})
                      .Joins()
                      .Makes(Framework::kCalledReadKind)
                      .Reads({"channel", "flags", "call_result", "score"}));
// Its strand outputs carry the TEMPLATE and COMPLEMENT tags that the strand checks compare with
// node names. "notify" makes the notice kind and is the output the joiner's Needs names for
// "confirm".
const Framework::ModuleBase::RegisterModule<Stub> splitter(
    "wt_splitter", ModuleInterface()
                       .Takes({"take"})
                       .SendsStrand("template", Framework::TEMPLATE)
                       .SendsStrand("complement", Framework::COMPLEMENT)
                       .Sends("notify")
                       .Joins()
                       .Makes(Framework::kEventsKind, {"template", "complement"})
                       .Makes(Framework::kNoticeKind, {"notify"})
                       .Reads({"channel", "flags", "events"}));
// Only "take" joins blocks, and it takes only template and complement strands, while "confirm"
// reads just channel and read_id. Needs gives the message for a joiner whose "confirm" no link
// feeds, as in the last kCases entry.
const Framework::ModuleBase::RegisterModule<Stub> joiner(
    "wt_joiner", ModuleInterface()
                     .Takes({"take", "confirm"})
                     .SendsStrand("joined", Framework::TWO_D, {"basecall_2d_callback"})
                     .Joins({"take"})
                     .Needs("confirm", "notify", "every read with a complement would fail")
                     .Makes(Framework::k2DCallKind)
                     .Reads({"channel", "flags", "model_state", "stay_prob"}, {"take"})
                     .TakesStrands({Framework::TEMPLATE, Framework::COMPLEMENT}, {"take"})
                     .Reads({"channel", "read_id"}, {"confirm"}));
// Works only when both key and count switch it on. Switched off, it reads only "message", and the
// tests expect a summary link into it to be allowed then but refused under kPassOn.
const Framework::ModuleBase::RegisterModule<Stub> pass(
    "wt_pass", ModuleInterface()
                   .PassesOn()
                   .Sends("summary", {"barcode_summary", "aligner_summary_1d", "aligner_summary_template"})
                   .Joins()
                   .Reads({"message", "channel", "flags", "sequence"})
                   .SwitchedOnBy({"key", "count"})
                   .ReadsSwitchedOff({"message"})
                   .Warns(&OwnWarnings));
// CarriesTaken keeps the kind of the blocks it takes on "out", so calls carried through it still
// satisfy a call handler while a source's events do not. Without "length" it reads only channel
// and flags, and a notice carries no 'flags'.
const Framework::ModuleBase::RegisterModule<Stub> slicer(
    "wt_slicer", ModuleInterface()
                     .Takes({"take"})
                     .Sends("out")
                     .CarriesTaken({"out"})
                     .Reads({"channel", "flags", "start_time", "raw"})
                     .SwitchedOnBy({"length"})
                     .ReadsSwitchedOff({"channel", "flags"}));
// Unlike the splitter it states no Joins. ReadsWhenGiven adds template_states, which the
// read-fields test expects among the fields a read passed in must give.
const Framework::ModuleBase::RegisterModule<Stub> pairs(
    "wt_pairs", ModuleInterface()
                    .Takes({"take"})
                    .SendsStrand("template", Framework::TEMPLATE)
                    .SendsStrand("complement", Framework::COMPLEMENT)
                    .Sends("notify")
                    .Makes(Framework::kPairStrandKind, {"template", "complement"})
                    .Makes(Framework::kNoticeKind, {"notify"})
                    .Reads({"channel", "flags", "label"})
                    .ReadsWhenGiven({"template_states"}));

// One link object as JSON text, with the names spliced in unescaped, so no name may hold a quote.
// Link("src", "out", "caller") gives {"name": "out", "source": "src", "destination": "caller",
// "method": "take"}.
std::string Link(const std::string& source, const std::string& name, const std::string& destination,
                 const std::string& method = "take") {
    return R"({"name": ")" + name + R"(", "source": ")" + source + R"(", "destination": ")" + destination +
           R"(", "method": ")" + method + R"("})";
}

// A callback entry keyed link_name, source and callback_name, spliced in the same way as Link.
std::string Callback(const std::string& source, const std::string& name, const std::string& callbackName) {
    return R"({"link_name": ")" + name + R"(", "source": ")" + source + R"(", "callback_name": ")" + callbackName +
           R"("})";
}

// The separator is skipped while text is still empty, so {"a", "b"} gives "a, b" and {} gives "",
// which makes an empty nodes object or an empty links or callbacks array.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A descriptor entered at node "src"; nodes as "name": "type" pairs.
std::string Descriptor(const std::vector<std::string>& nodes, const std::vector<std::string>& links,
                       const std::vector<std::string>& callbacks) {
    // The entry is fixed at node "src", method "take"; cases that need another entry rewrite that
    // text with Replaced.
    return R"({"nodes": {)" + Joined(nodes) + R"(}, "entry": {"node": "src", "method": "take"}, "links": [)" +
           Joined(links) + R"(], "callbacks": [)" + Joined(callbacks) + "]}";
}

// A 1D road: source, caller, call handler; with `more` nodes, links and
// callbacks added.
std::string Road1D(std::vector<std::string> nodes = {}, std::vector<std::string> links = {},
                   std::vector<std::string> callbacks = {}) {
    // The road's own nodes, links and callbacks go first and the added ones follow, which matters
    // where a message depends on link order. A node added under a name already present becomes a
    // second key in the JSON object.
    nodes.insert(nodes.begin(), {R"("src": "wt_source")", R"("caller": "wt_caller")", R"("handler": "wt_handler")"});
    links.insert(links.begin(), {Link("src", "out", "caller"), Link("caller", "call", "handler")});
    callbacks.insert(callbacks.begin(),
                     {Callback("src", "summary", "data_trimmer_summary"), Callback("handler", "read", kCalls[0])});
    return Descriptor(nodes, links, callbacks);
}

// A 2D road: source, splitter, a caller and a call handler per strand, and
// the 2D caller with its confirmation.
std::string Road2D(std::vector<std::string> nodes = {}, std::vector<std::string> links = {},
                   std::vector<std::string> callbacks = {},
                   const std::string& templateCallback = "basecall_template_callback") {
    // Nodes are named for the strand they serve, because the strand checks read "template" or
    // "complement" from node names.
    nodes.insert(nodes.begin(), {R"("src": "wt_source")", R"("split": "wt_splitter")",
                                 R"("caller_template": "wt_caller")", R"("caller_complement": "wt_caller")",
                                 R"("handler_template": "wt_handler")", R"("handler_complement": "wt_handler")",
                                 R"("twod": "wt_joiner")"});
    // The confirm link from "notify" comes last. Replaced cases search for these exact link
    // strings, including one with a leading ", " to cut that last link out.
    links.insert(links.begin(), {Link("src", "out", "split"), Link("split", "template", "caller_template"),
                                 Link("split", "complement", "caller_complement"),
                                 Link("caller_template", "call_template", "handler_template"),
                                 Link("caller_complement", "call_complement", "handler_complement"),
                                 Link("handler_template", "read_template", "twod"),
                                 Link("handler_complement", "read_complement", "twod"),
                                 Link("split", "notify", "twod", "confirm")});
    // Only the template handler's callback can be renamed, so that a case can give it a summary
    // name of the other strand.
    callbacks.insert(callbacks.begin(), {Callback("handler_template", "read_template", templateCallback),
                                         Callback("twod", "joined", "basecall_2d_callback")});
    return Descriptor(nodes, links, callbacks);
}

// The warnings stay empty when the refusal comes before CheckWiring returns.
struct Outcome {
    std::string refusal;  // empty: constructs
    std::vector<std::string> warnings;
};

// ReadDesc runs outside ErrorOf, so only AddOptions and the two checks can produce the refusal.
// They run in this order and a throw skips the rest, which leaves the warnings empty when
// CheckWiring itself refuses.
Outcome Check(const std::string& text, Common::Config& config) {
    PipelineBuilder builder;
    std::istringstream in(text);
    builder.ReadDesc(in);
    Outcome outcome;
    outcome.refusal = ErrorOf([&] {
        builder.AddOptions(config);
        // CheckWiring's warnings are kept. The list CheckFields returns is dropped, because only a
        // refusal from it counts here.
        outcome.warnings = builder.CheckWiring({});
        builder.CheckFields(config);
    });
    return outcome;
}

// A row of kCases: a name for SCOPED_TRACE, a descriptor, and the exact refusal or warnings
// expected from Check under an empty configuration.
struct Case {
    const char* name;
    std::string descriptor;
    std::string refusal;                // the whole message; empty: constructs
    std::vector<std::string> warnings;  // the whole warnings, in order
};

// A case whose check needs the configuration: the settings that switch
// nodes on.
struct ConfiguredCase {
    const char* name;
    std::string descriptor;
    // The values are boost::any, so a case can give a setting as text or as a number, as the
    // switch tests need.
    std::vector<std::pair<std::string, boost::any>> settings;
    std::string refusal;  // empty: constructs
};

// Switches a wt_pass node on.
const std::vector<std::pair<std::string, boost::any>> kPassOn{{"wt_pass.key", std::string("k")},
                                                              {"wt_pass.count", 1}};

// What `check` refuses of a case's descriptor under its settings, after the
// wiring checks that need no configuration pass.
std::string ConfiguredRefusal(const ConfiguredCase& c,
                              const std::function<void(const PipelineBuilder&, const Common::Config&)>& check) {
    Common::Config config;
    // Settings go straight into config.values, with false as the second member, in the same form
    // every test here uses; no option parsing runs.
    for (const auto& [key, value] : c.settings) config.values.insert({key, {value, false}});
    PipelineBuilder builder;
    std::istringstream in(c.descriptor);
    builder.ReadDesc(in);
    // AddOptions runs on the same config before any check, as it does in Check.
    builder.AddOptions(config);
    // Every case must pass CheckWiring, so the text returned below comes from `check` alone and
    // not from a wiring fault.
    EXPECT_EQ(ErrorOf([&] { builder.CheckWiring({}); }), "");
    // The check runs under ErrorOf, so its refusal comes back as text, and an empty string means
    // it was accepted.
    return ErrorOf([&] { check(builder, config); });
}

// What a call handler reads that a source's blocks do not carry, and what
// to link to it instead.
std::string LacksCalls(const std::string& kind, const std::string& origin, const std::string& fields) {
    // LacksCalls("events", kSourceOut, kCallFields) names node 'handler2' reading "fields
    // 'call_result' and 'score'" from blocks of kind 'events'. The node name and the remedy are
    // fixed, so every case that uses it must call its extra handler handler2.
    return "node 'handler2' (module type 'wt_handler') reads " + fields + " of every block it takes on method "
           "'take', and these blocks, of kind '" + kind + "' from " + origin + ", carry none, so every read would "
           "fail there. Link to it an output whose blocks carry what it reads: blocks of kind 'calls', which a node "
           "of module type 'wt_caller' makes.";
}

const std::string kSourceOut = "output 'out' of node 'src' (module type 'wt_source')";
const std::string kCallFields = "fields 'call_result' and 'score'";

// Follows "1D reads" in messages about nodes named for neither strand.
const std::string kNoStrand = "(its name holds neither \"template\" nor \"complement\")";
// The remedy that ends a refusal for a strand node that is given the wrong strand, or a strand
// beside whole reads.
const std::string kOwnStrand = "It takes one strand of each read, its own: link it the complement strand only (or "
                               "whole 1D reads alone), and each other strand to a node named for that strand.";

// The text with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. A `from` that is not found fails the case through
    // EXPECT_NE and leaves the text as it was, so a mistyped link cannot quietly test the plain
    // road instead.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A case with a refusal lists no warnings, because the test loop compares warnings only when the
// descriptor constructs. The "never sent" cases use outputs such as "outs" or "reads" that the
// type does not state, so they construct with a warning instead of being refused.
const std::vector<Case> kCases = {
    {"1D road", Road1D(), "", {}},
    {"2D road", Road2D(), "", {}},
    // Strands: the strand check runs first, so that a call handler named
    // outside the naming rule is reported with its caller.
    {"template caller before a 1D call handler",
     Descriptor({R"("src": "wt_source")", R"("caller_template": "wt_caller")", R"("handler": "wt_handler")"},
                {Link("src", "out", "caller_template"), Link("caller_template", "call_template", "handler")},
                {Callback("handler", "read_template", kCalls[1])}),
     "Link 'call_template' from node 'caller_template' to node 'handler': node 'caller_template' serves the template "
     "strand (its name holds \"template\") and node 'handler' 1D reads " + kNoStrand + ". A caller and the call "
     "handler behind it serve one strand, the one their names say: name both for the same strand.",
     {}},
    // Outputs: a name the type never sends on, or sends on only in a node of
    // another strand, constructs and is warned of: the link carries nothing,
    // so nothing judges what it would carry (a cycle it closes, the strand or
    // kind of its blocks, the summary of a callback on it).
    {"link on an output never sent", Road1D({}, {Link("src", "outs", "caller")}), "",
     {"Link 'outs' from node 'src' to node 'caller': module type 'wt_source' sends only on 'out', 'summary', so the "
      "link carries nothing."}},
    {"cycle closed by a link on an output never sent", Road1D({}, {Link("handler", "reads", "src")}), "",
     {"Link 'reads' from node 'handler' to node 'src': node 'handler' (module type 'wt_handler') serves 1D reads " +
      kNoStrand + " and sends only on 'read', so the link carries nothing."}},
    {"a source's never-sent output into a call handler and its strands",
     Road1D({R"("caller_template": "wt_caller")"},
            {Link("caller_template", "calls", "handler"), Link("src", "outs", "handler")}),
     "",
     {"Link 'calls' from node 'caller_template' to node 'handler': node 'caller_template' (module type 'wt_caller') "
      "serves the template strand (its name holds \"template\") and sends only on 'call_template', so the link "
      "carries nothing.",
      "Link 'outs' from node 'src' to node 'handler': module type 'wt_source' sends only on 'out', 'summary', so the "
      "link carries nothing.",
      "Node 'caller_template' (module type 'wt_caller') gets no reads: no link leads to it and it is not the entry, "
      "so it never runs and reads come back without what it would give."}},
    {"call summary on an output never sent", Road1D({}, {}, {Callback("caller", "calls", kCalls[0])}), "",
     {"Callback 'basecall_1d_callback' on link 'calls' of node 'caller': node 'caller' (module type 'wt_caller') "
      "serves 1D reads " + kNoStrand + " and sends only on 'call', so the callback takes nothing."}},
    {"callback on another strand's output", Road1D({}, {}, {Callback("handler", "read_template", "t")}),
     "",
     {"Callback 't' on link 'read_template' of node 'handler': node 'handler' (module type 'wt_handler') serves 1D "
      "reads " + kNoStrand + " and sends only on 'read', so the callback takes nothing.",
      "Callback 't' on link 'read_template' of node 'handler' gives no summary: its name is not in the summary "
      "table, so what it takes comes back in no record. This output gives 'basecall_template_callback'."}},
    {"link on another strand's output", Road1D({R"("p": "wt_pass")"}, {Link("caller", "call_template", "p")}), "",
     {"Link 'call_template' from node 'caller' to node 'p': node 'caller' (module type 'wt_caller') serves 1D reads " +
      kNoStrand + " and sends only on 'call', so the link carries nothing."}},
    // Methods: only where a link carries something.
    {"method not taken", Road1D({}, {Link("src", "summary", "caller", "takes")}),
     "Link 'summary' from node 'src' to node 'caller': node 'caller' (module type 'wt_caller') takes no method "
     "'takes'; it takes 'take'.",
     {}},
    {"method not taken on an output never sent", Road1D({}, {Link("src", "outs", "caller", "takes")}), "",
     {"Link 'outs' from node 'src' to node 'caller': module type 'wt_source' sends only on 'out', 'summary', so the "
      "link carries nothing."}},
    // A call handler reads what calls carry, also when passed on; blocks
    // without it failed every read there.
    {"a source's blocks into a call handler",
     Road1D({R"("handler2": "wt_handler")"}, {Link("src", "out", "handler2")}),
     "Link 'out' from node 'src' to node 'handler2': " + LacksCalls("events", kSourceOut, kCallFields), {}},
    {"a call handler's reads into another call handler",
     Road1D({R"("handler2": "wt_handler")"}, {Link("handler", "read", "handler2")}),
     "Link 'read' from node 'handler' to node 'handler2': " +
         LacksCalls("called read", "output 'read' of node 'handler' (module type 'wt_handler')", "field 'score'"),
     {}},
    {"a source's blocks passed on into a call handler",
     Road1D({R"("p": "wt_pass")", R"("handler2": "wt_handler")"},
            {Link("src", "out", "p"), Link("p", "out", "handler2")}),
     "Link 'out' from node 'p' to node 'handler2': " + LacksCalls("events", kSourceOut, kCallFields), {}},
    // The walk starts at the entry, whatever a link that carries nothing
    // brings it.
    {"a source's blocks into a call handler, and a link never sent into the entry",
     Road1D({R"("handler2": "wt_handler")"}, {Link("handler", "reads", "src"), Link("src", "out", "handler2")}),
     "Link 'out' from node 'src' to node 'handler2': " + LacksCalls("events", kSourceOut, kCallFields), {}},
    // Strands an input takes.
    {"a 2D call into another 2D caller",
     Road2D({R"("twod2": "wt_joiner")"}, {Link("twod", "joined", "twod2"), Link("split", "notify", "twod2", "confirm")}),
     "Link 'joined' from node 'twod' to node 'twod2': node 'twod2' (module type 'wt_joiner') takes only blocks of "
     "the template strand and the complement strand on method 'take', and this link brings 2D calls, so every read "
     "would fail there.",
     {}},
    // A node that serves a strand takes one strand of each read: its own
    // where it serves the template or the complement, any one where it
    // serves whole reads.
    {"whole reads beside the complement into the complement's caller",
     Road2D({}, {Link("src", "out", "caller_complement")}),
     "Link 'complement' from node 'split' to node 'caller_complement' brings the complement strand and link 'out' "
     "from node 'src' to node 'caller_complement' 1D reads: node 'caller_complement' (module type 'wt_caller') "
     "serves the complement strand (its name holds \"complement\") and joins the blocks of each read it takes into "
     "one call, so each read's complement strand and whole (1D) read would be joined into one call. " + kOwnStrand,
     {}},
    {"the template strand instead of the complement into the complement's caller",
     Replaced(Road2D(), Link("split", "complement", "caller_complement"),
              Link("split", "template", "caller_complement")),
     "Link 'template' from node 'split' to node 'caller_complement' brings the template strand: node "
     "'caller_complement' (module type 'wt_caller') serves the complement strand (its name holds \"complement\") and "
     "joins the blocks of each read it takes into one call, so each read's template strand would be called as its "
     "complement strand. " + kOwnStrand,
     {}},
    {"whole reads into the complement's caller", Road1D({R"("caller_complement": "wt_caller")"},
                                                        {Link("src", "out", "caller_complement")}),
     "",
     {}},
    {"both strands into a 1D caller",
     Road2D({R"("caller": "wt_caller")"}, {Link("split", "template", "caller"), Link("split", "complement", "caller")}),
     "Link 'template' from node 'split' to node 'caller' brings the template strand and link 'complement' from node "
     "'split' to node 'caller' the complement strand: node 'caller' (module type 'wt_caller') serves 1D reads " +
         kNoStrand + " and joins the blocks of each read it takes into one call, so each read's template strand and "
         "complement strand would be joined into one call. It takes one strand of each read: link it whole 1D reads "
         "or one strand only, and each other strand to a node of its own named for that strand (\"template\" or "
         "\"complement\").",
     {}},
    {"one strand into a 1D caller", Road2D({R"("caller": "wt_caller")"}, {Link("split", "template", "caller")}), "",
     {}},
    // The entry at an input that takes notices only: no read comes back.
    {"the entry at the 2D caller's notices",
     Replaced(Road2D(), R"("entry": {"node": "src", "method": "take"})",
              R"("entry": {"node": "twod", "method": "confirm"})"),
     "Entry: node 'twod' (module type 'wt_joiner') takes notices only on method 'confirm', of the reads whose blocks "
     "it takes on method 'take': it notes a read there and sends nothing on, so no read passed in would come back. "
     "Enter the reads at a node of module type 'wt_pairs', 'wt_slicer' or 'wt_source', which reads what a read "
     "passed in carries.",
     {}},
    // A 2D caller that never gets a strand it joins, or whose notices of a
    // read come only after the read's blocks, never calls.
    {"the complement's reads on the 2D caller's notices",
     Replaced(Road2D(), Link("handler_complement", "read_complement", "twod"),
              Link("handler_complement", "read_complement", "twod", "confirm")),
     "",
     {"Node 'twod' (module type 'wt_joiner') joins the template strand and the complement strand of each read on "
      "method 'take', and no link brings it the complement strand there (link 'read_complement' from node "
      "'handler_complement' to node 'twod' brings the complement strand to method 'confirm' instead), so it never "
      "joins them: every read comes back without what it sends on 'joined'."}},
    {"the template's events on the 2D caller's notices, after its caller",
     Replaced(Road2D(), Link("split", "notify", "twod", "confirm"), Link("split", "template", "twod", "confirm")), "",
     {"Node 'twod' (module type 'wt_joiner') takes notices of a read on method 'confirm', and no link of an output "
      "'notify' brings it any: link 'template' from node 'split' to node 'twod' comes after link 'template' from node "
      "'split' to node 'caller_template' on that output, which takes each block on to method 'take' first. Each block "
      "of a read reaches it there before the read's notice, so it never joins a read: every read comes back without "
      "what it sends on 'joined'. Link 'notify' to method 'confirm' instead."}},
    {"the template's reads on the 2D caller's notices, before the 2D caller's strands",
     Replaced(Replaced(Road2D(), ", " + Link("split", "notify", "twod", "confirm"), ""),
              Link("handler_template", "read_template", "twod"),
              Link("handler_template", "read_template", "twod", "confirm") + ", " +
                  Link("handler_template", "read_template", "twod")),
     "", {}},
    // The self-test's summaries copy fields that reads as passed in may
    // carry.
    {"a self-test summary on calls", Road1D({}, {}, {Callback("caller", "call", "module2_output")}),
     "Callback 'module2_output' on link 'call' of node 'caller': summary 'module2_output' is the conversion "
     "self-test's, which copies fields 'final_string' and 'final_value' of each read's blocks, and these blocks, of "
     "kind 'calls' from output 'call' of node 'caller' (module type 'wt_caller'), carry none, so every read would "
     "fail at the harvest. Give the callback a name outside the summary table to take its blocks without a summary.",
     {}},
    {"a self-test summary on a pair's strands",
     Descriptor({R"("src": "wt_pairs")"}, {}, {Callback("src", "template", "module1_summary")}), "", {}},
    {"the complement's summary name on the template's call handler",
     Road2D({}, {}, {}, "basecall_complement_callback"), "",
     {"Callback 'basecall_complement_callback' on link 'read_template' of node 'handler_template': summary "
      "'basecall_complement_callback' is of the complement strand, and node 'handler_template' serves the template "
      "strand (its name holds \"template\"). Name the callback for the strand of its blocks."}},
    {"a template summary on a pass-on node behind both strands",
     Road2D({R"("p": "wt_pass")"},
            {Link("handler_template", "read_template", "p"), Link("handler_complement", "read_complement", "p")},
            {Callback("p", "summary", "aligner_summary_template")}),
     "",
     {"Callback 'aligner_summary_template' on link 'summary' of node 'p': summary 'aligner_summary_template' is of "
      "the template strand, and the blocks on this output are of the template strand and the complement strand. Name "
      "the callback for the strand of its blocks. It takes one block per read: a read that sends blocks of two "
      "strands here fails at the harvest."}},
    // Inputs needed together.
    {"a 2D caller without its confirmation",
     Descriptor({R"("src": "wt_source")", R"("split": "wt_splitter")", R"("twod": "wt_joiner")"},
                {Link("src", "out", "split"), Link("split", "template", "twod")}, {}),
     "Node 'twod' (module type 'wt_joiner') takes reads, but no link feeds its method 'confirm', so every read with "
     "a complement would fail: add a link named 'notify' from node 'split' to method 'confirm' of node 'twod'.",
     {}},
};

TEST(WiringChecks, RefuseWarnOrConstructAsTheModuleTypesState) {
    for (const Case& c : kCases) {
        // All rows run in one test, so SCOPED_TRACE tags each failure with its case name.
        SCOPED_TRACE(c.name);
        // A fresh, empty Config for each case, so no setting switches a node on and each outcome
        // depends on the descriptor alone.
        Common::Config config;
        const Outcome outcome = Check(c.descriptor, config);
        EXPECT_EQ(outcome.refusal, c.refusal);
        // Warnings are compared only for cases that construct, because a refusal can end Check
        // before CheckWiring returns them.
        if (c.refusal.empty()) {
            EXPECT_EQ(outcome.warnings, c.warnings);
        }
    }
}

// A summary output linked to an input that reads the read's data in the
// blocks it takes, alone or beside the read's blocks: the node fails every
// read the summary reports on. Not where it never reads them: switched off
// and passing blocks on, taking notices only, or where none come (an unfed
// source).
TEST(WiringChecks, ASummaryLinkIsRefusedWhereTheReadsDataIsRead) {
    // Every case refused here gets the same text with its source, node and type filled in. The
    // "given twice" case adds the duplicate-node warning after it.
    const auto refusal = [](const std::string& source, const std::string& node, const std::string& type) {
        return "Link 'summary' from node '" + source + "' to node '" + node + "' brings summary blocks to node '" +
               node + "' (module type '" + type + "'), which reads the read's data in every block it takes: a summary "
               "block reports on a read and holds none of its data, so every read it reports on would fail there "
               "(\"Field 'flags' not found\"). Take summaries with a callback, not a link.";
    };
    // The wt_pass rows differ only by kPassOn: switched off, the node passes blocks on unread and
    // the summary link is allowed. wt_slicer is refused either way, since even switched off it
    // reads channel and flags. A summary into the joiner's "confirm" is allowed, and so is one
    // from src2, which nothing feeds.
    const ConfiguredCase cases[] = {
        {"into a caller", Road1D({R"("x": "wt_caller")"}, {Link("src", "summary", "x")}), {},
         refusal("src", "x", "wt_caller")},
        {"into a call handler", Road1D({R"("x": "wt_handler")"}, {Link("src", "summary", "x")}), {},
         refusal("src", "x", "wt_handler")},
        {"beside the read's blocks into a caller", Road1D({}, {Link("src", "summary", "caller")}), {},
         refusal("src", "caller", "wt_caller")},
        {"into a pass-on node switched on", Road1D({R"("p": "wt_pass")"}, {Link("src", "summary", "p")}), kPassOn,
         refusal("src", "p", "wt_pass")},
        {"beside the read's blocks into a pass-on node switched on",
         Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p"), Link("src", "summary", "p")}), kPassOn,
         refusal("src", "p", "wt_pass")},
        {"into a pass-on node switched off", Road1D({R"("p": "wt_pass")"}, {Link("src", "summary", "p")}), {}, ""},
        {"beside the read's blocks into a pass-on node switched off",
         Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p"), Link("src", "summary", "p")}), {}, ""},
        {"into a read slicer switched off", Road1D({R"("s": "wt_slicer")"}, {Link("src", "summary", "s")}), {},
         refusal("src", "s", "wt_slicer")},
        {"into a read slicer switched on", Road1D({R"("s": "wt_slicer")"}, {Link("src", "summary", "s")}),
         {{"wt_slicer.length", 4000}}, refusal("src", "s", "wt_slicer")},
        {"into an input that takes notices", Road1D({R"("j": "wt_joiner")"}, {Link("src", "summary", "j", "confirm")}),
         {}, ""},
        {"from a node nothing feeds",
         Road1D({R"("src2": "wt_source")", R"("x": "wt_caller")"}, {Link("src2", "summary", "x")}), {}, ""},
        {"into a node given twice",
         Road1D({R"("x": "wt_source")", R"("x": "wt_caller")"}, {Link("src", "summary", "x")}), {},
         refusal("src", "x", "wt_caller") + " Node 'x' is given twice in 'nodes', as module type 'wt_source' and then "
                                            "'wt_caller': it is one node, of the last type 'wt_caller', and every link, "
                                            "callback and entry naming it goes to that node."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a throw from CheckSummaryLinks counts; ConfiguredRefusal turns it into the compared
        // text.
        EXPECT_EQ(ConfiguredRefusal(c, [](const PipelineBuilder& builder, const Common::Config& config) {
                      builder.CheckSummaryLinks(config);
                  }),
                  c.refusal);
    }
}

// Each input gets blocks that carry the fields its type states it reads, as
// the node is switched on or off, also when passed on or carried through a
// read slicer; and the blocks of one output reach one input by one path.
TEST(WiringChecks, EveryInputGetsTheFieldsItReads) {
    // Rows given kPassOn or wt_slicer.length test what a switched-on node reads. In the
    // side-by-side rows, src's "out" reaches the last node by two routes through nodes that pass
    // or carry blocks on, so each block would arrive twice. "one output to two nodes" links "out"
    // to caller and to s1, two different inputs, and is allowed.
    const ConfiguredCase cases[] = {
        {"calls into a pass-on node switched off", Road1D({R"("p": "wt_pass")"}, {Link("caller", "call", "p")}), {},
         ""},
        {"calls into a pass-on node switched on", Road1D({R"("p": "wt_pass")"}, {Link("caller", "call", "p")}),
         kPassOn,
         "Link 'call' from node 'caller' to node 'p': node 'p' (module type 'wt_pass') reads field 'sequence' of "
         "every block it takes on method 'take' while switched on (by 'wt_pass.count', 'wt_pass.key'), and these "
         "blocks, of kind 'calls' from output 'call' of node 'caller' (module type 'wt_caller'), carry none, so every "
         "read would fail there. Link to it an output whose blocks carry what it reads: blocks of kind 'called read' "
         "or '2D call', which a node of module type 'call_handler', 'wt_handler' or 'wt_joiner' makes."},
        {"a call handler's reads into a pass-on node switched on",
         Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p")}), kPassOn, ""},
        {"a notice into a read slicer switched off", Road2D({R"("s": "wt_slicer")"}, {Link("split", "notify", "s")}),
         {},
         "Link 'notify' from node 'split' to node 's': node 's' (module type 'wt_slicer') reads field 'flags' of "
         "every block it takes on method 'take' while switched off (without 'wt_slicer.length'), and these blocks, "
         "of kind '2D notice' from output 'notify' of node 'split' (module type 'wt_splitter'), carry none, so every "
         "read would fail there. Link to it an output whose blocks carry what it reads: blocks of any kind but '2D "
         "notice' or 'summary'."},
        {"events into a read slicer switched on", Road1D({R"("s": "wt_slicer")"}, {Link("src", "out", "s")}),
         {{"wt_slicer.length", 4000}},
         "Link 'out' from node 'src' to node 's': node 's' (module type 'wt_slicer') reads fields 'start_time' and "
         "'raw' of every block it takes on method 'take' while switched on (by 'wt_slicer.length'), and these blocks, "
         "of kind 'events' from output 'out' of node 'src' (module type 'wt_source'), carry none, so every read would "
         "fail there. Link to it an output whose blocks carry what it reads: blocks of kind 'read', which the entry "
         "brings (reads as passed in)."},
        {"calls carried through a read slicer into a call handler",
         Road1D({R"("s": "wt_slicer")", R"("c2": "wt_caller")", R"("handler2": "wt_handler")"},
                {Link("src", "out", "c2"), Link("c2", "call", "s"), Link("s", "out", "handler2")}),
         {}, ""},
        {"a source's blocks carried through a read slicer into a call handler",
         Road1D({R"("s": "wt_slicer")", R"("handler2": "wt_handler")"},
                {Link("src", "out", "s"), Link("s", "out", "handler2")}),
         {}, "Link 'out' from node 's' to node 'handler2': " + LacksCalls("events", kSourceOut, kCallFields)},
        {"the splitter's notice into the 2D caller's confirmation", Road2D(), {}, ""},
        {"a call handler's reads into the 2D caller's confirmation",
         Road2D({}, {Link("handler_template", "read_template", "twod", "confirm")}), {}, ""},
        {"the source's summary into the 2D caller's confirmation",
         Road2D({}, {Link("src", "summary", "twod", "confirm")}), {},
         "Link 'summary' from node 'src' to node 'twod': node 'twod' (module type 'wt_joiner') takes notices of a "
         "read's blocks still to come on method 'confirm', and summary blocks, from output 'summary' of node 'src' "
         "(module type 'wt_source'), come after the blocks they report on, so every read with a complement would "
         "fail. Link 'notify' to it instead."},
        {"a pair's strands into the 2D caller, which read fields the read gives",
         Descriptor({R"("src": "wt_pairs")", R"("twod": "wt_joiner")"},
                    {Link("src", "template", "twod"), Link("src", "complement", "twod"),
                     Link("src", "notify", "twod", "confirm")},
                    {}),
         {}, ""},
        {"a pair's strands into a call handler", Descriptor({R"("src": "wt_pairs")", R"("h": "wt_handler")"},
                                                            {Link("src", "template", "h")}, {}),
         {},
         "Link 'template' from node 'src' to node 'h': node 'h' (module type 'wt_handler') reads field 'call_result' "
         "of every block it takes on method 'take', and these blocks, of kind 'pair strand' from output 'template' of "
         "node 'src' (module type 'wt_pairs'), carry none, so every read would fail there. Link to it an output whose "
         "blocks carry what it reads: blocks of kind 'calls', which a node of module type 'wt_caller' makes."},
        {"the entry at a call handler", Descriptor({R"("src": "wt_handler")"}, {}, {}), {},
         "Entry: node 'src' (module type 'wt_handler') reads field 'call_result' of every block it takes on method "
         "'take', and these blocks, of kind 'read' from the entry's reads as passed in, carry none, so every read "
         "would fail there. Enter the reads at a node of module type 'wt_pairs', 'wt_slicer' or 'wt_source', which "
         "reads what a read passed in carries."},
        {"the entry at a pass-on node switched off", Descriptor({R"("src": "wt_pass")"}, {}, {}), {},
         "Entry: node 'src' (module type 'wt_pass') reads field 'message' of every block it takes on method 'take' "
         "while switched off (without 'wt_pass.count', 'wt_pass.key'), and these blocks, of kind 'read' from the "
         "entry's reads as passed in, carry none, so every read would fail there. Enter the reads at a node of module "
         "type 'wt_pairs', 'wt_slicer' or 'wt_source', which reads what a read passed in carries."},
        {"two read slicers side by side",
         Road1D({R"("s1": "wt_slicer")", R"("s2": "wt_slicer")", R"("s3": "wt_slicer")"},
                {Link("src", "out", "s1"), Link("src", "out", "s2"), Link("s1", "out", "s3"),
                 Link("s2", "out", "s3")}),
         {},
         "The blocks of output 'out' of node 'src' (module type 'wt_source') reach method 'take' of node 's3' "
         "(module type 'wt_slicer') by 2 paths (Link 'out' from node 's1' to node 's3' and link 'out' from node 's2' "
         "to node 's3'), so each of them would arrive there 2 times, and each read be taken as often. Keep one "
         "path."},
        {"two pass-on nodes side by side",
         Road1D({R"("p1": "wt_pass")", R"("p2": "wt_pass")", R"("s": "wt_slicer")"},
                {Link("src", "out", "p1"), Link("src", "out", "p2"), Link("p1", "out", "s"), Link("p2", "out", "s")}),
         {},
         "The blocks of output 'out' of node 'src' (module type 'wt_source') reach method 'take' of node 's' (module "
         "type 'wt_slicer') by 2 paths (Link 'out' from node 'p1' to node 's' and link 'out' from node 'p2' to node "
         "'s'), so each of them would arrive there 2 times, and each read be taken as often. Keep one path."},
        {"one output to two nodes", Road1D({R"("s1": "wt_slicer")"}, {Link("src", "out", "s1")}), {}, ""},
    };
    // Only the refusal is compared; the field list that CheckFields returns is tested in the next
    // test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfiguredRefusal(c, [](const PipelineBuilder& builder, const Common::Config& config) {
                      builder.CheckFields(config);
                  }),
                  c.refusal);
    }
}

// The fields of a read passed in that the steps read: those the entry's
// input reads beyond what every read carries, those read through a read
// slicer's slices, and a pair's strand fields where a step reads the strand
// field they replace (whatever its type, but for the channel and events a
// strand keeps); through links that carry something only.
TEST(WiringChecks, TheReadFieldsReadAreThoseReachingAnInputThatReadsThem) {
    using Fields = std::vector<std::string>;
    // Links only the template strand and "notify", so the expected fields name template_ fields
    // and none of the complement's.
    const std::string pairsInto2D =
        Descriptor({R"("src": "wt_pairs")", R"("twod": "wt_joiner")"},
                   {Link("src", "template", "twod"), Link("src", "notify", "twod", "confirm")}, {});
    // The joiner reads flags, model_state and stay_prob, and a pair's template strand gives them
    // as template_flags, template_model_state and template_stay_prob. Channel, which the strand
    // keeps, is not listed. label and template_states are what wt_pairs itself reads. Likewise the
    // complement into a caller gives complement_flags but not events.
    const struct {
        const char* name;
        std::string descriptor;
        std::vector<std::pair<std::string, boost::any>> settings;
        // The 1D road's {"raw"} leaves out channel and flags, which every read carries. A
        // switched-off slicer at the entry reads only those two, so it gives an empty list.
        Fields fields;
    } cases[] = {
        {"a 1D road", Road1D(), {}, {"raw"}},
        {"a read slicer switched on before the source",
         Descriptor({R"("src": "wt_slicer")", R"("s": "wt_source")"}, {Link("src", "out", "s")}, {}),
         {{"wt_slicer.length", 4000}},
         {"raw"}},
        {"a read slicer switched off at the entry", Descriptor({R"("src": "wt_slicer")"}, {}, {}), {}, {}},
        {"a pair's template into the 2D caller", pairsInto2D, {},
         {"label", "template_flags", "template_model_state", "template_states", "template_stay_prob"}},
        {"a pair's strands into callers", Descriptor({R"("src": "wt_pairs")", R"("c": "wt_caller")"},
                                                    {Link("src", "complement", "c")}, {}),
         {},
         {"complement_flags", "label", "template_states"}},
        {"a pair's strands on a link that carries nothing",
         Descriptor({R"("src": "wt_pairs")", R"("twod": "wt_joiner")"},
                    {Link("src", "templates", "twod"), Link("src", "notify", "twod", "confirm")}, {}),
         {},
         {"label", "template_states"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Common::Config config;
        // The settings go in the same form as in ConfiguredRefusal, but here CheckWiring is not
        // required to pass first.
        for (const auto& [key, value] : c.settings) config.values.insert({key, {value, false}});
        PipelineBuilder builder;
        std::istringstream in(c.descriptor);
        builder.ReadDesc(in);
        builder.AddOptions(config);
        // Nothing here runs under ErrorOf, so a refusal from CheckFields would fail the test as an
        // exception instead of yielding a list.
        Fields fields = builder.CheckFields(config);
        // Sorted, because the comparison is of which fields are read, not the order CheckFields
        // gives them in.
        std::sort(fields.begin(), fields.end());
        EXPECT_EQ(fields, c.fields);
    }
}

// A node that passes reads through because a setting that would switch it
// on is not given is named with the settings that would; one given empty, 0
// or false is switched off as meant. A type's own setting warnings come once
// however many nodes it has.
TEST(WiringChecks, SettingWarningsNameWhatSwitchesANodeOn) {
    // Two wt_pass nodes, p and q, behind the handler: p's summary is taken by a callback and q's
    // "read" by a callback named "other". One builder serves every case, since SettingWarnings
    // takes the configuration as an argument.
    const std::string road = Road1D({R"("p": "wt_pass")", R"("q": "wt_pass")"},
                                    {Link("handler", "read", "p"), Link("handler", "read", "q")},
                                    {Callback("p", "summary", "barcode_summary"), Callback("q", "read", "other")});
    PipelineBuilder builder;
    std::istringstream in(road);
    builder.ReadDesc(in);
    // The shared head of each switched-off warning; the case's `why` completes it by naming the
    // settings that are missing.
    const std::string off = "(module type 'wt_pass') passes every read through untouched: it works only with "
                            "wt_pass.key and wt_pass.count set (to a text that is not empty or a number above 0), and ";
    // A count of 2.5 counts as above 0, so only key is missing. A count of -1L, 0.0f or false, or
    // an empty key, is taken as switched off as written and draws no warning. `unknown` feeds
    // Config::unknownOptions to test the hint for a misspelt setting.
    struct {
        std::vector<std::pair<std::string, boost::any>> values;
        std::vector<std::string> unknown;
        std::string why;  // empty: no warning
    } cases[] = {
        {{}, {}, "wt_pass.key is not set and wt_pass.count is not set."},
        {{{"wt_pass.count", 1}},
         {"pipeline.key", "wt_pas.key"},
         "wt_pass.key is not set. The configuration gives 'wt_pas.key', which no module type takes: did you mean "
         "[wt_pass] for [wt_pas]?"},
        {{{"wt_pass.count", 2.5}}, {}, "wt_pass.key is not set."},
        {{{"wt_pass.key", std::string("x")}, {"wt_pass.count", 1}}, {}, ""},
        // Switched off as written, also with the other setting absent.
        {{{"wt_pass.key", std::string("")}, {"wt_pass.count", 3}}, {}, ""},
        {{{"wt_pass.key", std::string("x")}, {"wt_pass.count", 0}}, {}, ""},
        {{{"wt_pass.key", std::string("")}}, {}, ""},
        {{{"wt_pass.count", 0}}, {}, ""},
        {{{"wt_pass.count", 0.0}}, {}, ""},
        {{{"wt_pass.count", 0.0f}}, {}, ""},
        {{{"wt_pass.count", -1L}}, {}, ""},
        {{{"wt_pass.count", false}}, {}, ""},
    };
    for (const auto& c : cases) {
        // Several rows have an empty `why`, so the row's index from the array start tells them
        // apart.
        SCOPED_TRACE(c.why + " " + std::to_string(&c - cases));
        Common::Config config;
        for (const auto& [key, value] : c.values) config.values.insert({key, {value, false}});
        // Only 'wt_pas.key' draws a suggestion in the expected text; 'pipeline.key' draws none.
        config.unknownOptions = c.unknown;
        std::vector<std::string> expected{"wt_pass warns of its own settings."};
        if (!c.why.empty()) {
            // p's warning comes before q's, with the same text.
            expected.push_back("Node 'p' " + off + c.why);
            expected.push_back("Node 'q' " + off + c.why);
        }
        EXPECT_EQ(builder.SettingWarnings(config), expected);
    }
    // A switch of a type that says neither "on" nor "off" is a fault of the
    // module type's statements.
    Common::Config config;
    // Reuses the builder from the rows above, so this value's type is the only change from a valid
    // count.
    config.values.insert({"wt_pass.count", {boost::any(std::vector<int>{1}), false}});
    EXPECT_THROW(builder.SettingWarnings(config), std::logic_error);
}

// A node switched on that passes blocks on, none of whose own outputs is
// taken, is warned of for each name it gets blocks under and passes them on
// to nothing.
TEST(WiringChecks, ANodeSwitchedOnWhoseWorkNothingTakesIsWarnedOf) {
    // The plural follows the names: "'out', 'read'" gives "neither outputs 'out', 'read', on
    // which…", while "'read'" gives "neither output 'read', on which…".
    const auto lost = [](const std::string& node, const std::string& names) {
        return "Node '" + node + "' (module type 'wt_pass') takes the blocks of every read on " + names +
               ", but neither output" + (names.find(',') != std::string::npos ? "s " : " ") + names +
               ", on which it passes them on, nor 'summary' has a link or callback, so what it does for each read "
               "reaches nothing and every read comes back without it. Link 'summary' to a callback or " + names +
               " to a node after it.";
    };
    // In "the blocks passed on", p's "read" is linked to h2 on method "x" and no warning comes. In
    // "two names, one passed on", the callback covers "out", so only "read" is warned of. At the
    // entry, the name is the entry's method "take".
    const struct {
        const char* name;
        std::string descriptor;
        std::vector<std::string> warnings;
    } cases[] = {
        {"nothing out", Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p")}), {lost("p", "'read'")}},
        {"its summary taken", Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p")},
                                     {Callback("p", "summary", "barcode_summary")}),
         {}},
        {"the blocks passed on", Road1D({R"("p": "wt_pass")", R"("h2": "wt_handler")"},
                                        {Link("handler", "read", "p"), Link("p", "read", "h2", "x")}),
         {}},
        {"two names, one passed on",
         Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p"), Link("src", "out", "p")},
                {Callback("p", "out", "other")}),
         {lost("p", "'read'")}},
        {"two names, neither passed on",
         Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p"), Link("src", "out", "p")}),
         {lost("p", "'out', 'read'")}},
        {"at the entry", Descriptor({R"("src": "wt_pass")"}, {}, {}), {lost("src", "'take'")}},
        // A link that carries nothing brings it nothing to pass on.
        {"only a link that carries nothing", Road1D({R"("p": "wt_pass")"}, {Link("caller", "call_template", "p")}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder for each case, unlike the previous test, because each case has its own
        // descriptor.
        PipelineBuilder builder;
        std::istringstream in(c.descriptor);
        builder.ReadDesc(in);
        Common::Config config;
        // kPassOn switches every wt_pass node on, so any warning beyond the type's own line is one
        // of work that nothing takes.
        for (const auto& [key, value] : kPassOn) config.values.insert({key, {value, false}});
        std::vector<std::string> expected{"wt_pass warns of its own settings."};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(builder.SettingWarnings(config), expected);
        // Switched off, it passes reads through untouched, as warned of otherwise.
        const auto off = builder.SettingWarnings(Common::Config());
        EXPECT_TRUE(std::none_of(off.begin(), off.end(), [](const std::string& warning) {
            return warning.find("reaches nothing") != std::string::npos;
        }));
    }
}

}  // namespace
