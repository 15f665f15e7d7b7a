/*
 * Exercises the workflow aggregators that fold the blocks of one read into a single results
 * DataBlock: segmentation, barcode, error, alignment and self-test summaries. Each test builds
 * blocks from Ids, calls Store with a list of them and checks the merged fields, which block each
 * value came from, and the exception a malformed block raises. The key-list checks rely on
 * DataBlock iterating its keys in alphabetical order, which is how the expected vectors are
 * written. Where Store throws, the tests also pin which fields it had already written.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "error_of.h"
#include "framework/flags.h"
#include "workflows/aggregators_alignment.h"
#include "workflows/aggregators_barcode.h"
#include "workflows/aggregators_error.h"
#include "workflows/aggregators_segmentation.h"
#include "workflows/aggregators_selftest.h"

using Framework::DataBlock;
using Framework::extract;
using namespace Workflows;

namespace {

// Gathers field names in DataBlock iteration order, so the sorted expected lists below fail if a
// field is added, dropped or renamed.
std::vector<std::string> Keys(const DataBlock& block) {
    std::vector<std::string> keys;
    for (const auto& field : block) keys.push_back(field.first);
    return keys;
}

// Builds the identifying fields that most aggregators copy through; readId lets a test tell the
// first block from later ones.
DataBlock Ids(const std::string& readId = "r") {
    DataBlock b;
    b["data_id"] = std::string("d");
    b["read_id"] = readId;
    b["channel"] = 4;
    return b;
}

// Runs Store expecting std::out_of_range; callers compare the returned text with "map::at", the
// message of a failed std::map::at lookup, to show a required key was missing.
std::string OutOfRangeOf(AggregatorBase& agg, const std::vector<DataBlock>& blocks) {
    return ErrorOf<std::out_of_range>([&] { agg.Store(blocks); });
}

}  // namespace

// Durations add across blocks (1000 + 2500 = 3500), stall_duration is read from chunk_start_time
// (340), status 1 reads as "found", and read_id and read_start_time come from the first block even
// though the second has read_id "other". Seven fields result.
TEST(SegmentationSummaries, DataTrimmer) {
    DataBlock a = Ids(), b = Ids("other");
    a["read_start_time"] = 11ul;
    a["duration"] = 1000ul;
    a["status"] = 1;
    a["chunk_start_time"] = 340ul;
    b["duration"] = 2500ul;
    b["status"] = 0;
    DataTrimmerSummary agg("data_trimmer_summary");
    agg.Store({a, b});
    EXPECT_EQ(extract<unsigned long>(agg.results, "duration"), 3500ul);
    EXPECT_EQ(extract<unsigned long>(agg.results, "stall_duration"), 340ul);
    EXPECT_EQ(extract<std::string>(agg.results, "status"), "found");
    EXPECT_EQ(extract<std::string>(agg.results, "read_id"), "r");
    EXPECT_EQ(extract<unsigned long>(agg.results, "read_start_time"), 11ul);
    EXPECT_EQ(agg.results.size(), 7u);

    // A status of -1 maps to "not_found"; storing again on the same aggregator overwrites the
    // earlier status.
    a["status"] = -1;
    agg.Store({a});
    EXPECT_EQ(extract<std::string>(agg.results, "status"), "not_found");

    a["duration"] = 5;  // an int where an unsigned 64-bit count is read
    EXPECT_THROW(agg.Store({a}), std::runtime_error);
}

// Only blocks with status 1 add to num_events: 120 + 95 = 215, and the status-0 block, which has
// no num_events at all, is skipped. The results hold the ids and the count, with no status field.
TEST(SegmentationSummaries, EventDetectorCountsSuccessfulBlocksOnly) {
    auto block = [](int status, int events) {
        DataBlock b = Ids();
        b["status"] = status;
        if (status == 1) b["num_events"] = events;
        return b;
    };
    EventDetectorSummary agg("event_detector_summary");
    agg.Store({block(1, 120), block(0, 80), block(1, 95)});
    EXPECT_EQ(extract<int>(agg.results, "num_events"), 215);
    EXPECT_EQ(Keys(agg.results), (std::vector<std::string>{"channel", "data_id", "num_events", "read_id"}));

    // With no successful block the count is still written, as 0.
    EventDetectorSummary none("event_detector_summary");
    none.Store({block(0, 0), block(2, 0)});
    EXPECT_EQ(extract<int>(none.results, "num_events"), 0);
}

// Every output comes from the last block, block(false, 3): hairpin_found is false, template events
// 3 and complement events 3 + 1 = 4. Renamed values keep their stored types, so the int complement
// duration stays an int.
TEST(SegmentationSummaries, HairpinSplitterTakesTheLastBlock) {
    auto block = [](bool found, int events) {
        DataBlock b = Ids();
        b["read_start_time"] = 9ul;
        b["events_flushed_before_hairpin"] = events;
        b["events_flushed_after_hairpin"] = events + 1;
        b["duration_flushed_before_hairpin"] = 100ul;
        b["duration_flushed_after_hairpin"] = 200;
        b["hairpin_found"] = found;
        return b;
    };
    HairpinSplitterSummary agg("hairpin_splitter_summary");
    agg.Store({block(true, 1), block(false, 2), block(false, 3)});
    EXPECT_FALSE(extract<bool>(agg.results, "hairpin_found"));
    EXPECT_EQ(extract<int>(agg.results, "num_template_events"), 3);
    EXPECT_EQ(extract<int>(agg.results, "num_complement_events"), 4);
    EXPECT_EQ(extract<unsigned long>(agg.results, "template_duration"), 100ul);
    EXPECT_EQ(extract<int>(agg.results, "complement_duration"), 200);  // passes through as held
    EXPECT_EQ(agg.results.size(), 9u);

    // When the last block lacks read_start_time, Store throws from map::at after copying the ids,
    // leaving only the three id fields.
    HairpinSplitterSummary missing("hairpin_splitter_summary");
    DataBlock last = block(true, 1);
    last.erase("read_start_time");
    EXPECT_EQ(OutOfRangeOf(missing, {last}), "map::at");
    EXPECT_EQ(Keys(missing.results), (std::vector<std::string>{"channel", "data_id", "read_id"}));
}

// A classified block yields 15 fields: the absent rear group is filled with "[none]" and front
// values keep their stored types.
TEST(BarcodeSummaryTest, GroupsFollowTheLastBlock) {
    DataBlock classified = Ids();
    classified["barcode_arrangement"] = std::string("barcode01");
    classified["barcode_full_arrangement"] = std::string("NB01");
    classified["barcode_kit"] = std::string("kit");
    classified["barcode_variant"] = std::string("var");
    classified["barcode_score"] = 80.0f;
    classified["barcode_front_id"] = std::string("NB01_front");
    classified["barcode_front_score"] = 90.0f;
    classified["barcode_front_refseq"] = std::string("ACGT");
    classified["barcode_front_foundseq"] = std::string("ACGA");
    classified["barcode_front_foundseq_length"] = 4;
    classified["barcode_front_begin_index"] = 12;

    BarcodeSummary agg("barcode_summary");
    agg.Store({classified});
    EXPECT_EQ(agg.results.size(), 15u);
    EXPECT_EQ(extract<std::string>(agg.results, "barcode_rear_id"), "[none]");
    EXPECT_EQ(extract<int>(agg.results, "barcode_front_begin_index"), 12);

    // Only the last block counts: an arrangement of "[none]" writes just the arrangement and the
    // front and rear ids, alongside the ids.
    DataBlock unclassified = Ids();
    unclassified["barcode_arrangement"] = std::string("[none]");
    BarcodeSummary last("barcode_summary");
    last.Store({classified, unclassified});
    EXPECT_EQ(Keys(last.results),
              (std::vector<std::string>{"barcode_arrangement", "barcode_front_id", "barcode_rear_id",
                                        "channel", "data_id", "read_id"}));

    // A last block without barcode_arrangement leaves the results empty, ids included.
    BarcodeSummary noArrangement("barcode_summary");
    noArrangement.Store({classified, Ids()});
    EXPECT_TRUE(noArrangement.results.empty());

    DataBlock emptyFront = unclassified;
    emptyFront["barcode_front_id"] = std::string("");  // not "[none]": its group must be present
    BarcodeSummary failing("barcode_summary");
    EXPECT_EQ(OutOfRangeOf(failing, {emptyFront}), "map::at");

    // A classified block without barcode_kit also fails the lookup, so the kit is required once an
    // arrangement other than "[none]" is set.
    DataBlock kitless = classified;
    kitless.erase("barcode_kit");
    EXPECT_EQ(OutOfRangeOf(failing, {kitless}), "map::at");
}

// Only the first block's error_message survives ("boom", not "bang"), the block count goes to
// stderr, and no channel is written even though Ids sets one.
TEST(ErrorAggregatorTest, KeepsTheFirstFailureAndCountsAll) {
    DataBlock first = Ids("error"), second = Ids("error");
    first["error_message"] = std::string("boom");
    second["data_id"] = std::string("d2");
    second["error_message"] = std::string("bang");
    ErrorAggregator agg("error");
    testing::internal::CaptureStderr();
    agg.Store({first, second});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aggregating 2 errors.\n");
    EXPECT_EQ(Keys(agg.results), (std::vector<std::string>{"data_id", "error_message", "read_id"}));
    EXPECT_EQ(extract<std::string>(agg.results, "error_message"), "boom");

    // A block without error_message throws from map::at after the count is printed; read_id is
    // already "error", not the block's "read7".
    ErrorAggregator ordinary("error");
    testing::internal::CaptureStderr();
    EXPECT_EQ(OutOfRangeOf(ordinary, {Ids("read7")}), "map::at");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Aggregating 1 errors.\n");
    EXPECT_EQ(extract<std::string>(ordinary.results, "read_id"), "error");
}

// Aligner results prefix every kept field with "alignment_" except read_id and channel, and drop
// the callback, message, memory, timing and speed stamps set below, leaving seven fields.
TEST(AlignmentSummaries, PrefixEverythingButIdsAndDropFrameworkStamps) {
    DataBlock b;
    b["read_id"] = std::string("r");
    b["channel"] = 2;
    b["genome"] = std::string("chr1");
    b["score"] = 50;
    b["strand_section"] = Framework::TEMPLATE;
    b["events_input"] = 3ul;
    b["sam_output"] = std::make_shared<std::string>("sam");
    for (const char* stamp : {"callback_name", "sender", "message", "timestamp"})
        b[stamp] = std::string("x");
    for (const char* stamp : {"curr_mem_usage", "max_mem_usage", "bases_input"}) b[stamp] = 1ul;
    b["work_duration"] = 0.5f;
    b["speed_kbase_per_sec"] = 1.5f;

    AlignerSummary aligner("aligner_summary_1d");
    aligner.Store({b});
    EXPECT_EQ(Keys(aligner.results),
              (std::vector<std::string>{"alignment_events_input", "alignment_genome",
                                        "alignment_sam_output", "alignment_score",
                                        "alignment_strand_section", "channel", "read_id"}));
    EXPECT_EQ(extract<Framework::StrandSection>(aligner.results, "alignment_strand_section"),
              Framework::TEMPLATE);
    // Equal shared_ptrs show that sam_output is passed on as the same pointer rather than a copied
    // string.
    EXPECT_EQ(extract<std::shared_ptr<std::string>>(aligner.results, "alignment_sam_output"),
              extract<std::shared_ptr<std::string>>(b, "sam_output"));

    // The calibration detector applies the "calibration_strand_" prefix to the same block, so
    // score becomes calibration_strand_score.
    CalibDetectorSummary calib("calib_detector_summary_1d");
    calib.Store({b});
    EXPECT_EQ(extract<int>(calib.results, "calibration_strand_score"), 50);
    EXPECT_TRUE(calib.results.count("calibration_strand_strand_section"));

    // An empty Store keeps the previous seven fields; two blocks for one read throw a
    // runtime_error naming the callback, and the results stay as they were.
    calib.Store({});
    EXPECT_EQ(calib.results.size(), 7u);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { calib.Store({b, b}); }),
              "Aligner/CalibDetector must only send one summary per read. This read sent 2 under callback name "
              "'calib_detector_summary_1d': give each strand its own aligner or calibration detector node, with a "
              "callback named for its strand.");
    EXPECT_EQ(calib.results.size(), 7u);
}

// Module 1 takes the first block even when it is flagged NO_DATA (str_len 6) and keeps four
// fields; module 2 takes the first block without NO_DATA (final_value 9), and a list of only
// NO_DATA blocks gives empty results.
TEST(SelfTestSummaries, FirstBlockAndFirstDataBlock) {
    auto block = [](unsigned int flags, int value) {
        DataBlock b;
        b["data_id"] = std::string("data1");
        b["read_id"] = std::string("read1");
        b["read_start_time"] = 25ul;
        b["str_len"] = value;
        b["final_string"] = std::string("foo");
        b["final_value"] = value;
        b["flags"] = flags;
        return b;
    };
    TestModule1Summary one("module1_summary");
    one.Store({block(Framework::NO_DATA, 6), block(0, 9)});
    EXPECT_EQ(Keys(one.results),
              (std::vector<std::string>{"data_id", "read_id", "read_start_time", "str_len"}));
    EXPECT_EQ(extract<int>(one.results, "str_len"), 6);

    TestModule2Summary two("module2_output");
    two.Store({block(Framework::NO_DATA, 6), block(0, 9)});
    EXPECT_EQ(extract<int>(two.results, "final_value"), 9);
    EXPECT_EQ(two.results.size(), 5u);

    TestModule2Summary nothing("module2_output");
    nothing.Store({block(Framework::NO_DATA, 6)});
    EXPECT_TRUE(nothing.results.empty());
}
