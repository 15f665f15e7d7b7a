/*
 * Checks how ReadDesc turns descriptor JSON into the builder's tables and which texts it refuses.
 * The text has four members: nodes maps a node name to its module type, entry names the first node
 * and its method, links join a source output to a destination method, and callbacks send a source
 * output to a named callback. Refusals come as runtime_error messages from checks run in a fixed
 * order, so a text with several faults names only the first. Accepted duplicates, cycles that
 * cannot carry a block, and CheckWiring's warning for a collapsed callback are covered too.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "error_of.h"
#include "workflows/pipeline_builder.h"

using Workflows::PipelineBuilder;

namespace {

// Builds a descriptor text from its four parts.
std::string Desc(const std::string& nodes, const std::string& entry, const std::string& links,
                 const std::string& callbacks) {
    // Joins the parts unchecked, so a test can put malformed or wrongly typed JSON into any one of
    // them.
    return "{\"nodes\": " + nodes + ", \"entry\": " + entry + ", \"links\": " + links +
           ", \"callbacks\": " + callbacks + "}";
}

// A valid baseline; most error cases below replace just one part of it.
const std::string kNodes = R"({"a": "event_detector", "b": "basecaller_hmm"})";
const std::string kEntry = R"({"node": "a", "method": "accept_raw_read"})";
const std::string kLink =
    R"({"name": "accept_events", "source": "a", "destination": "b", "method": "accept_events"})";
const std::string kCallback =
    R"({"link_name": "summary", "source": "a", "callback_name": "event_detector_summary"})";

// A fresh builder for each text; an accepted text is compared with an empty string.
std::string ReadDescError(const std::string& text) {
    PipelineBuilder builder;
    std::istringstream in(text);
    return ErrorOf<std::runtime_error>([&] { builder.ReadDesc(in); });
}

}  // namespace

TEST(PipelineDescriptor, ReadsAllParts) {
    PipelineBuilder builder;
    std::istringstream in(Desc(kNodes, kEntry, "[" + kLink + "]", "[" + kCallback + "]"));
    builder.ReadDesc(in);
    EXPECT_EQ(builder.entryNode, "a");
    EXPECT_EQ(builder.entryMethod, "accept_raw_read");
    EXPECT_EQ(builder.nodes.size(), 2u);
    EXPECT_EQ(builder.nodes.at("b"), "basecaller_hmm");
    // ASSERT rather than EXPECT, so links[0] is never read from an empty vector.
    ASSERT_EQ(builder.links.size(), 1u);
    EXPECT_EQ(builder.links[0].name, "accept_events");
    EXPECT_EQ(builder.links[0].source, "a");
    EXPECT_EQ(builder.links[0].destination, "b");
    EXPECT_EQ(builder.links[0].method, "accept_events");
    ASSERT_EQ(builder.callbacks.size(), 1u);
    // A callback is stored in a link record's shape: link_name becomes name, callback_name becomes
    // method, and the destination stays empty.
    EXPECT_EQ(builder.callbacks[0].name, "summary");
    EXPECT_EQ(builder.callbacks[0].source, "a");
    EXPECT_EQ(builder.callbacks[0].destination, "");
    EXPECT_EQ(builder.callbacks[0].method, "event_detector_summary");
}

TEST(PipelineDescriptor, ExtraMembersIgnoredEmptyNameValid) {
    PipelineBuilder builder;
    // The "" node makes the empty destination a real node name, so the link passes its destination
    // check; unknown members such as "extra", "more" and "z" are skipped at every level.
    std::istringstream in(R"({"extra": 1, "nodes": {"x": "data_trimmer", "": "aligner"},
        "entry": {"node": "", "method": "m", "node": "x", "more": [1]},
        "links": [{"name": "n", "source": "x", "destination": "", "method": "m", "z": null}],
        "callbacks": []})");
    builder.ReadDesc(in);
    EXPECT_EQ(builder.nodes.size(), 2u);
    EXPECT_EQ(builder.nodes.at("x"), "data_trimmer");
    EXPECT_EQ(builder.entryNode, "");  // first "node" member counts
    ASSERT_EQ(builder.links.size(), 1u);
    EXPECT_EQ(builder.links[0].destination, "");
    EXPECT_TRUE(builder.callbacks.empty());
}

TEST(PipelineDescriptor, ErrorsInCheckOrder) {
    const std::string links = "[" + kLink + "]";
    const std::string callbacks = "[" + kCallback + "]";
    struct Case {
        std::string text;
        std::string message;
    };
    // The order the table pins: the JSON parse, then the top-level members nodes, entry, links and
    // callbacks in turn, then each link's name, source, destination and method and its two node
    // names, then each callback's link_name, source and callback_name and its source node, and the
    // entry's node, method and node name last. A root that is not an object, such as "[1, 2]", is
    // reported as lacking nodes. A member holding null, such as a callback's source, is reported
    // as the wrong type, not as missing.
    const Case cases[] = {
        // Text that is not JSON: the parser's error and where it stopped.
        {"", "Pipeline descriptor is not valid JSON: The document is empty. (line 1, column 1, offset 0)."},
        {"{\"nodes\": {},\n}",
         "Pipeline descriptor is not valid JSON: Missing a name for object member. (line 2, column 1, offset 14)."},
        {"{\"nodes\": {}} // c",
         "Pipeline descriptor is not valid JSON: The document root must not be followed by other values. "
         "(line 1, column 15, offset 14)."},
        {std::string(1000000, '['),
         "Pipeline descriptor is not valid JSON: Invalid value. (line 1, column 1000001, offset 1000000)."},
        {"[1, 2]", "Pipeline descriptor missing 'nodes' field."},
        {R"({"entry": {}, "links": [], "callbacks": []})", "Pipeline descriptor missing 'nodes' field."},
        {R"({"nodes": {}, "links": [], "callbacks": []})", "Pipeline descriptor missing 'entry' field."},
        {R"({"nodes": {}, "entry": {}, "callbacks": []})", "Pipeline descriptor missing 'links' field."},
        {R"({"nodes": {}, "entry": {}, "links": []})", "Pipeline descriptor missing 'callbacks' field."},
        {Desc(kNodes, kEntry, R"([{"source": "a", "destination": "b", "method": "m"}])", "[]"),
         "Pipeline Link descriptor missing 'name' field."},
        {Desc(kNodes, kEntry, R"([{"name": "n", "destination": "b", "method": "m"}])", "[]"),
         "Pipeline Link descriptor missing 'source' field."},
        {Desc(kNodes, kEntry, R"([{"name": "n", "source": "a", "method": "m"}])", "[]"),
         "Pipeline Link descriptor missing 'destination' field."},
        {Desc(kNodes, kEntry, R"([{"name": "n", "source": "a", "destination": "b"}])", "[]"),
         "Pipeline Link descriptor missing 'method' field."},
        {Desc(kNodes, kEntry, R"([{"name": "n", "source": "q", "destination": "q", "method": "m"}])",
              "[]"),
         "Link source 'q' not found in node list."},
        {Desc(kNodes, kEntry, R"([{"name": "n", "source": "a", "destination": "q", "method": "m"}])",
              "[]"),
         "Link destination 'q' not found in node list."},
        {Desc(kNodes, kEntry, links, R"([{"source": "a", "callback_name": "c"}])"),
         "Pipeline callback descriptor missing 'link_name' field."},
        {Desc(kNodes, kEntry, links, R"([{"link_name": "l", "callback_name": "c"}])"),
         "Pipeline callback descriptor missing 'source' field."},
        {Desc(kNodes, kEntry, links, R"([{"link_name": "l", "source": "a"}])"),
         "Pipeline callback descriptor missing 'callback_name' field."},
        {Desc(kNodes, kEntry, links, R"([{"link_name": "l", "source": "q", "callback_name": "c"}])"),
         "Callback source 'q' not found in node list."},
        {Desc(kNodes, R"({"method": "m"})", links, callbacks),
         "Pipeline entry descriptor missing 'node' field."},
        {Desc(kNodes, R"({"node": "a"})", links, callbacks),
         "Pipeline entry descriptor missing 'method' field."},
        {Desc(kNodes, R"({"node": "q", "method": "m"})", links, callbacks),
         "Entry node 'q' not found in node list."},
        {Desc("{}", R"({"node": "a", "method": "m"})", "[]", "[]"),
         "Entry node 'a' not found in node list."},
        // A faulty link is reported before a faulty callback and a faulty entry.
        {Desc(kNodes, R"({"node": "q"})",
              R"([{"name": "n", "source": "a", "destination": "q", "method": "m"}])",
              R"([{"source": "a"}])"),
         "Link destination 'q' not found in node list."},
        {Desc(kNodes, R"({"node": "q"})", links, R"([{"source": "a"}])"),
         "Pipeline callback descriptor missing 'link_name' field."},
        // Wrong JSON types are refused with a clear text, never read blindly.
        {Desc("[]", kEntry, links, callbacks), "Pipeline descriptor field 'nodes' must be an object."},
        {Desc(R"({"a": 3})", kEntry, "[]", "[]"),
         "Pipeline descriptor node 'a' must name its module type as a string."},
        {Desc(kNodes, kEntry, "{}", callbacks),
         "Pipeline descriptor field 'links' must be an array of objects."},
        {Desc(kNodes, kEntry, "[\"x\"]", callbacks),
         "Pipeline descriptor field 'links' must be an array of objects."},
        {Desc(kNodes, kEntry, R"([{"name": 1, "source": "a", "destination": "b", "method": "m"}])",
              "[]"),
         "Pipeline Link descriptor field 'name' must be a string."},
        {Desc(kNodes, kEntry, links, "7"),
         "Pipeline descriptor field 'callbacks' must be an array of objects."},
        {Desc(kNodes, kEntry, links, R"([{"link_name": "l", "source": null, "callback_name": "c"}])"),
         "Pipeline callback descriptor field 'source' must be a string."},
        {Desc(kNodes, "\"a\"", links, callbacks), "Pipeline descriptor field 'entry' must be an object."},
        {Desc(kNodes, R"({"node": "a", "method": ["m"]})", links, callbacks),
         "Pipeline entry descriptor field 'method' must be a string."},
    };
    // The text is printed beside a failing case so the cases can be told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(ReadDescError(c.text), c.message) << c.text;
    }
}

TEST(PipelineDescriptor, StringsStopAtFirstNul) {
    PipelineBuilder builder;
    std::istringstream in(
        R"({"nodes": {"a": "event_detector\u0000junk"}, "entry": {"node": "a", "method": "m\u0000x"},
            "links": [], "callbacks": []})");
    builder.ReadDesc(in);
    EXPECT_EQ(builder.nodes.at("a"), "event_detector");
    EXPECT_EQ(builder.entryMethod, "m");
}

TEST(PipelineDescriptor, RefusesLinksGivenTwiceAndLinksThatLeadBack) {
    const std::string nodes = R"({"a": "event_detector", "b": "basecaller_hmm", "c": "call_handler"})";
    const std::string ab = R"({"name": "accept_events", "source": "a", "destination": "b", "method": "accept_events"})";
    const std::string bc = R"({"name": "accept_basecall", "source": "b", "destination": "c", "method": "m"})";
    const std::string ca = R"({"name": "accept_fastq", "source": "c", "destination": "a", "method": "m"})";
    const std::string self = R"({"name": "n", "source": "b", "destination": "b", "method": "m"})";
    // A repeated link matches the first in all four fields and is refused even with another link
    // between the two copies. A cycle is named starting at the entry node b, as in 'b' -> 'c' ->
    // 'a' -> 'b', and a link from b to itself is a cycle of one node.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {Desc(nodes, kEntry, "[" + ab + ", " + bc + ", " + ab + "]", "[]"),
         "Link 'accept_events' from node 'a' to node 'b' with method 'accept_events' is given twice."},
        {Desc(nodes, kEntry, "[" + ab + "]", "[" + kCallback + ", " + kCallback + "]"),
         "Callback 'event_detector_summary' on link 'summary' of node 'a' is given twice: the summary adds up the "
         "counts of a read's blocks, so each read would be counted twice. Give it once."},
        {Desc(nodes, R"({"node": "b", "method": "m"})", "[" + self + "]", "[]"),
         "Pipeline links form a cycle: 'b' -> 'b'. A block would travel it without end."},
        {Desc(nodes, R"({"node": "b", "method": "m"})", "[" + ab + ", " + bc + ", " + ca + "]", "[]"),
         "Pipeline links form a cycle: 'b' -> 'c' -> 'a' -> 'b'. A block would travel it without end."},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadDescError(c.text), c.message) << c.text;

    // One output to two callback names is no repeat; a road that branches and
    // joins again is no cycle, nor is one closed by a link on an output its
    // node never sends on, nor one that no read reaches.
    const std::string twoNames = R"({"link_name": "summary", "source": "a", "callback_name": "other"})";
    const std::string ac = R"({"name": "accept_events", "source": "a", "destination": "c", "method": "m"})";
    const std::string joined = "[" + ab + ", " + bc + ", " + ac + "]";
    // Both callbacks sit on a's "summary" output but name different callbacks, and the links run a
    // -> b -> c and a -> c, two roads that meet again at c.
    EXPECT_EQ(ReadDescError(Desc(nodes, kEntry, joined, "[" + kCallback + ", " + twoNames + "]")), "");
    // Differs from ca only in its name, "accept_fastqs" for "accept_fastq"; from entry a it would
    // close the ring a -> b -> c -> a, yet the text is accepted.
    const std::string never = R"({"name": "accept_fastqs", "source": "c", "destination": "a", "method": "m"})";
    EXPECT_EQ(ReadDescError(Desc(nodes, kEntry, "[" + ab + ", " + bc + ", " + never + "]", "[]")), "");
    // Entry a has no link out, so the self-link on b is never reached; the same link was refused
    // above when b was the entry.
    EXPECT_EQ(ReadDescError(Desc(nodes, kEntry, "[" + self + "]", "[]")), "");
    const std::string ba = R"({"name": "n", "source": "b", "destination": "a", "method": "m"})";
    // From entry c only "accept_fastqs" leaves c, into a, so the a <-> b ring beyond it is reached
    // only through that link, and the text is accepted.
    EXPECT_EQ(ReadDescError(Desc(nodes, R"({"node": "c", "method": "m"})", "[" + never + ", " + ab + ", " + ba + "]",
                                 "[]")),
              "")
        << "a cycle reached only by a link that carries nothing";
}

// A callback given twice whose summary keeps one block of a read, or that
// gives none, is taken once: the records are the same.
TEST(PipelineDescriptor, ACallbackGivenTwiceThatChangesNoRecordIsTakenOnce) {
    // For both names the two copies collapse into one stored callback, and CheckWiring's first
    // warning says so, giving a reason chosen by the name.
    for (const std::string name : {"module1_summary", "no_summary"}) {
        const std::string callback = R"({"link_name": "summary", "source": "a", "callback_name": ")" + name + "\"}";
        PipelineBuilder builder;
        std::istringstream in(Desc(R"({"a": "event_detector"})", kEntry, "[]", "[" + callback + ", " + callback + "]"));
        builder.ReadDesc(in);
        ASSERT_EQ(builder.callbacks.size(), 1u) << name;
        const std::vector<std::string> warnings = builder.CheckWiring({});
        ASSERT_FALSE(warnings.empty()) << name;
        EXPECT_EQ(warnings[0], "Callback '" + name + "' on link 'summary' of node 'a' is given twice; it is taken once, " +
                                   (name == "no_summary" ? "as its name gives no summary."
                                                         : "as its summary keeps one block of each read."));
    }
}

// A node name given again is one node, of the later type; links and the entry
// may name it.
TEST(PipelineDescriptor, NodeGivenTwiceIsOneNodeOfTheLaterType) {
    // In the node map a later duplicate key replaces the earlier one, so "b": "x" gives way to
    // basecaller_hmm; a duplicate "node" inside the entry keeps the first instead.
    PipelineBuilder builder;
    std::istringstream in(Desc(R"({"a": "basecaller_hmm", "b": "x", "a": "event_detector", "b": "basecaller_hmm"})",
                               kEntry, "[" + kLink + "]", "[" + kCallback + "]"));
    builder.ReadDesc(in);
    const std::map<std::string, std::string> nodes{{"a", "event_detector"}, {"b", "basecaller_hmm"}};
    EXPECT_EQ(builder.nodes, nodes);
    EXPECT_EQ(builder.links.size(), 1u);
    EXPECT_EQ(builder.callbacks.size(), 1u);
}
