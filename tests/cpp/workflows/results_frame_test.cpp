/*
 * Tests for gathering pipeline data blocks into per-read results and then running the fixed set of
 * summary aggregators over one read. PipelineResults.AddData files each block under its read id
 * and callback name, both in first-seen order. AggregatedResults.Aggregate then hands a read's
 * blocks to the aggregators, which are looked up by index or through nameToIndex. The tests also
 * pin down which missing fields make AddData throw, and how Aggregate behaves when one aggregator
 * fails.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "error_of.h"
#include "workflows/aggregated_results.h"

using Framework::DataBlock;
using Framework::extract;
using Workflows::AggregatedResults;
using Workflows::PipelineResults;

namespace {

// Builds a block with fixed values, so sums can be predicted: two blocks together give num_events
// 20. Times use unsigned long, the type the tests extract them back as.
DataBlock Block(const std::string& readId, const std::string& callback, int status = 1) {
    DataBlock b;
    b["data_id"] = std::string("d");
    b["read_id"] = readId;
    b["callback_name"] = callback;
    b["channel"] = 3;
    b["status"] = status;
    b["num_events"] = 10;
    b["duration"] = 100ul;
    b["read_start_time"] = 5ul;
    b["chunk_start_time"] = 7ul;
    return b;
}

}  // namespace

TEST(ResultsFrame, GroupsByReadAndCallbackInFirstSeenOrder) {
    PipelineResults harvest;
    std::vector<DataBlock> blocks = {
        Block("r2", "event_detector_summary"), Block("message", "x"), Block("r1", "other"),
        Block("r2", "data_trimmer_summary"), Block("log", "x"), Block("r2", "event_detector_summary"),
        Block("Message", "x")};
    for (DataBlock& b : blocks) harvest.AddData(b);

    // Blocks whose read ids are "message" and "log" never enter readOrder, but "Message" does, so
    // the match is case-sensitive. The repeated "r2" keeps its first position.
    EXPECT_EQ(harvest.readOrder, (std::vector<std::string>{"r2", "r1", "Message"}));
    const auto& r2 = harvest.reads.at("r2");
    EXPECT_EQ(r2.readId, "r2");
    EXPECT_EQ(r2.callbackOrder,
              (std::vector<std::string>{"event_detector_summary", "data_trimmer_summary"}));
    // A repeated callback under one read keeps both blocks, and its name appears once in
    // callbackOrder.
    EXPECT_EQ(r2.callbacks.at("event_detector_summary").size(), 2u);

    AggregatedResults agg;
    // The tests reach aggregators by fixed index, so their order and count must not change.
    ASSERT_EQ(agg.aggregators.size(), 19u);
    EXPECT_EQ(agg.aggregators[0]->name, "data_trimmer_summary");
    EXPECT_EQ(agg.aggregators[12]->name, "basecall_1d_callback");
    EXPECT_EQ(agg.aggregators[18]->name, "module2_output");
    EXPECT_EQ(agg.nameToIndex.at("error"), 16);
    agg.Aggregate(r2);
    // The two event detector blocks of 10 events each are summed to 20, while the single trimmer
    // block's duration of 100 passes through unchanged.
    EXPECT_EQ(extract<int>(agg.aggregators[1]->results, "num_events"), 20);
    EXPECT_EQ(extract<unsigned long>(agg.aggregators[0]->results, "duration"), 100ul);

    AggregatedResults unknownOnly;
    unknownOnly.Aggregate(harvest.reads.at("r1"));
    // A read whose only callback matches no aggregator leaves every aggregator's results empty.
    for (const auto& a : unknownOnly.aggregators) EXPECT_TRUE(a->results.empty()) << a->name;
}

TEST(ResultsFrame, BlocksMustCarryStringIds) {
    struct Case {
        const char* drop;
        const char* fragment;
    };
    for (const Case& c : {Case{"data_id", "Field 'data_id' not found"},
                          Case{"read_id", "Field 'read_id' not found"}}) {
        PipelineResults harvest;
        DataBlock b = Block("r", "error");
        b.erase(c.drop);
        // A missing id field throws, and the message names that field.
        const std::string error = ErrorOf<std::runtime_error>([&] { harvest.AddData(b); });
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.drop << ": " << error;
    }
    // A dropped read id still needs its data id.
    PipelineResults harvest;
    DataBlock message = Block("message", "x");
    message["data_id"] = 1;
    // The "message" read is not kept, yet AddData still throws here, because data_id is an int
    // rather than a string.
    EXPECT_THROW(harvest.AddData(message), std::runtime_error);
}

TEST(ResultsFrame, AReadEndMarkerAddsItsReadWithoutABlock) {
    PipelineResults harvest;
    DataBlock marker = Block("m", "");
    marker.erase("callback_name");
    harvest.AddData(marker);
    DataBlock summary = Block("r", "data_trimmer_summary");
    harvest.AddData(summary);
    // Adding the same marker again does not add "m" a second time.
    harvest.AddData(marker);
    EXPECT_EQ(harvest.readOrder, (std::vector<std::string>{"m", "r"}));
    EXPECT_TRUE(harvest.reads.at("m").callbackOrder.empty());
    EXPECT_TRUE(harvest.reads.at("m").callbacks.empty());
}

TEST(ResultsFrame, AFailingSummaryIsLeftEmptyTheOthersRunAndTheFirstFailureIsRethrown) {
    // Two aligner summaries for one read, then a trimmer summary, then an
    // error block without "error_message" (whose aggregator has already
    // written "read_id" when it fails).
    PipelineResults harvest;
    DataBlock noMessage = Block("r", "error");
    std::vector<DataBlock> blocks = {Block("r", "aligner_summary_1d"), Block("r", "aligner_summary_1d"),
                                     Block("r", "data_trimmer_summary"), noMessage};
    for (DataBlock& b : blocks) harvest.AddData(b);
    AggregatedResults agg;
    // Stderr is captured only so the failing aggregators' output stays out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { agg.Aggregate(harvest.reads.at("r")); }),
              "Aligner/CalibDetector must only send one summary per read. This read sent 2 under callback name "
              "'aligner_summary_1d': give each strand its own aligner or calibration detector node, with a callback "
              "named for its strand.");
    testing::internal::GetCapturedStderr();
    for (const auto& a : agg.aggregators) {
        // The error aggregator had already written read_id before it failed, yet its results are
        // empty afterwards, so a failing aggregator's results are cleared.
        EXPECT_EQ(a->results.empty(), a->name != "data_trimmer_summary") << a->name;
    }
}
