/*
 * Tests how Pipeline splits channels into contiguous per-branch lists and maps each channel back
 * to its branch. It checks that AddModule builds one instance per branch, with that branch's
 * channel list injected, and that SwapChannelData pairs the matching instances. It also checks the
 * per-branch CallbackHandler, which tags blocks with the callback name and holds them until their
 * read ends, and the ReadEndSink's trimmed end markers. Recorder is registered under a test-only
 * name so that AddModule can find it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_of.h"
#include "framework/pipeline.h"
#include "test_modules.h"

using Framework::DataBlock;
using Framework::extract;
using Framework::Pipeline;
using FrameworkTest::Recorder;

namespace {

Framework::ModuleBase::RegisterModule<Recorder> registerNode("test_pipeline_node");

// Inclusive: range(1, 5) gives {1, 2, 3, 4, 5}.
std::vector<int> range(int from, int to) {
    std::vector<int> v(to - from + 1);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// A negative flags leaves the field absent, giving a record that neither starts nor ends its read.
DataBlock readBlock(const std::string& readId, int flags = -1) {
    DataBlock block;
    block["read_id"] = readId;
    if (flags >= 0) block["flags"] = static_cast<unsigned int>(flags);
    return block;
}

// Joins read_id with the optional tag, so "aB" is read a, record B.
std::vector<std::string> tags(const std::vector<DataBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(extract<std::string>(b, "read_id") + b.get<std::string>("tag", ""));
    return out;
}

}  // namespace

TEST(Pipeline, ChannelSplit) {
    struct Case {
        int branches;
        std::vector<int> channels;
        std::vector<size_t> shares;
    };
    const Case cases[] = {
        {1, range(1, 5), {5}},
        {3, range(1, 5), {2, 2, 1}},
        {2, range(1, 12), {7, 5}},
        {3, range(1, 9), {3, 4, 2}},
        {4, range(1, 4), {1, 1, 1, 1}},
    };
    // Branches must hold the channels in their original order, one contiguous run after another,
    // each mapped back to its branch.
    for (const auto& c : cases) {
        Pipeline pipeline(c.branches, c.channels);
        ASSERT_EQ(pipeline.branchChannels.size(), c.shares.size());
        size_t next = 0;
        for (int b = 0; b < c.branches; ++b) {
            EXPECT_EQ(pipeline.branchChannels[b].size(), c.shares[b]) << c.branches << " x " << c.channels.size();
            for (int channel : pipeline.branchChannels[b]) {
                EXPECT_EQ(channel, c.channels[next++]);
                EXPECT_EQ(pipeline.channelBranch.at(channel), b);
            }
        }
        EXPECT_EQ(pipeline.callbackHandlers.size(), size_t(c.branches));
        EXPECT_EQ(pipeline.entryLinks[0], nullptr);
    }

    // Both branch lists keep channel 1, while the single map ends on branch 1.
    Pipeline twice(2, {1, 1});  // a repeated channel: the map keeps the later branch
    EXPECT_EQ(twice.branchChannels[0], std::vector<int>{1});
    EXPECT_EQ(twice.branchChannels[1], std::vector<int>{1});
    EXPECT_EQ(twice.channelBranch.at(1), 1);

    for (const auto& channels : {range(1, 3), std::vector<int>()})
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Pipeline bad(4, channels); }),
                  "Must have at least one channel per worker.");
    // No branch to put the channels in: refused instead of writing past the lists.
    for (int branches : {0, -1}) EXPECT_THROW(Pipeline(branches, range(1, 3)), std::runtime_error) << branches;
}

TEST(Pipeline, AddModuleBuildsOneInstancePerBranch) {
    Pipeline pipeline(2, range(1, 3));
    DataBlock settings;
    settings["threshold"] = 4;
    // AddModule returns indexes counting from 0 and does not leave its channels field in the
    // caller's settings.
    EXPECT_EQ(pipeline.AddModule("test_pipeline_node", settings), 0);
    EXPECT_FALSE(settings.HasField("channels"));
    EXPECT_EQ(pipeline.AddModule("test_pipeline_node", settings), 1);
    EXPECT_EQ(pipeline.moduleCount, 2);

    for (int b = 0; b < 2; ++b) {
        ASSERT_EQ(pipeline.modules[b].size(), 2u);
        auto& node = static_cast<Recorder&>(*pipeline.modules[b][0]);
        EXPECT_EQ(node.instanceName, "FrameworkTest::Recorder");
        EXPECT_EQ(extract<int>(node.settings, "threshold"), 4);
        EXPECT_EQ(*extract<std::shared_ptr<std::vector<int>>>(node.settings, "channels"), pipeline.branchChannels[b]);
    }

    // Every module of branch 0 is handed the module at the same index in branch 1, with channels 2
    // and 3.
    pipeline.SwapChannelData(0, 2, 1, 3);
    for (int i = 0; i < 2; ++i) {
        auto& node = static_cast<Recorder&>(*pipeline.modules[0][i]);
        ASSERT_EQ(node.swaps.size(), 1u);
        EXPECT_EQ(node.swaps[0].channel, 2);
        EXPECT_EQ(node.swaps[0].otherChannel, 3);
        EXPECT_EQ(node.swaps[0].other, pipeline.modules[1][i].get());
    }
    EXPECT_THROW(pipeline.SwapChannelData(0, 1, 2, 1), std::runtime_error);
}

TEST(Pipeline, AddModuleErrors) {
    Pipeline pipeline(1, {1});
    DataBlock settings;
    settings["channels"] = 1;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pipeline.AddModule("test_pipeline_node", settings); }),
              "The DataBlock object passed to Pipeline::AddModule() must not contain a field named channels.");
    settings.erase("channels");
    EXPECT_EQ(ErrorOf<std::logic_error>([&] { pipeline.AddModule("no_such_module", settings); }),
              "Error: Module 'no_such_module' not registered.");
    settings.erase("channels");
    settings["fail"] = true;
    // When the constructor throws, the error passes through and moduleCount stays 0.
    EXPECT_THROW(pipeline.AddModule("test_pipeline_node", settings), std::runtime_error);
    EXPECT_EQ(pipeline.moduleCount, 0);
}

TEST(CallbackHandler, StoresReadBlocksUnderTheCallbackName) {
    Pipeline pipeline(1, {1});
    DataBlock settings;
    pipeline.AddModule("test_pipeline_node", settings);
    auto& node = *pipeline.modules[0][0];
    const auto afterModule = Framework::ModuleBase::MakeModule<Recorder>(settings);
    auto& after = static_cast<Recorder&>(*afterModule);
    // Both links share the name basecall, so one CallLink reaches the handler and then after.
    node.AddLink("basecall", pipeline.callbackHandlers[0], "basecall_1d_callback");
    node.AddLink("basecall", after, "accept");

    DataBlock block = readBlock("r1", Framework::END_OF_READ);
    node.CallLink("basecall", block);
    // Visible to the sender and to the receivers after the handler.
    EXPECT_EQ(extract<std::string>(block, "callback_name"), "basecall_1d_callback");
    EXPECT_EQ(extract<std::string>(after.received[0].second, "callback_name"), "basecall_1d_callback");

    DataBlock message;
    message["message"] = std::string("no read id");
    node.CallLink("basecall", message);
    // A block without read_id gets no name and is not stored, as stored below holds one entry.
    EXPECT_FALSE(message.HasField("callback_name"));

    // true releases only ended reads; the following false call finds nothing, since r1 is already
    // released.
    const auto stored = pipeline.GetCallbacks(0, true);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(extract<std::string>(stored[0], "sender"), "FrameworkTest::Recorder");
    EXPECT_TRUE(pipeline.GetCallbacks(0, false).empty());
}

TEST(CallbackHandler, ReleasesCompleteReadsInArrivalOrder) {
    Pipeline::CallbackHandler handler;
    EXPECT_EQ(handler.instanceName, "CallbackHandler");
    EXPECT_EQ(handler.Name(), "Framework::Pipeline::CallbackHandler");
    EXPECT_TRUE(handler.GetCallbacks(true).empty());

    const auto send = [&](DataBlock block, const std::string& tag) {
        block["tag"] = tag;
        handler.Invoke("cb", block);
    };
    send(readBlock("a"), "A");
    send(readBlock("b", Framework::NEW_READ), "1");
    send(readBlock("a", Framework::NEW_READ), "B");
    send(readBlock("b"), "2");
    // No record has END_OF_READ yet, so all four stay held; NEW_READ does not end earlier records.
    EXPECT_TRUE(handler.GetCallbacks(true).empty());
    EXPECT_EQ(handler.storedBlocks.size(), 4u);

    send(readBlock("a", Framework::END_OF_READ), "C");
    // END_OF_READ for a releases all of a's records in arrival order and leaves b's held.
    EXPECT_EQ(tags(handler.GetCallbacks(true)), (std::vector<std::string>{"aA", "aB", "aC"}));
    EXPECT_EQ(tags(handler.storedBlocks), (std::vector<std::string>{"b1", "b2"}));

    // A late record of a released read waits for another END_OF_READ.
    send(readBlock("a"), "D");
    EXPECT_TRUE(handler.GetCallbacks(true).empty());
    // false releases everything still held, ended or not, in arrival order.
    EXPECT_EQ(tags(handler.GetCallbacks(false)), (std::vector<std::string>{"b1", "b2", "aD"}));
    EXPECT_TRUE(handler.storedBlocks.empty());
}

TEST(CallbackHandler, BadFieldTypesLeaveTheStoreUnchanged) {
    Pipeline::CallbackHandler handler;
    DataBlock badFlags = readBlock("a");
    badFlags["flags"] = 2;
    handler.Invoke("cb", badFlags);
    // An int flags fails only when GetCallbacks casts it, and the block stays stored.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { handler.GetCallbacks(true); }),
              "Failed to convert DataBlock field 'flags' using boost::any_cast.");
    EXPECT_EQ(handler.storedBlocks.size(), 1u);

    Pipeline::CallbackHandler other;
    DataBlock badId;
    badId["read_id"] = 7;
    badId["flags"] = Framework::END_OF_READ;
    other.Invoke("cb", badId);
    EXPECT_THROW(other.GetCallbacks(true), std::runtime_error);
    EXPECT_EQ(other.storedBlocks.size(), 1u);
}

TEST(ReadEndSink, StoresAMarkerThatEndsTheReadInItsBranch) {
    Pipeline pipeline(2, {1, 2});
    ASSERT_EQ(pipeline.readEndSinks.size(), 2u);
    DataBlock end = readBlock("a", Framework::END_OF_READ);
    end["data_id"] = std::string("d");
    end["raw"] = std::make_shared<std::vector<float>>(1000, 1.0f);
    pipeline.readEndSinks[1].Invoke("summary", end);
    DataBlock noRead;
    noRead["flags"] = Framework::END_OF_STREAM;
    pipeline.readEndSinks[1].Invoke("summary", noRead);

    EXPECT_TRUE(pipeline.GetCallbacks(0, false).empty());
    const auto stored = pipeline.GetCallbacks(1, true);
    ASSERT_EQ(stored.size(), 1u);
    std::vector<std::string> fields;
    for (const auto& field : stored[0]) fields.push_back(field.first);
    // Only data_id, flags and read_id are kept; raw is dropped, and the block without read_id is
    // not stored.
    EXPECT_EQ(fields, (std::vector<std::string>{"data_id", "flags", "read_id"}));
    EXPECT_EQ(extract<std::string>(stored[0], "read_id"), "a");
}
