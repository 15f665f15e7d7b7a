// The descriptor checks against what module types state where they register:
// small types that state what the pipeline's callers, call handlers,
// splitter, 2D caller, read slicer and pass-on modules state, wired in tables
// of descriptors that are refused, construct with warnings, or construct as
// they are.

#include <gtest/gtest.h>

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

class Stub : public Framework::ModuleBase {
public:
    explicit Stub(Framework::DataBlock&) {}
    static void AddOptions(Common::Config&) {}
    void Invoke(const std::string&, Framework::DataBlock&) override {}
};

std::vector<std::string> OwnWarnings(const Common::Config&) { return {"wt_pass warns of its own settings."}; }

const std::vector<std::string> kCalls{"basecall_1d_callback", "basecall_template_callback",
                                      "basecall_complement_callback"};

// A data trimmer, a caller, a call handler, a hairpin splitter, a 2D caller,
// a barcode detector or aligner and a read slicer, as they state themselves.
const Framework::ModuleBase::RegisterModule<Stub> source(
    "wt_source",
    ModuleInterface().Takes({"take"}).Sends("out").Sends("summary", {"data_trimmer_summary"}).Joins().Makes("samples"));
const Framework::ModuleBase::RegisterModule<Stub> caller(
    "wt_caller",
    ModuleInterface()
        .Takes({"take"})
        .SendsNodeStrand({"call"}, {"call_template"}, {"call_complement"})
        .Joins()
        .Makes("calls"));
const Framework::ModuleBase::RegisterModule<Stub> handler(
    "wt_handler", ModuleInterface()
                      .SendsNodeStrand({"read", {kCalls[0]}}, {"read_template", {kCalls[1]}},
                                       {"read_complement", {kCalls[2]}})
                      .Joins()
                      .Makes("handled")
                      .TakesOnly({"calls"}));
const Framework::ModuleBase::RegisterModule<Stub> splitter(
    "wt_splitter", ModuleInterface()
                       .Takes({"take"})
                       .SendsStrand("template", Framework::TEMPLATE)
                       .SendsStrand("complement", Framework::COMPLEMENT)
                       .Sends("notify")
                       .Joins()
                       .Makes("events", {"template", "complement"})
                       .Makes("notice", {"notify"}));
const Framework::ModuleBase::RegisterModule<Stub> joiner(
    "wt_joiner", ModuleInterface()
                     .Takes({"take", "confirm"})
                     .SendsStrand("joined", Framework::TWO_D, {"basecall_2d_callback"})
                     .Joins({"take"})
                     .Needs("confirm", "notify", "every read with a complement would fail")
                     .TakesOnly({"notice"}, {"confirm"}));
const Framework::ModuleBase::RegisterModule<Stub> pass(
    "wt_pass", ModuleInterface()
                   .PassesOn()
                   .Sends("summary", {"barcode_summary", "aligner_summary_1d", "aligner_summary_template"})
                   .Joins()
                   .TakesOnly({"handled"})
                   .SwitchedOnBy({"key", "count"})
                   .Warns(&OwnWarnings));
const Framework::ModuleBase::RegisterModule<Stub> slicer(
    "wt_slicer", ModuleInterface()
                     .Takes({"take"})
                     .Sends("out")
                     .CarriesTaken({"out"})
                     .TakesOnly({"samples"})
                     .SwitchedOnBy({"length"})
                     .SwitchedOffTakes({"samples", "calls", "handled"}));

std::string Link(const std::string& source, const std::string& name, const std::string& destination,
                 const std::string& method = "take") {
    return R"({"name": ")" + name + R"(", "source": ")" + source + R"(", "destination": ")" + destination +
           R"(", "method": ")" + method + R"("})";
}

std::string Callback(const std::string& source, const std::string& name, const std::string& callbackName) {
    return R"({"link_name": ")" + name + R"(", "source": ")" + source + R"(", "callback_name": ")" + callbackName +
           R"("})";
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A descriptor entered at node "src"; nodes as "name": "type" pairs.
std::string Descriptor(const std::vector<std::string>& nodes, const std::vector<std::string>& links,
                       const std::vector<std::string>& callbacks) {
    return R"({"nodes": {)" + Joined(nodes) + R"(}, "entry": {"node": "src", "method": "take"}, "links": [)" +
           Joined(links) + R"(], "callbacks": [)" + Joined(callbacks) + "]}";
}

// A 1D road: source, caller, call handler; with `more` nodes, links and
// callbacks added.
std::string Road1D(std::vector<std::string> nodes = {}, std::vector<std::string> links = {},
                   std::vector<std::string> callbacks = {}) {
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
    nodes.insert(nodes.begin(), {R"("src": "wt_source")", R"("split": "wt_splitter")",
                                 R"("caller_template": "wt_caller")", R"("caller_complement": "wt_caller")",
                                 R"("handler_template": "wt_handler")", R"("handler_complement": "wt_handler")",
                                 R"("twod": "wt_joiner")"});
    links.insert(links.begin(), {Link("src", "out", "split"), Link("split", "template", "caller_template"),
                                 Link("split", "complement", "caller_complement"),
                                 Link("caller_template", "call_template", "handler_template"),
                                 Link("caller_complement", "call_complement", "handler_complement"),
                                 Link("handler_template", "read_template", "twod"),
                                 Link("handler_complement", "read_complement", "twod"),
                                 Link("split", "notify", "twod", "confirm")});
    callbacks.insert(callbacks.begin(), {Callback("handler_template", "read_template", templateCallback),
                                         Callback("twod", "joined", "basecall_2d_callback")});
    return Descriptor(nodes, links, callbacks);
}

struct Outcome {
    std::string refusal;  // empty: constructs
    std::vector<std::string> warnings;
};

Outcome Check(const std::string& text, Common::Config& config) {
    PipelineBuilder builder;
    std::istringstream in(text);
    builder.ReadDesc(in);
    Outcome outcome;
    outcome.refusal = ErrorOf([&] {
        builder.AddOptions(config);
        outcome.warnings = builder.CheckWiring({});
        builder.CheckKinds(config);
    });
    return outcome;
}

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
    for (const auto& [key, value] : c.settings) config.values.insert({key, {value, false}});
    PipelineBuilder builder;
    std::istringstream in(c.descriptor);
    builder.ReadDesc(in);
    builder.AddOptions(config);
    EXPECT_EQ(ErrorOf([&] { builder.CheckWiring({}); }), "");
    return ErrorOf([&] { check(builder, config); });
}

const std::string kTakesOnlyCalls =
    "node 'handler2' (module type 'wt_handler') takes only blocks of kind 'calls' on method 'take', which a node of "
    "module type 'wt_caller' makes, and these blocks are of kind ";

const std::string kNoStrand = "(its name holds neither \"template\" nor \"complement\")";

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
    // Methods.
    {"method not taken", Road1D({}, {Link("src", "summary", "caller", "takes")}),
     "Link 'summary' from node 'src' to node 'caller': node 'caller' (module type 'wt_caller') takes no method "
     "'takes'; it takes 'take'.",
     {}},
    // A call handler takes only calls, also when passed on; blocks of any
    // other kind failed every read there.
    {"a source's blocks into a call handler",
     Road1D({R"("handler2": "wt_handler")"}, {Link("src", "out", "handler2")}),
     "Link 'out' from node 'src' to node 'handler2': " + kTakesOnlyCalls + "'samples', from output 'out' of node "
     "'src' (module type 'wt_source'), so every read would fail there. Link to it an output that sends blocks of "
     "kind 'calls'.",
     {}},
    {"a call handler's reads into another call handler",
     Road1D({R"("handler2": "wt_handler")"}, {Link("handler", "read", "handler2")}),
     "Link 'read' from node 'handler' to node 'handler2': " + kTakesOnlyCalls + "'handled', from output 'read' of "
     "node 'handler' (module type 'wt_handler'), so every read would fail there. Link to it an output that sends "
     "blocks of kind 'calls'.",
     {}},
    {"a source's blocks passed on into a call handler",
     Road1D({R"("p": "wt_pass")", R"("handler2": "wt_handler")"},
            {Link("src", "out", "p"), Link("p", "out", "handler2")}),
     "Link 'out' from node 'p' to node 'handler2': " + kTakesOnlyCalls + "'samples', from output 'out' of node "
     "'src' (module type 'wt_source'), so every read would fail there. Link to it an output that sends blocks of "
     "kind 'calls'.",
     {}},
    {"calls passed on into a call handler",
     Road1D({R"("p": "wt_pass")", R"("caller2": "wt_caller")", R"("handler2": "wt_handler")"},
            {Link("src", "out", "caller2"), Link("caller2", "call", "p"), Link("p", "call", "handler2")}),
     "", {}},
    {"blocks from a node nothing feeds into a call handler",
     Road1D({R"("src2": "wt_source")", R"("handler2": "wt_handler")"}, {Link("src2", "out", "handler2")}), "",
     {"Node 'src2' (module type 'wt_source') gets no reads: no link leads to it and it is not the entry, so it "
      "never runs and reads come back without what it would give."}},
    // Inputs that join a read's blocks.
    {"two callers into one call handler",
     Road1D({R"("caller2": "wt_caller")"}, {Link("src", "out", "caller2"), Link("caller2", "call", "handler")}),
     "Link 'call' from node 'caller' to node 'handler' and link 'call' from node 'caller2' to node 'handler' both "
     "bring 1D reads to node 'handler' (module type 'wt_handler'), which joins the blocks of each read: every read "
     "would be joined with itself. Keep one of the two links.",
     {}},
    {"one read through two pass-on nodes into one call handler",
     Road1D({R"("p": "wt_pass")", R"("q": "wt_pass")"},
            {Link("caller", "call", "p"), Link("caller", "call", "q"), Link("p", "call", "handler"),
             Link("q", "call", "handler")}),
     "Link 'call' from node 'caller' to node 'handler' and link 'call' from node 'p' to node 'handler' both bring 1D "
     "reads to node 'handler' (module type 'wt_handler'), which joins the blocks of each read: every read would be "
     "joined with itself. Keep one of the two links.",
     {}},
    {"two links alike but for their method", Road1D({}, {Link("caller", "call", "handler", "take_too")}),
     "Link 'call' from node 'caller' to node 'handler' with method 'take' and link 'call' from node 'caller' to node "
     "'handler' with method 'take_too' both bring 1D reads to node 'handler' (module type 'wt_handler'), which joins "
     "the blocks of each read: every read would be joined with itself. Keep one of the two links.",
     {}},
    {"a second complement call handler into the 2D caller",
     Road2D({R"("handler_complement2": "wt_handler")"},
            {Link("caller_complement", "call_complement", "handler_complement2"),
             Link("handler_complement2", "read_complement", "twod")}),
     "Link 'read_complement' from node 'handler_complement' to node 'twod' and link 'read_complement' from node "
     "'handler_complement2' to node 'twod' both bring the complement strand to node 'twod' (module type "
     "'wt_joiner'), which joins the blocks of each read: every read would be joined with itself. Keep one of the two "
     "links.",
     {}},
    {"two notices into an input that does not join",
     Road2D({R"("split2": "wt_splitter")"},
            {Link("src", "out", "split2"), Link("split2", "notify", "twod", "confirm")}),
     "", {}},
    {"a link from a node nothing feeds",
     Road1D({R"("caller2": "wt_caller")"}, {Link("caller2", "call", "handler")}), "",
     {"Node 'caller2' (module type 'wt_caller') gets no reads: no link leads to it and it is not the entry, so it "
      "never runs and reads come back without what it would give."}},
    // A node name given again: one node of the later type, whose statements
    // the links naming it are checked against.
    {"a node given twice",
     Descriptor({R"("src": "wt_source")", R"("caller": "wt_pass")", R"("caller": "wt_caller")",
                 R"("handler": "wt_handler")"},
                {Link("src", "out", "caller"), Link("caller", "call", "handler")}, {}),
     "",
     {"Node 'caller' is given twice in 'nodes', as module type 'wt_pass' and then 'wt_caller': it is one node, of "
      "the last type 'wt_caller', and every link, callback and entry naming it goes to that node."}},
    {"a node given three times as one type",
     Descriptor({R"("src": "wt_source")", R"("caller": "wt_caller")", R"("caller": "wt_caller")",
                 R"("caller": "wt_caller")", R"("handler": "wt_handler")"},
                {Link("src", "out", "caller"), Link("caller", "call", "handler")}, {}),
     "",
     {"Node 'caller' is given 3 times in 'nodes', each time as module type 'wt_caller': it is one node, and every "
      "link, callback and entry naming it goes to that node."}},
    {"a node given twice, its links meant for the earlier type",
     Descriptor({R"("src": "wt_source")", R"("caller": "wt_caller")", R"("caller": "wt_pass")",
                 R"("handler": "wt_handler")"},
                {Link("src", "out", "caller"), Link("caller", "call", "handler")}, {}),
     "",
     {"Node 'caller' is given twice in 'nodes', as module type 'wt_caller' and then 'wt_pass': it is one node, of "
      "the last type 'wt_pass', and every link, callback and entry naming it goes to that node.",
      "Link 'call' from node 'caller' to node 'handler': module type 'wt_pass' sends only on 'out', 'summary', so "
      "the link carries nothing."}},
    {"a node given twice that the refusal does not name",
     Road1D({R"("p": "wt_pass")", R"("p": "wt_caller")"}, {Link("src", "summary", "caller", "takes")}),
     "Link 'summary' from node 'src' to node 'caller': node 'caller' (module type 'wt_caller') takes no method "
     "'takes'; it takes 'take'.",
     {}},
    {"a node given twice under the name of a method the refusal quotes",
     Road1D({R"("take": "wt_pass")", R"("take": "wt_caller")"}, {Link("src", "summary", "caller", "takes")}),
     "Link 'summary' from node 'src' to node 'caller': node 'caller' (module type 'wt_caller') takes no method "
     "'takes'; it takes 'take'.",
     {}},
    // Summaries.
    {"call summary on the caller's output", Road1D({}, {}, {Callback("caller", "call", kCalls[1])}),
     "Callback 'basecall_template_callback' on link 'call' of node 'caller': summary 'basecall_template_callback' is "
     "made from "
     "what a node of module type 'call_handler' or 'wt_handler' sends on 'accept_fastq', 'accept_template_fastq', "
     "'accept_complement_fastq', 'read', 'read_template' or 'read_complement' (also when passed on), and these "
     "blocks come from output 'call' of node 'caller' (module type 'wt_caller'). Call back such an output under "
     "this name, or give this callback a name outside the summary table to take its blocks without a summary.",
     {}},
    {"the failure records' name", Road1D({}, {}, {Callback("caller", "call", "error")}),
     "Callback 'error' on link 'call' of node 'caller': the name 'error' is kept for the records of failed reads. "
     "Give the callback another name.",
     {}},
    {"a call summary on two outputs",
     Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p")}, {Callback("p", "read", kCalls[0])}),
     "Callback name 'basecall_1d_callback' is given to link 'read' of node 'handler' and to link 'read' of node 'p': "
     "the summary joins a read's blocks into one call, so each read's calls from both would be joined into one. "
     "Give each callback a name of its own.",
     {}},
    {"a summed summary on two outputs",
     Road1D({R"("src2": "wt_source")"}, {}, {Callback("src2", "summary", "data_trimmer_summary")}),
     "Callback name 'data_trimmer_summary' is given to link 'summary' of node 'src' and to link 'summary' of node "
     "'src2': the summary adds up the counts of a read's blocks, so each read's counts from both would be added up. "
     "Give each callback a name of its own.",
     {}},
    {"a one-block summary on two outputs",
     Road1D({R"("p": "wt_pass")", R"("q": "wt_pass")"}, {Link("handler", "read", "p"), Link("handler", "read", "q")},
            {Callback("p", "summary", "aligner_summary_1d"), Callback("q", "summary", "aligner_summary_1d")}),
     "Callback name 'aligner_summary_1d' is given to link 'summary' of node 'p' and to link 'summary' of node 'q': "
     "the summary takes one block per read, so every read would fail at the harvest. Give each callback a name of its "
     "own.",
     {}},
    {"a summary that keeps the last block on two outputs",
     Road1D({R"("p": "wt_pass")", R"("q": "wt_pass")"}, {Link("handler", "read", "p"), Link("handler", "read", "q")},
            {Callback("p", "summary", "barcode_summary"), Callback("q", "summary", "barcode_summary")}),
     "",
     {"Callback name 'barcode_summary' is given to link 'summary' of node 'p' and to link 'summary' of node 'q': the "
      "summary keeps the last block a read sends under this name, whichever of the two sends it last, and drops the "
      "others."}},
    {"a summary that keeps the first block on two outputs",
     Road2D({R"("twod2": "wt_joiner")"},
            {Link("handler_template", "read_template", "twod2"), Link("handler_complement", "read_complement", "twod2"),
             Link("split", "notify", "twod2", "confirm")},
            {Callback("twod2", "joined", "basecall_2d_callback")}),
     "",
     {"Callback name 'basecall_2d_callback' is given to link 'joined' of node 'twod' and to link 'joined' of node "
      "'twod2': the summary keeps the first block with data a read sends under this name, whichever of the two sends "
      "it first, and drops the others."}},
    // Callback names that give no summary, and summaries of another strand.
    {"a misspelt call summary", Road1D({}, {}, {Callback("handler", "read", "basecall_1d_calback")}), "",
     {"Callback 'basecall_1d_calback' on link 'read' of node 'handler' gives no summary: its name is not in the "
      "summary table, so what it takes comes back in no record. This output gives 'basecall_1d_callback'. Did you "
      "mean 'basecall_1d_callback'?"}},
    {"a name near a summary no callback may take", Road1D({}, {}, {Callback("src", "summary", "errors")}), "",
     {"Callback 'errors' on link 'summary' of node 'src' gives no summary: its name is not in the summary table, so "
      "what it takes comes back in no record. This output gives 'data_trimmer_summary'."}},
    {"a name on an output without a summary", Road1D({}, {}, {Callback("caller", "call", "my_calls")}), "",
     {"Callback 'my_calls' on link 'call' of node 'caller' gives no summary: its name is not in the summary table, "
      "so what it takes comes back in no record. This output gives no summary."}},
    // The self-test's summaries copy fields of reads as passed in.
    {"a self-test summary on calls", Road1D({}, {}, {Callback("caller", "call", "module2_output")}),
     "Callback 'module2_output' on link 'call' of node 'caller': summary 'module2_output' is the conversion "
     "self-test's, which copies fields of reads as passed in (blocks of kind 'read'), and these blocks are of kind "
     "'calls', from output 'call' of node 'caller' (module type 'wt_caller'), so every read would fail at the "
     "harvest. Give the callback a name outside the summary table to take its blocks without a summary.",
     {}},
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
        SCOPED_TRACE(c.name);
        Common::Config config;
        const Outcome outcome = Check(c.descriptor, config);
        EXPECT_EQ(outcome.refusal, c.refusal);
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
    const auto refusal = [](const std::string& source, const std::string& node, const std::string& type) {
        return "Link 'summary' from node '" + source + "' to node '" + node + "' brings summary blocks to node '" +
               node + "' (module type '" + type + "'), which reads the read's data in every block it takes: a summary "
               "block reports on a read and holds none of its data, so every read it reports on would fail there "
               "(\"Field 'flags' not found\"). Take summaries with a callback, not a link.";
    };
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
        EXPECT_EQ(ConfiguredRefusal(c, [](const PipelineBuilder& builder, const Common::Config& config) {
                      builder.CheckSummaryLinks(config);
                  }),
                  c.refusal);
    }
}

// Each input takes blocks of the kinds its type states, as the node is
// switched on or off, also when passed on or carried through a read slicer;
// and the blocks of one output reach one input by one path.
TEST(WiringChecks, EveryLinkBringsAKindItsInputTakes) {
    const ConfiguredCase cases[] = {
        {"calls into a pass-on node switched off", Road1D({R"("p": "wt_pass")"}, {Link("caller", "call", "p")}), {},
         ""},
        {"calls into a pass-on node switched on", Road1D({R"("p": "wt_pass")"}, {Link("caller", "call", "p")}),
         kPassOn,
         "Link 'call' from node 'caller' to node 'p': node 'p' (module type 'wt_pass') takes only blocks of kind "
         "'handled' on method 'take' while switched on (by 'wt_pass.count', 'wt_pass.key'), which a node of module "
         "type 'wt_handler' makes, and these blocks are of kind 'calls', from output 'call' of node 'caller' (module "
         "type 'wt_caller'), so every read would fail there. Link to it an output that sends blocks of kind "
         "'handled'."},
        {"a call handler's reads into a pass-on node switched on",
         Road1D({R"("p": "wt_pass")"}, {Link("handler", "read", "p")}), kPassOn, ""},
        {"a notice into a read slicer switched off", Road2D({R"("s": "wt_slicer")"}, {Link("split", "notify", "s")}),
         {},
         "Link 'notify' from node 'split' to node 's': node 's' (module type 'wt_slicer') takes only blocks of kind "
         "'samples', 'calls' or 'handled' on method 'take' while switched off (without 'wt_slicer.length'), and "
         "these blocks are of kind 'notice', from output 'notify' of node 'split' (module type 'wt_splitter'), so "
         "every read would fail there. Link to it an output that sends blocks of kind 'samples', 'calls' or "
         "'handled'."},
        {"calls carried through a read slicer into a call handler",
         Road1D({R"("s": "wt_slicer")", R"("c2": "wt_caller")", R"("handler2": "wt_handler")"},
                {Link("src", "out", "c2"), Link("c2", "call", "s"), Link("s", "out", "handler2")}),
         {}, ""},
        {"a source's blocks carried through a read slicer into a call handler",
         Road1D({R"("s": "wt_slicer")", R"("handler2": "wt_handler")"},
                {Link("src", "out", "s"), Link("s", "out", "handler2")}),
         {},
         "Link 'out' from node 's' to node 'handler2': " + kTakesOnlyCalls + "'samples', from output 'out' of node "
         "'src' (module type 'wt_source'), so every read would fail there. Link to it an output that sends blocks of "
         "kind 'calls'."},
        {"the splitter's notice into the 2D caller's confirmation", Road2D(), {}, ""},
        {"the source's summary into the 2D caller's confirmation",
         Road2D({}, {Link("src", "summary", "twod", "confirm")}), {},
         "Link 'summary' from node 'src' to node 'twod': node 'twod' (module type 'wt_joiner') takes only blocks of "
         "kind 'notice' on method 'confirm', which a node of module type 'wt_splitter' makes, and these blocks are "
         "of kind 'summary', from output 'summary' of node 'src' (module type 'wt_source'), so every read would fail "
         "there. Link to it an output that sends blocks of kind 'notice'."},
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfiguredRefusal(c, [](const PipelineBuilder& builder, const Common::Config& config) {
                      builder.CheckKinds(config);
                  }),
                  c.refusal);
    }
}

// A node that passes reads through because a setting that would switch it
// on is not given is named with the settings that would; one given empty, 0
// or false is switched off as meant. A type's own setting warnings come once
// however many nodes it has.
TEST(WiringChecks, SettingWarningsNameWhatSwitchesANodeOn) {
    const std::string road = Road1D({R"("p": "wt_pass")", R"("q": "wt_pass")"},
                                    {Link("handler", "read", "p"), Link("handler", "read", "q")});
    PipelineBuilder builder;
    std::istringstream in(road);
    builder.ReadDesc(in);
    const std::string off = "(module type 'wt_pass') passes every read through untouched: it works only with "
                            "wt_pass.key and wt_pass.count set (to a text that is not empty or a number above 0), and ";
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
        SCOPED_TRACE(c.why + " " + std::to_string(&c - cases));
        Common::Config config;
        for (const auto& [key, value] : c.values) config.values.insert({key, {value, false}});
        config.unknownOptions = c.unknown;
        std::vector<std::string> expected{"wt_pass warns of its own settings."};
        if (!c.why.empty()) {
            expected.push_back("Node 'p' " + off + c.why);
            expected.push_back("Node 'q' " + off + c.why);
        }
        EXPECT_EQ(builder.SettingWarnings(config), expected);
    }
    // A switch of a type that says neither "on" nor "off" is a fault of the
    // module type's statements.
    Common::Config config;
    config.values.insert({"wt_pass.count", {boost::any(std::vector<int>{1}), false}});
    EXPECT_THROW(builder.SettingWarnings(config), std::logic_error);
}

}  // namespace
