/*
 * Feeds raw read chunks into the DataTrimmer module through accept_raw_read and records what it
 * emits, tagged raw for passed samples and summary for per-chunk reports. Each Trimmer helper owns
 * one module set up for channels 1 and 2 plus a Capture, so a test sends a read's chunks in order,
 * the first flagged NEW_READ and the last END_OF_READ, then inspects the captured blocks. The
 * cases cover trimming a leading stall, rounding and regrouping output chunks, rejected reads,
 * empty and NO_DATA blocks, channel reset and swapping, and refused settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "error_of.h"
#include "framework/flags.h"
#include "module_helpers.h"
#include "segmentation/data_trimmer_module.h"

namespace {

using Framework::DataBlock;
using namespace Framework;
using namespace segtest;

// A read that starts with a 500-sample stall at 250 pA and goes on as a
// noise-free strand of 20-sample steps, so that the first chunk segments into
// many events and the stall ends exactly at sample 500.
std::vector<float> stalled_read(size_t n, size_t stall = 500) {
    // A stall of 0 leaves the staircase whole, and a stall longer than n covers all of it.
    std::vector<float> x = staircase(n, 20, {80, 100, 90, 110, 85, 105});
    std::fill(x.begin(), x.begin() + std::min(n, stall), 250.0f);
    return x;
}

struct Trimmer {
    // The event settings are fixed here; extra is applied last, so it can override any of them,
    // min_samples_out and round_samples_out included.
    explicit Trimmer(int min_samples_out = 10000, int round_samples_out = 1, DataBlock extra = {}) {
        DataBlock settings;
        settings["min_events"] = 5;
        settings["delta"] = 3.0f;
        settings["ev_window"] = 3;
        settings["ev_threshold"] = 2.0f;
        settings["min_samples_out"] = min_samples_out;
        settings["round_samples_out"] = round_samples_out;
        settings["channels"] = channels({1, 2});
        for (const auto& [key, value] : extra) settings[key] = value;
        module = std::make_unique<Modules::DataTrimmer>(settings);
        module->AddLink("accept_raw_read", capture, "raw");
        module->AddLink("summary", capture, "summary");
    }
    void Send(const std::string& read_id, unsigned int flags, std::vector<float> x, unsigned long start_time,
              int channel = 1) {
        DataBlock b;
        b["channel"] = channel;
        b["flags"] = flags;
        b["read_id"] = read_id;
        // The data_id is the read id plus "-data", which lets tests tell the read's own data_id
        // from one brought by a later block.
        b["data_id"] = read_id + "-data";
        b["start_time"] = start_time;
        b["sampling_rate"] = 4000.0f;
        b["raw"] = samples(std::move(x));
        module->Invoke("accept_raw_read", b);
    }
    std::unique_ptr<Modules::DataTrimmer> module;
    Capture capture;
};

// Statuses the tests expect: 1 for the chunk where a stall was trimmed, 2 for later chunks of a
// passed read, -1 for a rejected read and 0 for a read passed untrimmed.
void expect_summary(const DataBlock& s, unsigned long chunk_start, int status, unsigned long duration) {
    EXPECT_EQ(get<unsigned long>(s, "chunk_start_time"), chunk_start);
    EXPECT_EQ(get<int>(s, "status"), status);
    EXPECT_EQ(get<unsigned long>(s, "duration"), duration);
}

TEST(DataTrimmer, WholeReadIsTrimmedAndRoundedDown) {
    Trimmer t(10000, 4);
    const auto x = stalled_read(20003);
    t.Send("r1", NEW_READ | END_OF_READ, x, 7000);
    ASSERT_EQ(t.capture.received.size(), 2u);
    EXPECT_EQ(t.capture.received[0].first, "raw");  // the chunk goes before its summary
    const DataBlock& chunk = t.capture.received[0].second;
    // 20003 - 500 = 19503 samples remain; rounding down to a multiple of 4 gives 19500, so the
    // chunk ends at sample 20000.
    EXPECT_EQ(raw_of(chunk), std::vector<float>(x.begin() + 500, x.begin() + 20000));
    EXPECT_EQ(get<unsigned int>(chunk, "flags"), NEW_READ | END_OF_READ);
    // Chunk times count samples from the read's start; the start time given to Send travels
    // separately as read_start_time.
    EXPECT_EQ(get<unsigned long>(chunk, "chunk_start_time"), 500u);
    EXPECT_EQ(get<unsigned long>(chunk, "read_start_time"), 7000u);
    EXPECT_EQ(get<std::string>(chunk, "read_id"), "r1");
    EXPECT_EQ(get<std::string>(chunk, "data_id"), "r1-data");
    EXPECT_EQ(get<float>(chunk, "sampling_rate"), 4000.0f);
    const DataBlock& summary = t.capture.received[1].second;
    // The duration is the whole incoming chunk, 20003, stall included.
    expect_summary(summary, 500, 1, 20003);
    EXPECT_EQ(get<unsigned long>(summary, "read_start_time"), 7000u);
    EXPECT_FALSE(summary.HasField("flags"));
    // The record is fresh again: a chunk continuing some read is a mismatch.
    EXPECT_THROW(t.Send("r1", 0, x, 9000), std::runtime_error);
}

TEST(DataTrimmer, SlicedReadIsRegroupedIntoChunks) {
    Trimmer t;
    const auto x = stalled_read(32000);
    for (int k = 0; k < 4; ++k)
        t.Send("r1", (k == 0 ? NEW_READ : 0) | (k == 3 ? END_OF_READ : 0),
               std::vector<float>(x.begin() + 8000 * k, x.begin() + 8000 * (k + 1)), 100 + 8000 * k);
    // Of the 31500 samples after the stall, the first 10000 leave in a NEW_READ chunk and the
    // other 21500 in the END_OF_READ chunk.
    const auto chunks = t.capture.On("raw");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(raw_of(chunks[0]), std::vector<float>(x.begin() + 500, x.begin() + 10500));
    EXPECT_EQ(get<unsigned int>(chunks[0], "flags"), NEW_READ);
    EXPECT_EQ(get<unsigned long>(chunks[0], "chunk_start_time"), 500u);
    EXPECT_EQ(raw_of(chunks[1]), std::vector<float>(x.begin() + 10500, x.end()));
    EXPECT_EQ(get<unsigned int>(chunks[1], "flags"), END_OF_READ);
    EXPECT_EQ(get<unsigned long>(chunks[1], "chunk_start_time"), 10500u);
    const auto summaries = t.capture.On("summary");
    ASSERT_EQ(summaries.size(), 4u);
    expect_summary(summaries[0], 500, 1, 8000);
    // Later summaries give each incoming chunk's offset within the read, 8000 * k, with status 2.
    for (int k = 1; k < 4; ++k) expect_summary(summaries[k], 8000 * k, 2, 8000);
}

TEST(DataTrimmer, LargeChunksLeaveOneOutputChunkPerCallInOrder) {
    // At most one chunk is sent per incoming chunk, so the held samples grow
    // and all leave, in order, with the read's last chunk.
    Trimmer t(3000, 7);
    const auto x = stalled_read(100000);
    for (int k = 0; k < 10; ++k)
        t.Send("r1", (k == 0 ? NEW_READ : 0) | (k == 9 ? END_OF_READ : 0),
               std::vector<float>(x.begin() + 10000 * k, x.begin() + 10000 * (k + 1)), 10000 * k);
    const auto chunks = t.capture.On("raw");
    ASSERT_EQ(chunks.size(), 10u);
    std::vector<float> joined;
    unsigned long next = 500;
    for (size_t k = 0; k < chunks.size(); ++k) {
        const auto part = raw_of(chunks[k]);
        // Every piece is a multiple of 7; each non-final one is 3000 rounded down to 2996 = 428 x
        // 7.
        EXPECT_EQ(part.size() % 7, 0u);
        if (k + 1 < chunks.size()) {
            EXPECT_EQ(part.size(), 2996u);
        }
        // Start times follow on without gaps from the trim point 500.
        EXPECT_EQ(get<unsigned long>(chunks[k], "chunk_start_time"), next);
        next += part.size();
        joined.insert(joined.end(), part.begin(), part.end());
    }
    // The final total 99500 - 9 x 2996 = 72536 rounds down to 72534.
    EXPECT_EQ(joined, std::vector<float>(x.begin() + 500, x.begin() + 500 + 9 * 2996 + 72534));
}

TEST(DataTrimmer, RejectedReadSendsOnlySummaries) {
    Trimmer t;
    // A flat 90 pA signal is rejected: each incoming chunk gets a -1 summary and no samples leave.
    const std::vector<float> flat(3000, 90.0f);
    t.Send("r1", NEW_READ, flat, 100);
    t.Send("r1", 0, flat, 3100);
    t.Send("r1", END_OF_READ, flat, 6100);
    EXPECT_TRUE(t.capture.On("raw").empty());
    const auto summaries = t.capture.On("summary");
    ASSERT_EQ(summaries.size(), 3u);
    // Rejected summaries still give each chunk's offset, 0, 3000 and 6000.
    expect_summary(summaries[0], 0, -1, 3000);
    expect_summary(summaries[1], 3000, -1, 3000);
    expect_summary(summaries[2], 6000, -1, 3000);
    EXPECT_FALSE(summaries[1].HasField("flags"));
    EXPECT_EQ(get<unsigned int>(summaries[2], "flags"), END_OF_READ);

    // A short first chunk that also ends the read: one summary, no output.
    t.Send("r2", NEW_READ | END_OF_READ, flat, 9000);
    EXPECT_EQ(get<unsigned int>(t.capture.On("summary").back(), "flags"), END_OF_READ);
    EXPECT_TRUE(t.capture.On("raw").empty());
}

TEST(DataTrimmer, NoStallOrAStallEndingAtZeroPassesEverything) {
    Trimmer t;
    const auto x = stalled_read(4000, 0);
    t.Send("r1", NEW_READ | END_OF_READ, x, 0);
    // With no stall the read leaves whole, with trim point 0 and status 0.
    EXPECT_EQ(raw_of(t.capture.On("raw").at(0)), x);
    expect_summary(t.capture.On("summary").at(0), 0, 0, 4000);
}

TEST(DataTrimmer, EmptyAndTinyFinalChunks) {
    // A round_samples_out of 100000 exceeds any total here, so the 3500 samples after the stall
    // round down to none.
    Trimmer t(10000, 100000);
    // A final total below round_samples_out still sends one empty chunk.
    t.Send("r1", NEW_READ | END_OF_READ, stalled_read(4000), 0);
    const auto chunk = t.capture.On("raw").at(0);
    EXPECT_TRUE(raw_of(chunk).empty());
    EXPECT_EQ(get<unsigned int>(chunk, "flags"), NEW_READ | END_OF_READ);

    // An empty read goes on with NO_DATA added and without a summary.
    t.capture.received.clear();
    // An empty first-and-last chunk goes on as it came, with NO_DATA added and no summary.
    t.Send("e", NEW_READ | END_OF_READ, {}, 0);
    ASSERT_EQ(t.capture.received.size(), 1u);
    EXPECT_EQ(get<unsigned int>(t.capture.received[0].second, "flags"), NEW_READ | END_OF_READ | NO_DATA);
}

TEST(DataTrimmer, EmptyLastChunkEndsTheReadInProgress) {
    // The held samples of a passed read go out as its last chunk; a rejected
    // read gets its closing summary.
    Trimmer t;
    const auto x = stalled_read(4000);
    t.Send("r1", NEW_READ, x, 100);
    // The 3500 samples after the stall are held, being fewer than min_samples_out 10000; the empty
    // END_OF_READ chunk releases them.
    t.Send("r1", END_OF_READ, {}, 4100);
    auto chunks = t.capture.On("raw");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(raw_of(chunks[0]), std::vector<float>(x.begin() + 500, x.end()));
    // Nothing was sent before, so the single chunk carries both NEW_READ and END_OF_READ.
    EXPECT_EQ(get<unsigned int>(chunks[0], "flags"), NEW_READ | END_OF_READ);
    EXPECT_EQ(get<unsigned long>(chunks[0], "chunk_start_time"), 500u);
    // The closing summary sits at offset 4000 with duration 0, the length of the empty chunk.
    expect_summary(t.capture.On("summary").back(), 4000, 2, 0);
    EXPECT_THROW(t.Send("r1", 0, x, 8100), std::runtime_error);  // the record is fresh

    t.capture.received.clear();
    t.Send("r2", NEW_READ, std::vector<float>(3000, 90.0f), 100);
    t.Send("r2", END_OF_READ, {}, 3100);
    EXPECT_TRUE(t.capture.On("raw").empty());
    const auto summaries = t.capture.On("summary");
    ASSERT_EQ(summaries.size(), 2u);
    // The rejected read's closing summary sits at offset 3000 with zero duration and END_OF_READ.
    expect_summary(summaries[1], 3000, -1, 0);
    EXPECT_EQ(get<unsigned int>(summaries[1], "flags"), END_OF_READ);
}

TEST(DataTrimmer, NoDataBlocksThatEndTheReadOrStreamEndTheReadsInProgressFirst) {
    // Channel 1 holds a passed read's samples, channel 2 a rejected read.
    struct Case {
        // Flags of the NO_DATA block sent on channel 1.
        unsigned int flags;
        // Whether the block brings its own data_id, which then replaces the read's own in the
        // flushed chunk.
        bool with_data_id;
        // Whether the block also closes channel 2's rejected read, as END_OF_STREAM does and
        // END_OF_READ does not.
        bool ends_channel_2;
    } cases[] = {
        {NO_DATA | END_OF_STREAM, false, true},  // the shutdown record
        {NO_DATA | END_OF_READ, true, false},
        {NO_DATA | NEW_READ | END_OF_READ, true, false},
    };
    const auto x = stalled_read(4000);
    for (const auto& c : cases) {
        Trimmer t;
        t.Send("a", NEW_READ, x, 0, 1);
        t.Send("b", NEW_READ, std::vector<float>(3000, 90.0f), 0, 2);
        t.capture.received.clear();
        DataBlock in;
        in["channel"] = 1;
        in["flags"] = c.flags;
        if (c.with_data_id) in["data_id"] = std::string("x-data");
        // The block has no samples and no read id; channel 1's held samples leave first as the
        // read's last chunk.
        t.module->Invoke("accept_raw_read", in);

        const auto raw = t.capture.On("raw");
        ASSERT_EQ(raw.size(), 2u) << c.flags;
        EXPECT_EQ(raw_of(raw[0]), std::vector<float>(x.begin() + 500, x.end()));
        EXPECT_EQ(get<unsigned int>(raw[0], "flags"), NEW_READ | END_OF_READ);
        EXPECT_EQ(get<std::string>(raw[0], "read_id"), "a");
        // The flushed chunk takes the block's data_id when it has one, and otherwise keeps the
        // read's own.
        EXPECT_EQ(get<std::string>(raw[0], "data_id"), c.with_data_id ? "x-data" : "a-data");
        EXPECT_EQ(get<unsigned int>(raw[1], "flags"), c.flags);  // then the block itself
        const auto summaries = t.capture.On("summary");
        ASSERT_EQ(summaries.size(), c.ends_channel_2 ? 1u : 0u);
        if (c.ends_channel_2) {
            EXPECT_EQ(get<std::string>(summaries[0], "read_id"), "b");
            EXPECT_EQ(get<int>(summaries[0], "status"), -1);
            EXPECT_EQ(get<unsigned int>(summaries[0], "flags"), END_OF_READ);
            EXPECT_EQ(get<std::string>(summaries[0], "data_id"), "b-data");
        }
        // Ended reads leave nothing behind.
        EXPECT_THROW(t.Send("a", 0, x, 4000, 1), std::runtime_error);
    }
}

TEST(DataTrimmer, NoDataBlocksResetEveryChannel) {
    Trimmer t;
    t.Send("a", NEW_READ, stalled_read(4000), 0, 1);
    t.Send("b", NEW_READ, stalled_read(4000), 0, 2);
    DataBlock reset;
    reset["channel"] = 1;
    reset["flags"] = RESET_CHANNEL | NO_DATA;
    reset["read_id"] = std::string("message");
    // RESET_CHANNEL sent on channel 1 drops the held reads of both channels.
    t.module->Invoke("accept_raw_read", reset);
    const auto forwarded = t.capture.On("raw");
    ASSERT_EQ(forwarded.size(), 1u);  // the held samples are discarded, not sent
    // Both summaries come from the two first chunks; the reset itself emits none.
    EXPECT_EQ(t.capture.On("summary").size(), 2u);
    EXPECT_EQ(get<std::string>(forwarded[0], "read_id"), "message");
    EXPECT_EQ(get<unsigned int>(forwarded[0], "flags"), RESET_CHANNEL | NO_DATA);
    // Channel 2's read was dropped as well: its next chunk is a mismatch.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { t.Send("b", 0, stalled_read(100), 4000, 2); }),
              "DataTrimmer: Received data from read b while processing read ");
}

TEST(DataTrimmer, RefusesSettingsThatWouldOverrunBuffers) {
    struct Case {
        const char* key;
        int value;
    } cases[] = {{"min_events", 0},
                 {"round_samples_out", 0},
                 {"min_samples_out", -1},
                 {"rna_stall_average_window", 0},
                 {"rna_stall_window_length", 0}};
    for (const auto& c : cases) {
        DataBlock extra;
        extra["rna_stall_removal"] = true;
        extra["rna_stall_threshold"] = 1.0f;
        extra["rna_stall_average_window"] = 3;
        extra["rna_stall_window_length"] = 3;
        // RNA stall removal is on in every case with valid windows of 3, and the key under test
        // then overrides its own entry, so only that setting is out of range.
        extra[c.key] = c.value;
        const std::string error = ErrorOf<std::runtime_error>([&] {
            if (std::string(c.key) == "min_samples_out")
                Trimmer(-1, 1, extra);
            else if (std::string(c.key) == "round_samples_out")
                Trimmer(10000, 0, extra);
            else if (std::string(c.key) == "min_events") {
                DataBlock settings = extra;
                settings["delta"] = 3.0f;
                settings["ev_window"] = 3;
                settings["ev_threshold"] = 2.0f;
                settings["channels"] = channels({1});
                Modules::DataTrimmer m(settings);
            } else
                Trimmer(10000, 1, extra);
        });
        // Each message names the offending setting with its data_trimmer prefix.
        EXPECT_NE(error.find(std::string("data_trimmer.") + c.key), std::string::npos) << c.key << ": " << error;
    }
}

TEST(DataTrimmer, RnaRuleTrimsAtTheRaisedNoiseStretch) {
    // Noise-free steps give events of zero deviation; a stretch of steps with
    // small alternating noise (too small to split them) marks the RNA stall.
    DataBlock extra;
    extra["rna_stall_removal"] = true;
    extra["rna_stall_threshold"] = 1.0f;
    extra["rna_stall_average_window"] = 1;
    extra["rna_stall_window_length"] = 3;
    Trimmer t(10000, 1, extra);
    // There is no 250 pA stall here, so the trim point can only come from the RNA rule.
    std::vector<float> x = staircase(6000, 20, {80, 100, 90, 110, 85, 105});
    // Samples 1000 to 1199 alternate by +2 and -2, covering ten 20-sample steps.
    for (size_t i = 1000; i < 1200; ++i) x[i] += (i % 2 ? 2.0f : -2.0f);
    t.Send("r1", NEW_READ | END_OF_READ, x, 0);
    const auto summary = t.capture.On("summary").at(0);
    EXPECT_EQ(get<int>(summary, "status"), 1);
    const unsigned long trim = get<unsigned long>(summary, "chunk_start_time");
    EXPECT_EQ(trim, 1040u);  // the third event of the first run of more than 3
    // 6000 - 1040 = 4960 samples are passed on.
    EXPECT_EQ(raw_of(t.capture.On("raw").at(0)).size(), 6000 - trim);
}

TEST(DataTrimmer, OneGlitchSampleAnywhereInAnyUnitLeavesTheTrim) {
    // A glitch low enough to pull part of the stall below the threshold would
    // end the stall at the glitch. The read is passed on as it came.
    const float big = std::numeric_limits<float>::max();
    const auto clean = stalled_read(6000);
    // The hex literal 0x1p17f is 2^17 = 131072; the signal and ev_threshold are scaled together,
    // so the trim point must not depend on the units.
    for (float scale : {1.0f, 0x1p17f}) {
        DataBlock extra;
        extra["ev_threshold"] = 2.0f * scale;
        // Positions 0 to 499 lie inside the stall and 3000 lies in the strand.
        for (size_t at : {0, 50, 100, 250, 499, 3000})
            for (float value : {-1e5f, -1e6f, -big, 1e5f, big}) {
                Trimmer t(10000, 1, extra);
                auto x = clean;
                for (float& v : x) v *= scale;
                // Values of plus or minus float max are left unscaled, since multiplying them by
                // 2^17 would overflow to infinity.
                x[at] = std::abs(value) == big ? value : value * scale;
                t.Send("r1", NEW_READ | END_OF_READ, x, 0);
                const auto summary = t.capture.On("summary").at(0);
                EXPECT_EQ(get<unsigned long>(summary, "chunk_start_time"), 500u)
                    << "scale " << scale << " at " << at << " value " << value;
                // A glitch at 3000 lies after the stall and stays in the output.
                EXPECT_EQ(raw_of(t.capture.On("raw").at(0)), std::vector<float>(x.begin() + 500, x.end()));
            }
    }
}

TEST(DataTrimmer, SwapChannelDataMovesTheReadInProgress) {
    Trimmer a, b;
    const auto x = stalled_read(4100);
    const std::vector<float> head(x.begin(), x.begin() + 4000), tail(x.begin() + 4000, x.end());
    a.Send("r1", NEW_READ, head, 0, 1);
    // After the swap a's channel 1 has no read, while r1 goes on in b's channel 1 with its held
    // samples and its NEW_READ flag.
    a.module->SwapChannelData(1, 2, *b.module);
    EXPECT_THROW(a.Send("r1", END_OF_READ, tail, 4000, 1), std::runtime_error);
    b.Send("r1", END_OF_READ, tail, 4000, 1);
    const auto chunk = b.capture.On("raw").at(0);
    EXPECT_EQ(raw_of(chunk), std::vector<float>(x.begin() + 500, x.end()));
    EXPECT_EQ(get<unsigned int>(chunk, "flags"), NEW_READ | END_OF_READ);

    // Within one instance both channels keep their reads, also when a
    // channel is swapped with itself.
    Trimmer c;
    c.Send("r2", NEW_READ, head, 0, 1);
    c.Send("r3", NEW_READ, head, 0, 2);
    // Swapping channels 1 and 2 of the same instance, or a channel with itself, leaves each read
    // continuing on its own channel.
    c.module->SwapChannelData(1, 2, *c.module);
    c.module->SwapChannelData(1, 1, *c.module);
    c.Send("r2", END_OF_READ, tail, 4000, 1);
    c.Send("r3", END_OF_READ, tail, 4000, 2);
    const auto chunks = c.capture.On("raw");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(get<std::string>(chunks[0], "read_id"), "r2");
    EXPECT_EQ(get<std::string>(chunks[1], "read_id"), "r3");
}

TEST(DataTrimmer, Errors) {
    Trimmer t;
    // Channel 3 is not among the configured channels 1 and 2.
    EXPECT_THROW(t.Send("r1", NEW_READ, stalled_read(10), 0, 3), std::runtime_error);
    t.Send("r1", NEW_READ, stalled_read(4000), 0);
    // A chunk without NEW_READ must belong to the read in progress on its channel.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { t.Send("r9", 0, stalled_read(10), 4000); }),
              "DataTrimmer: Received data from read r9 while processing read r1");
    DataBlock settings;
    settings["min_events"] = 5;
    settings["delta"] = 3.0f;
    settings["ev_window"] = 3;
    settings["ev_threshold"] = 2.0f;
    settings["channels"] = channels({1});
    // A module with no links refuses to be invoked.
    Modules::DataTrimmer unlinked(settings);
    DataBlock b;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { unlinked.Invoke("accept_raw_read", b); }),
              "DataTrimmer has no registered 'accept_raw_read' link.");
}

}  // namespace
