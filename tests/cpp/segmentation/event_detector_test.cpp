/*
 * Tests an event-detection module that turns raw sample chunks into event tables per channel and
 * forwards them, with a per-chunk summary, to linked receivers. The helpers build the module with
 * fixed window and threshold settings, feed it chunks, and compute the expected events by calling
 * the same multi t-test detector directly on each chunk. The module holds a read's events across
 * chunks until `min_events` is reached or the read ends, drops `trim_front` events from the first
 * block it sends, and flushes held reads when a new read, a no-data end marker or a channel swap
 * calls for it. The tests check the order of outputs, the flags and metadata carried, and the
 * errors raised on mismatched input or bad settings.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "error_of.h"
#include "framework/flags.h"
#include "module_helpers.h"
#include "segmentation/event_detector_module.h"
#include "segmentation/multi_ttest.h"

namespace {

using Framework::DataBlock;
using namespace Framework;
using namespace segtest;
using Events = Common::EventData<Deep>;

// Noise-free steps of 20 samples: one event per step.
std::vector<float> steps(size_t count) { return staircase(20 * count, 20, {80, 100, 90, 110}); }

// Uses the same windows and thresholds as the module's settings, so its rows must match the
// module's bit for bit. The offset is the chunk's start time, giving starts in read coordinates.
Events detect(const std::vector<float>& x, unsigned long offset) {
    Events ev = Common::event_detect_multi_ttest(x, 3, 6, 1.0, 1.0, 1.0);
    for (auto& s : ev.start) s += offset;
    return ev;
}

// Links both outputs to one Capture, so `received` keeps the events and summary blocks in the
// order they were sent.
struct Detector {
    explicit Detector(int min_events, int trim_front = 0) {
        DataBlock settings;
        settings["trim_front"] = trim_front;
        settings["window1"] = 3;
        settings["window2"] = 6;
        settings["min_events"] = min_events;
        settings["threshold1"] = 1.0f;
        settings["threshold2"] = 1.0f;
        settings["peak_height"] = 1.0f;
        settings["channels"] = channels({1, 2});
        module = std::make_unique<Modules::EventDetector>(settings);
        module->AddLink("accept_events", capture, "events");
        module->AddLink("summary", capture, "summary");
    }
    // Defaults to read start 5000 on channel 1. The data id is derived from the read id, so a test
    // can tell which input block an output's data id came from.
    void Send(const std::string& read_id, unsigned int flags, std::vector<float> x, unsigned long chunk_start,
              unsigned long read_start = 5000, int channel = 1) {
        DataBlock b;
        b["channel"] = channel;
        b["flags"] = flags;
        b["read_id"] = read_id;
        b["data_id"] = read_id + "-data";
        b["read_start_time"] = read_start;
        b["chunk_start_time"] = chunk_start;
        b["sampling_rate"] = 4000.0f;
        b["raw"] = samples(std::move(x));
        module->Invoke("accept_raw_read", b);
    }
    std::unique_ptr<Modules::EventDetector> module;
    Capture capture;
};

// Copies the table out of the shared pointer the module attaches.
Events events_of(const DataBlock& b) { return *get<std::shared_ptr<Events>>(b, "events"); }

// Rows first .. end of a, then all of b.
Events join(const Events& a, size_t first, const Events& b = Events()) {
    // `first` must not exceed `a`'s row count. For example, join(all, 2) on 8 rows keeps rows 2 to
    // 7 and appends nothing.
    Events out;
    out.mean.assign(a.mean.begin() + first, a.mean.end());
    out.stdv.assign(a.stdv.begin() + first, a.stdv.end());
    out.start.assign(a.start.begin() + first, a.start.end());
    out.length.assign(a.length.begin() + first, a.length.end());
    out.mean.insert(out.mean.end(), b.mean.begin(), b.mean.end());
    out.stdv.insert(out.stdv.end(), b.stdv.begin(), b.stdv.end());
    out.start.insert(out.start.end(), b.start.begin(), b.start.end());
    out.length.insert(out.length.end(), b.length.begin(), b.length.end());
    return out;
}

// Compares with exact float equality, because the module is expected to run the same detector on
// the same samples.
void expect_events(const DataBlock& block, const Events& want) {
    const Events got = events_of(block);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.mean, want.mean);
    EXPECT_EQ(got.stdv, want.stdv);
}

// Eight steps give 8 events and a trim of 2 leaves 6. The summary still counts all 8 detected
// events, and it arrives after the events block.
TEST(EventDetector, WholeReadIsOneTrimmedBlock) {
    Detector d(10, 2);
    const auto x = steps(8);
    d.Send("r1", NEW_READ | END_OF_READ, x, 300);
    ASSERT_EQ(d.capture.received.size(), 2u);
    const DataBlock& out = d.capture.received[0].second;
    const Events all = detect(x, 300);
    ASSERT_EQ(all.size(), 8u);
    expect_events(out, join(all, 2));
    EXPECT_EQ(get<unsigned int>(out, "flags"), NEW_READ | END_OF_READ);
    EXPECT_TRUE(get<bool>(out, "end_flag"));
    EXPECT_EQ(get<unsigned long>(out, "read_start_time"), 5000u);
    EXPECT_EQ(get<std::string>(out, "read_id"), "r1");
    EXPECT_EQ(get<std::string>(out, "data_id"), "r1-data");
    EXPECT_EQ(get<float>(out, "sampling_rate"), 4000.0f);
    const DataBlock& summary = d.capture.received[1].second;
    EXPECT_EQ(get<int>(summary, "num_events"), 8);
    EXPECT_EQ(get<int>(summary, "status"), 1);
}

// The first chunk's 6 events stay below min_events 10, so they are held and the summary reports
// status 0. The second chunk brings the total to 12, and they go out trimmed to 10. The last chunk
// ends the read with only 3 events and is sent as they are.
TEST(EventDetector, HoldsChunksUntilEnoughEvents) {
    Detector d(10, 2);
    const auto a = steps(6), b = steps(6);
    d.Send("r1", NEW_READ, a, 0);
    EXPECT_TRUE(d.capture.On("events").empty());
    d.Send("r1", 0, b, 120);
    d.Send("r1", END_OF_READ, steps(3), 240);
    const auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 2u);
    expect_events(out[0], join(detect(a, 0), 2, detect(b, 120)));
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ);
    EXPECT_FALSE(get<bool>(out[0], "end_flag"));
    expect_events(out[1], detect(steps(3), 240));  // fewer than min_events, untrimmed
    EXPECT_EQ(get<unsigned int>(out[1], "flags"), END_OF_READ);
    const auto summaries = d.capture.On("summary");
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(get<int>(summaries[0], "status"), 0);
    EXPECT_EQ(get<int>(summaries[1], "status"), 1);
    EXPECT_EQ(get<int>(summaries[2], "status"), 1);
    EXPECT_EQ(get<int>(summaries[2], "num_events"), 3);
}

// With min_events 0 the first block goes out at once. Its 3 events all fall to the trim of 5, and
// the later block is not trimmed.
TEST(EventDetector, TrimLargerThanTheFirstBlockLeavesItEmpty) {
    Detector d(0, 5);
    d.Send("r1", NEW_READ, steps(3), 0);
    d.Send("r1", END_OF_READ, steps(4), 60);
    const auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(events_of(out[0]).size(), 0u);
    expect_events(out[1], detect(steps(4), 60));
}

// The held read r1 goes out as complete, with its own id and start time, but it carries the data
// id of the r2 block that ended it.
TEST(EventDetector, NewReadFlushesTheHeldRead) {
    Detector d(100);
    d.Send("r1", NEW_READ, steps(4), 0);
    d.Send("r2", NEW_READ | END_OF_READ, steps(3), 0, 9000);
    const auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 2u);
    expect_events(out[0], detect(steps(4), 0));
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ | END_OF_READ);
    EXPECT_TRUE(get<bool>(out[0], "end_flag"));
    EXPECT_EQ(get<std::string>(out[0], "read_id"), "r1");
    EXPECT_EQ(get<std::string>(out[0], "data_id"), "r2-data");
    EXPECT_EQ(get<unsigned long>(out[0], "read_start_time"), 5000u);
    EXPECT_EQ(get<std::string>(out[1], "read_id"), "r2");
    EXPECT_EQ(get<unsigned long>(out[1], "read_start_time"), 9000u);
}

// A negative min_events is never met, so 4 + 4 + 2 = 10 events go out in one block when the read
// ends.
TEST(EventDetector, NegativeMinEventsHoldsUntilTheReadEnds) {
    Detector d(-1);
    d.Send("r1", NEW_READ, steps(4), 0);
    d.Send("r1", 0, steps(4), 80);
    EXPECT_TRUE(d.capture.On("events").empty());
    d.Send("r1", END_OF_READ, steps(2), 160);
    const auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(events_of(out[0]).size(), 10u);
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ | END_OF_READ);
}

// An empty chunk adds no events. The END_OF_READ that carries no samples still flushes the 2 held
// events.
TEST(EventDetector, EmptyChunksAreZeroNewEvents) {
    Detector d(5);
    d.Send("r1", NEW_READ, steps(2), 0);
    d.Send("r1", 0, {}, 40);  // held events stay held
    EXPECT_TRUE(d.capture.On("events").empty());
    d.Send("r1", END_OF_READ, {}, 40);
    auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 1u);
    expect_events(out[0], detect(steps(2), 0));
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ | END_OF_READ);

    // A read with no samples at all still yields one empty events block and a summary with status
    // 1.
    d.Send("r2", NEW_READ | END_OF_READ, {}, 0);
    out = d.capture.On("events");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(events_of(out[1]).size(), 0u);
    const auto summary = d.capture.On("summary").back();
    EXPECT_EQ(get<int>(summary, "num_events"), 0);
    EXPECT_EQ(get<int>(summary, "status"), 1);
}

TEST(EventDetector, HeldEmptyFirstChunkStillStartsTheRead) {
    // The data trimmer sends an empty first chunk (NEW_READ) when it holds
    // all samples back; the read's first sent block must still carry
    // NEW_READ and lose the front events.
    Detector d(5, 2);
    // This empty chunk produces only a status 0 summary. The next chunk lacks NEW_READ, yet it is
    // treated as the read's first block.
    d.Send("r1", NEW_READ, {}, 0);
    d.Send("r1", END_OF_READ, steps(4), 0);
    const auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 1u);
    expect_events(out[0], join(detect(steps(4), 0), 2));
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ | END_OF_READ);
    const auto summaries = d.capture.On("summary");
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(get<int>(summaries[0], "status"), 0);
    EXPECT_EQ(get<int>(summaries[0], "num_events"), 0);
}

TEST(EventDetector, NoDataBlocksThatEndTheReadOrStreamSendTheHeldEventsFirst) {
    struct Case {
        unsigned int flags;
        bool with_data_id;
        std::vector<std::string> ended;  // read ids whose held events go out, in channel order
        std::string data_id;             // of the blocks that end them
    } cases[] = {
        {NO_DATA | END_OF_STREAM, false, {"r1", "r2"}, "own"},  // the shutdown record
        {NO_DATA | END_OF_READ, true, {"r1"}, "x-data"},
        {NO_DATA | NEW_READ | END_OF_READ, true, {"r1"}, "x-data"},
        {NO_DATA, true, {}, ""},
        {NO_DATA | RESET_CHANNEL, true, {}, ""},
    };
    // Each case starts a fresh module holding r1 on channel 1 and r2 on channel 2, with 3 events
    // each, because min_events 100 is never reached.
    for (const auto& c : cases) {
        Detector d(100, 1);
        d.Send("r1", NEW_READ, steps(3), 0, 5000, 1);
        d.Send("r2", NEW_READ, steps(3), 0, 5000, 2);
        d.capture.received.clear();
        // The block carries only a channel, flags and sometimes a data id, but no read fields or
        // samples.
        DataBlock in;
        in["channel"] = 1;
        in["flags"] = c.flags;
        if (c.with_data_id) in["data_id"] = std::string("x-data");
        d.module->Invoke("accept_raw_read", in);
        const auto out = d.capture.On("events");
        // Each ended read gives one block, followed by the no-data block itself.
        ASSERT_EQ(out.size(), c.ended.size() + 1) << c.flags;
        for (size_t i = 0; i < c.ended.size(); ++i) {
            EXPECT_EQ(get<std::string>(out[i], "read_id"), c.ended[i]);
            EXPECT_EQ(get<unsigned int>(out[i], "flags"), NEW_READ | END_OF_READ);
            EXPECT_TRUE(get<bool>(out[i], "end_flag"));
            EXPECT_EQ(get<std::string>(out[i], "data_id"), c.data_id == "own" ? c.ended[i] + "-data" : c.data_id);
            // The trim of 1 applies because these are the first blocks sent for each read.
            expect_events(out[i], join(detect(steps(3), 0), 1));
        }
        EXPECT_EQ(get<unsigned int>(out.back(), "flags"), c.flags);  // then the block itself, unchanged
        EXPECT_TRUE(d.capture.On("summary").empty());

        // An ended or discarded read leaves nothing behind; a plain no-data
        // block keeps the held events for the read's next chunk.
        d.capture.received.clear();
        // For plain NO_DATA the 3 held events plus 1 new one, less the trim of 1, give 3. After an
        // ended or reset read, only the new chunk's single event remains.
        d.Send("r1", END_OF_READ, steps(1), 60, 5000, 1);
        const size_t rows = events_of(d.capture.On("events").at(0)).size();
        EXPECT_EQ(rows, c.flags == NO_DATA ? 3u : 1u) << c.flags;
    }

    // Channel 7 is not in the configured channels, so even a shutdown record for it is refused.
    DataBlock end;
    end["channel"] = 7;
    end["flags"] = NO_DATA | END_OF_STREAM;
    Detector d(100);
    EXPECT_THROW(d.module->Invoke("accept_raw_read", end), std::runtime_error);
}

TEST(EventDetector, NewReadEndsAHeldFirstChunkWithoutEvents) {
    // A read whose only chunk so far was empty has started: a new read ends it.
    Detector d(5);
    d.Send("r1", NEW_READ, {}, 0);
    d.Send("r2", NEW_READ | END_OF_READ, steps(6), 0);
    const auto out = d.capture.On("events");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(get<std::string>(out[0], "read_id"), "r1");
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ | END_OF_READ);
    EXPECT_EQ(events_of(out[0]).size(), 0u);
    EXPECT_EQ(get<std::string>(out[1], "read_id"), "r2");
}

// A chunk without NEW_READ must match the held read's id and its reported start time.
TEST(EventDetector, MismatchErrors) {
    Detector d(100);
    d.Send("r1", NEW_READ, steps(3), 0);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { d.Send("r9", 0, steps(3), 60); }),
              "EventDetector::AcceptRawRead(): Expected read id r1, but received r9");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { d.Send("r1", 0, steps(3), 60, 5001); }),
              "EventDetector: Readr1 was previously reported to start at sample 5000, but now received start time "
              "5001");
}

// Each case breaks one setting, and construction must fail with a message naming the key under the
// `event_detector.` prefix.
TEST(EventDetector, RefusesSettingsThatWouldOverrunBuffers) {
    struct Case {
        const char* key;
        int value;
    } cases[] = {{"window1", 0}, {"window2", -3}, {"trim_front", -1}};
    for (const auto& c : cases) {
        DataBlock settings;
        settings["trim_front"] = 0;
        settings["window1"] = 3;
        settings["window2"] = 6;
        settings["min_events"] = 1;
        settings["threshold1"] = 1.0f;
        settings["threshold2"] = 1.0f;
        settings["peak_height"] = 1.0f;
        settings["channels"] = channels({1});
        settings[c.key] = c.value;
        const std::string error = ErrorOf<std::runtime_error>([&] { Modules::EventDetector m(settings); });
        EXPECT_NE(error.find(std::string("event_detector.") + c.key), std::string::npos) << c.key << ": " << error;
    }
}

TEST(EventDetector, SwapChannelDataMovesHeldEvents) {
    Detector a(100), b(100);
    a.Send("r1", NEW_READ, steps(3), 0, 5000, 1);
    // Swapping across instances moves the held r1 record to b along with channel 1, so `a` no
    // longer accepts that channel.
    a.module->SwapChannelData(1, 2, *b.module);
    // b now serves channel 1 with a's held read; a serves channel 2 only.
    EXPECT_THROW(a.Send("r1", END_OF_READ, steps(1), 60, 5000, 1), std::runtime_error);
    b.Send("r1", END_OF_READ, steps(1), 60, 5000, 1);
    const auto out = b.capture.On("events");
    ASSERT_EQ(out.size(), 1u);
    // The 3 held events plus 1 new one, with no trim, give 4.
    EXPECT_EQ(events_of(out[0]).size(), 4u);
    EXPECT_EQ(get<unsigned int>(out[0], "flags"), NEW_READ | END_OF_READ);

    // Within one instance the records change places and the channels move
    // with them, so both channels keep their reads; a channel swapped with
    // itself stays as it was.
    Detector c(100);
    c.Send("r2", NEW_READ, steps(2), 0, 6000, 2);
    c.Send("r3", NEW_READ, steps(3), 0, 7000, 1);
    // Both records stay with their channels, so r2 finishes with 2 + 1 = 3 events and r3 with 3 +
    // 1 = 4.
    c.module->SwapChannelData(1, 2, *c.module);
    c.module->SwapChannelData(2, 2, *c.module);
    c.Send("r2", END_OF_READ, steps(1), 40, 6000, 2);
    c.Send("r3", END_OF_READ, steps(1), 60, 7000, 1);
    const auto both = c.capture.On("events");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(get<std::string>(both[0], "read_id"), "r2");
    EXPECT_EQ(events_of(both[0]).size(), 3u);
    EXPECT_EQ(get<std::string>(both[1], "read_id"), "r3");
    EXPECT_EQ(events_of(both[1]).size(), 4u);
}

}  // namespace
