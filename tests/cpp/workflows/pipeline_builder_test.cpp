/*
 * Exercises PipelineBuilder from descriptor text to a built pipeline. ReadDesc fills the node,
 * link, entry and callback tables, and AddOptions declares the pipeline's options and those of
 * each module type the nodes name. SetupInitData copies configured values into an init DataBlock
 * under node names, NodeInitData cuts one node's share out of such a block, and Create builds the
 * modules and their wiring. The tests call these in that order because each step reads what the
 * step before it filled in.
 */
#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/config.h"
#include "error_of.h"
#include "framework/flags.h"
#include "framework/pipeline.h"
#include "test_modules.h"
#include "workflows/pipeline_builder.h"

using Framework::DataBlock;
using Framework::extract;
using Workflows::PipelineBuilder;

namespace {

// ReadDesc reads a stream, so the text is wrapped in one; a descriptor error propagates out to the
// test.
void Read(PipelineBuilder& builder, const std::string& text) {
    std::istringstream in(text);
    builder.ReadDesc(in);
}

template <typename T>
void SetOption(Common::Config& config, const std::string& key, const T& value) {
    // Puts the value straight into config.values with its defaulted flag false, so the builder
    // takes it as explicitly set although no option was declared or parsed.
    config.values.insert({key, boost::program_options::variable_value(boost::any(value), false)});
}

// Two nodes of one type (r1 and r2, both wf_relay) beside a wf_stage, with no links: enough to
// tell work done once per type from work done for each node.
const char* kTwoRelays = R"({"nodes": {"r1": "wf_relay", "s": "wf_stage", "r2": "wf_relay"},
    "entry": {"node": "s", "method": "accept_read"}, "links": [],
    "callbacks": [{"link_name": "out", "source": "s", "callback_name": "module2_output"}]})";

}  // namespace

TEST(PipelineBuilder, DeclaresPipelineOptionsAndEachModuleTypeOnce) {
    PipelineBuilder builder;
    Read(builder, kTwoRelays);
    Common::Config config;
    const int before = WfTest::relayOptionDeclarations;
    builder.AddOptions(config);
    // There are two wf_relay nodes, but the counter rises by 1, not 2, because the type's options
    // are declared once.
    EXPECT_EQ(WfTest::relayOptionDeclarations - before, 1);
    for (const char* key : {"pipeline.desc_file", "pipeline.log_intermodule_messages", "fastq.header",
                            "fast5.basecall_columns", "pipeline.min_qscore_1dsq", "wf_relay.gain",
                            "wf_stage.tag"}) {
        EXPECT_NE(config.optionalOptions.find_nothrow(key, false), nullptr) << key;
    }
    // The total of 14 pins the whole declared set, of which the loop above checks only a sample.
    EXPECT_EQ(config.optionalOptions.options().size(), 14u);

    PipelineBuilder unknown;
    Read(unknown, R"({"nodes": {"a": "no_such_type"},
        "entry": {"node": "a", "method": "m"}, "links": [], "callbacks": []})");
    // An unregistered type is refused while options are declared, naming the node that uses it and
    // listing the registered types in alphabetical order.
    EXPECT_EQ(ErrorOf<std::logic_error>([&] { unknown.AddOptions(config); }),
              "Error: Module 'no_such_type' not registered: node 'a' names it. The registered module types are "
              "'call_handler', 'wf_relay', 'wf_stage', 'wt_caller', 'wt_handler', 'wt_joiner', 'wt_pairs', 'wt_pass', "
              "'wt_slicer', 'wt_source', 'wt_splitter'.");
}

TEST(PipelineBuilder, CopiesConfiguredValuesToEveryNodeOfTheirType) {
    PipelineBuilder builder;
    Read(builder, kTwoRelays);
    Common::Config config;
    SetOption(config, "pipeline.log_intermodule_messages", true);
    SetOption(config, "fastq.header", std::string("h"));
    SetOption(config, "wf_relay.gain", 5);
    SetOption(config, "wf_relay.a.b", std::string("deep"));
    SetOption(config, "wf_relay.", 1);
    SetOption(config, "nodot", 1);
    SetOption(config, "wf_stage.tag", std::string("t"));
    SetOption(config, "unused_type.p", 2);
    DataBlock init;
    init["r1.gain"] = 99;  // replaced by the configured value
    builder.SetupInitData(config, init);

    // The log flag goes into the builder's own field; no pipeline or fastq option becomes a key of
    // the block.
    EXPECT_TRUE(builder.logIntermoduleMessages);
    std::vector<std::string> keys;
    for (const auto& field : init) keys.push_back(field.first);
    // Key trace: "wf_relay.gain" becomes "r1.gain" and "r2.gain", and "wf_relay.a.b" keeps
    // everything after the first dot. "nodot", "wf_relay." (nothing after the dot) and
    // "unused_type.p" (no node of that type) give no key.
    EXPECT_EQ(keys, (std::vector<std::string>{"r1.a.b", "r1.gain", "r2.a.b", "r2.gain", "s.tag"}));
    EXPECT_EQ(extract<int>(init, "r1.gain"), 5);
    EXPECT_EQ(extract<int>(init, "r2.gain"), 5);
    EXPECT_EQ(extract<std::string>(init, "r2.a.b"), "deep");

    // Declared optional, the log flag is read from every configuration: its
    // absence names the file that lacks it.
    for (const auto& [files, where] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "the configuration"}, {{""}, "the configuration"}, {{"run.cfg"}, "configuration file 'run.cfg'"}}) {
        Common::Config missing;
        missing.configFiles = files;
        // No files and a single empty file name both read "the configuration", while "run.cfg" is
        // named, so an empty path counts as no file.
        EXPECT_EQ(ErrorOf([&] { builder.SetupInitData(missing, init); }),
                  "Parameter 'pipeline.log_intermodule_messages' not found in options: it is missing from " + where +
                      ", and every configuration must give it. Add \"log_intermodule_messages = false\" (or true) "
                      "under [pipeline].");
    }
}

// NodeInitData keeps the keys that begin with the node name and a dot, strips that prefix, and
// adds the builder's log flag. "xy.p" and a bare "x" do not match because the dot is part of the
// prefix, and "pipeline_width" has no prefix at all.
TEST(PipelineBuilder, NodeSettingsStripTheNodePrefix) {
    PipelineBuilder builder;
    builder.logIntermoduleMessages = true;
    DataBlock init;
    init["x.p"] = 1;
    init["x.y.p"] = 2;
    init["x.log_intermodule_messages"] = 7;
    init["xy.p"] = 3;
    init["x"] = 4;
    init["pipeline_width"] = 1;

    DataBlock x = builder.NodeInitData("x", init);
    EXPECT_EQ(x.size(), 3u);
    EXPECT_EQ(extract<int>(x, "p"), 1);
    EXPECT_EQ(extract<int>(x, "y.p"), 2);
    // The block's own "x.log_intermodule_messages" of 7 is overwritten: it reads back as the bool
    // true taken from builder.logIntermoduleMessages.
    EXPECT_TRUE(extract<bool>(x, "log_intermodule_messages"));

    DataBlock xy = builder.NodeInitData("x.y", init);
    // For "x.y" only "x.y.p" matches, giving "p" = 2, plus the log flag; "x.p" lacks the longer
    // prefix.
    EXPECT_EQ(xy.size(), 2u);
    EXPECT_EQ(extract<int>(xy, "p"), 2);
}

TEST(PipelineBuilder, CreateWiresEveryBranchLinksBeforeCallbacks) {
    // Callbacks come first in the text; the link must still be served first.
    PipelineBuilder builder;
    Read(builder, R"({"nodes": {"s": "wf_stage", "r": "wf_relay"},
        "callbacks": [{"link_name": "out", "source": "s", "callback_name": "module2_output"}],
        "links": [{"name": "out", "source": "s", "destination": "r", "method": "accept"}],
        "entry": {"node": "s", "method": "accept_read"}})");
    DataBlock init;
    init["pipeline_width"] = 3;
    init["channel_list"] = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3});
    init["s.tag"] = std::string("stage");
    // One branch per pipeline_width, each with its own module for every node and its own entry
    // link.
    auto pipeline = builder.Create(init);

    ASSERT_EQ(pipeline->branchCount, 3);
    for (int b = 0; b < 3; ++b) {
        ASSERT_EQ(pipeline->modules[b].size(), 2u);
        ASSERT_TRUE(pipeline->entryLinks[b]);
        EXPECT_EQ(pipeline->entryLinks[b]->function, "accept_read");
    }
    // Branches 0 and 1 hold different objects for the same node, so no module state is shared
    // between branches.
    EXPECT_NE(pipeline->modules[0][0], pipeline->modules[1][0]);

    WfTest::ClearTrace();
    DataBlock read;
    read["data_id"] = std::string("d1");
    read["flags"] = Framework::NEW_READ | Framework::END_OF_READ;
    read["channel"] = 2;
    pipeline->entryLinks[1]->Call(read);

    const auto trace = WfTest::Trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].tag, "stage");
    EXPECT_EQ(trace[0].function, "accept_read");
    EXPECT_EQ(trace[1].tag, "relay");
    EXPECT_EQ(trace[1].function, "accept");
    // The relay's block lacks the callback_name field that the stored callback record carries,
    // which is how the test tells that the link was served first.
    EXPECT_FALSE(trace[1].sawCallbackName);

    // Callbacks are kept per branch: only branch 1, which took the read, holds the record.
    auto stored = pipeline->GetCallbacks(1, false);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(extract<std::string>(stored[0], "callback_name"), "module2_output");
    EXPECT_EQ(extract<std::string>(stored[0], "final_string"), "stage");
    EXPECT_TRUE(pipeline->GetCallbacks(0, false).empty());
    EXPECT_TRUE(pipeline->GetCallbacks(2, false).empty());
}

TEST(PipelineBuilder, AMissingSettingIsNamedWithItsConfigurationFile) {
    // "wf_stage.tag" is declared optional, but the stage needs it.
    PipelineBuilder builder;
    Read(builder, kTwoRelays);
    const std::string path = testing::TempDir() + "builder_missing_setting.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Init reads it.
    std::ofstream(path) << "[pipeline]\nlog_intermodule_messages = false\n";
    Common::Config config;
    config.configFiles.push_back(path);
    builder.AddOptions(config);
    config.Init(0, nullptr);
    DataBlock init;
    init["pipeline_width"] = 1;
    init["channel_list"] = std::make_shared<std::vector<int>>(std::vector<int>{1});
    builder.SetupInitData(config, init);
    // Because the tag is declared optional, Init passes without it; the lack surfaces only when
    // Create builds the stage, and the message names the file and the section to add it under.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { builder.Create(init); }),
              "Setting wf_stage.tag is missing from configuration file '" + path +
                  "': add \"tag = ...\" under [wf_stage].");
}
