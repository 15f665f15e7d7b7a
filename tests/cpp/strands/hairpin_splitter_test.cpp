/*
 * Drives the hairpin splitter through its accept_events entry point and checks what it emits on
 * its four links: template events, complement events, a 2D notice, and a per-call summary with a
 * log. Harness links all four outputs to one Capture, so the order of emissions can be compared as
 * a list of tags. It also builds each input block from an events table laid back to back from a
 * start sample. A read may span several blocks and held events carry over, so per-channel state is
 * inspected between calls through Buffer and Status. Further cases cover construction settings,
 * error messages raised before any output, statistics taken from the data, pseudo mode, and
 * swapping channel state between two instances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_of.h"
#include "framework/flags.h"
#include "segmentation/module_helpers.h"
#include "strands/hairpin_splitter_module.h"

namespace {

using Framework::DataBlock;
using namespace Framework;
using segtest::Capture;
using segtest::channels;
using segtest::get;
using Splitter = Modules::HairpinSplitter;
using Events = Splitter::Events;
using EventsPtr = Splitter::EventsPtr;

// A block that both opens and closes a read. It is the whole read in one call, and also the flags
// expected when the held events of a finished read go out.
const unsigned int NEW_END = NEW_READ | END_OF_READ;

// Events of the given (mean, length) rows, back to back from sample `start`.
EventsPtr table(const std::vector<std::pair<float, unsigned long>>& rows, unsigned long start = 1000) {
    auto e = std::make_shared<Events>();
    for (const auto& [mean, length] : rows) {
        e->mean.push_back(mean);
        e->stdv.push_back(1.0f);
        e->start.push_back(start);
        e->length.push_back(length);
        // Each row becomes one event with stdv fixed at 1, and start advances by its length. For
        // example, rows {(80,5),(80,5)} from 1000 get starts 1000 and 1005.
        start += length;
    }
    return e;
}

// Mean 80 lies between the poly-T threshold 50 and the peak threshold 100 of fixedSettings, so
// these events can never be read as part of a hairpin. Each lasts 5 samples, so n of them span 5n
// samples.
std::vector<std::pair<float, unsigned long>> strand(int count) {
    return std::vector<std::pair<float, unsigned long>>(static_cast<size_t>(count), {80.0f, 5});
}

// Splices rows, e.g. the hairpin signature between strand runs. The left operand is taken by
// value, so neither input is changed.
std::vector<std::pair<float, unsigned long>> operator+(std::vector<std::pair<float, unsigned long>> a,
                                                     const std::vector<std::pair<float, unsigned long>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fixed thresholds: peak 100, poly-T 50; least peak 10 and poly-T 20
// samples; distance bound 100.
DataBlock fixedSettings(int minSend = 2, int minProc = 5) {
    DataBlock s;
    // As the cases below show, min_send_events is the least number of events sent at once unless
    // the read ends. min_proc_events is the least needed before a hairpin search or statistics are
    // run.
    s["min_send_events"] = minSend;
    s["min_proc_events"] = minProc;
    s["channels"] = channels({1, 2});
    // With both flags false, the fixed thresholds and sample counts below are used as given, and
    // no median or m.a.d. is computed; the log says so.
    s["computeThresholdsFromData"] = false;
    s["computeDurationsFromData"] = false;
    s["peak_threshold"] = 100.0f;
    s["polyt_threshold"] = 50.0f;
    s["min_peak_dur_sample_cnt"] = 10UL;
    s["min_polyt_dur_sample_cnt"] = 20UL;
    s["max_polyt_search_distance_sample_cnt"] = 100;
    return s;
}

// Owns one splitter and records every output in one Capture, tagging each link so that Order shows
// which link fired and in what sequence.
struct Harness {
    explicit Harness(DataBlock settings = fixedSettings()) : module(std::make_unique<Splitter>(settings)) {
        module->AddLink("accept_template_events", capture, "template");
        module->AddLink("accept_complement_events", capture, "complement");
        module->AddLink("notify_2d", capture, "notify");
        module->AddLink("summary", capture, "summary");
    }
    // Every block carries read start time 500 and a 4000 Hz sampling rate. The data_id is derived
    // from the read id, so a summary shows which block it came from.
    void Send(unsigned int flags, EventsPtr events, const std::string& read_id = "r1", int channel = 1) {
        DataBlock b;
        b["channel"] = channel;
        b["flags"] = flags;
        b["read_id"] = read_id;
        b["data_id"] = "d-" + read_id;
        b["read_start_time"] = 500UL;
        b["sampling_rate"] = 4000.0f;
        b["events"] = events;
        module->Invoke("accept_events", b);
    }
    std::vector<std::string> Order() const {
        std::vector<std::string> out;
        for (const auto& r : capture.received) out.push_back(r.first);
        return out;
    }
    std::unique_ptr<Splitter> module;
    Capture capture;
};

// Returns a copy of the output's table, so its size and starts can be checked after later calls.
Events eventsOf(const DataBlock& b) { return *get<EventsPtr>(b, "events"); }

// The strand signature used below: P1 (120, 12), poly-T (40, 25), P2 (120, 12).
const std::vector<std::pair<float, unsigned long>> hairpin = {{120, 12}, {40, 25}, {120, 12}};

// The threshold part of the log as fixedSettings gives it. Log entries are appended without
// separators, so the expected text is one run-on string.
std::string expectedThresholdLog() {
    return "peak threshold   = 100poly T threshold = 50min peak duration          = 10 samples"
           "min poly T duration        = 20 samplesmax distance between peaks = 100 samples";
}

// 20 events: 8 strand, the 3-event hairpin and 9 strand. The template covers samples 1000..1039,
// the hairpin spans 1040 to 1089 (12+25+12 = 49 samples), and the complement begins at 1089. Both
// peaks exceed 100 for 12 ≥ 10 samples, and the poly-T stays under 50 for 25 ≥ 20 samples. The 2D
// notice goes out before either strand.
TEST(HairpinSplitter, OneBlockWithAHairpin) {
    Harness h;
    auto events = table(strand(8) + hairpin + strand(9));
    h.Send(NEW_END, events);
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"notify", "template", "complement", "summary"}));
    const auto notice = h.capture.received[0].second;
    EXPECT_EQ(get<std::string>(notice, "read_id"), "r1");
    EXPECT_EQ(get<int>(notice, "channel"), 1);
    // The notice carries only the read's identity, not the events.
    EXPECT_FALSE(notice.HasField("events"));

    const DataBlock& tmpl = h.capture.received[1].second;
    EXPECT_EQ(eventsOf(tmpl).size(), 8u);
    EXPECT_EQ(eventsOf(tmpl).start.front(), 1000u);
    EXPECT_EQ(get<unsigned int>(tmpl, "flags"), NEW_END);
    EXPECT_EQ(get<StrandSection>(tmpl, "strand_section"), TEMPLATE);
    const DataBlock& comp = h.capture.received[2].second;
    EXPECT_EQ(eventsOf(comp).size(), 9u);
    EXPECT_EQ(eventsOf(comp).start.front(), 1089u);  // the hairpin's three events are dropped
    EXPECT_EQ(get<unsigned int>(comp, "flags"), NEW_END);
    EXPECT_EQ(get<StrandSection>(comp, "strand_section"), COMPLEMENT);
    EXPECT_EQ(events->size(), 8u);  // the incoming table itself went out truncated

    const DataBlock& s = h.capture.received[3].second;
    EXPECT_EQ(get<std::string>(s, "read_id"), "r1");
    EXPECT_EQ(get<std::string>(s, "data_id"), "d-r1");
    EXPECT_EQ(get<unsigned long>(s, "read_start_time"), 500u);
    // All 20 rows count as received, but only 8+9 = 17 as flushed, since the hairpin's 3 are
    // dropped. That is 17 × 5 = 85 samples, split 40 before and 45 after.
    EXPECT_EQ(get<int>(s, "events_received"), 20);
    EXPECT_EQ(get<int>(s, "events_flushed"), 17);
    EXPECT_EQ(get<unsigned long>(s, "duration_flushed"), 85u);
    EXPECT_TRUE(get<bool>(s, "hairpin_found"));
    EXPECT_EQ(get<int>(s, "events_flushed_before_hairpin"), 8);
    EXPECT_EQ(get<unsigned long>(s, "duration_flushed_before_hairpin"), 40u);
    EXPECT_EQ(get<int>(s, "events_flushed_after_hairpin"), 9);
    EXPECT_EQ(get<unsigned long>(s, "duration_flushed_after_hairpin"), 45u);
    EXPECT_EQ(get<int>(s, "events_buffered"), 0);
    EXPECT_EQ(get<unsigned long>(s, "duration_buffered"), 0u);
    // 2 events (10% of 20) are left out at each end of the search window. The complement tail is
    // first buffered and then flushed, because the same block ends the read.
    EXPECT_EQ(get<std::string>(s, "log"),
              "HairpinSplitter: read ID = r1: Accepted 20 event(s) on channel 1, starting at sample 1000"
              "flags = NEW_READ | END_OF_READ"
              "currently having 0 event(s) buffered"
              "Flag was set not to determine median and m.a.d. from data"
              "Omitting 2 events at front and 2 at end of chunk for hairpin detection" +
                  expectedThresholdLog() +
                  "found hairpin, cutting 20 events into 8 before and 9 after the hairpin"
                  "hairpin starts at sample 1040 and ends at sample 1089"
                  "buffering 9 event(s) for next call"
                  "flushing 8 events via accept_template_events"
                  "flushing 9 events via accept_complement_events");
    EXPECT_EQ(h.module->Status(1).log.str(), "");  // taken by the summary
    // After the read ends, the channel buffer keeps the block's flags but no events.
    EXPECT_EQ(get<unsigned int>(h.module->Buffer(1), "flags"), NEW_END);
    EXPECT_EQ(eventsOf(h.module->Buffer(1)).size(), 0u);
}

// Without a hairpin, every event goes to the template link only and no notice is sent; 20 × 5 =
// 100 samples.
TEST(HairpinSplitter, OneBlockWithoutAHairpin) {
    Harness h;
    h.Send(NEW_END, table(strand(20)));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "summary"}));
    EXPECT_EQ(eventsOf(h.capture.received[0].second).size(), 20u);
    EXPECT_EQ(get<unsigned int>(h.capture.received[0].second, "flags"), NEW_END);
    const DataBlock& s = h.capture.received[1].second;
    EXPECT_FALSE(get<bool>(s, "hairpin_found"));
    EXPECT_EQ(get<int>(s, "events_flushed_before_hairpin"), 20);
    EXPECT_EQ(get<unsigned long>(s, "duration_flushed_before_hairpin"), 100u);
    EXPECT_EQ(get<int>(s, "events_flushed_after_hairpin"), 0);
    // Unlike the split case, the buffer is left flagged END_OF_READ | NO_DATA.
    EXPECT_EQ(get<unsigned int>(h.module->Buffer(1), "flags"), END_OF_READ | NO_DATA);
}

TEST(HairpinSplitter, HairpinAtTheFirstEventSendsAnEmptyTemplate) {
    // Nine events: the window starts at 0 (10% of 9, truncated).
    Harness g(fixedSettings(2, 3));
    // The hairpin occupies events 0..2, so the template part is empty and goes out flagged NO_DATA
    // alongside NEW_END. The complement gets the 6 strand events.
    g.Send(NEW_END, table(hairpin + strand(6)));
    ASSERT_EQ(g.Order(), (std::vector<std::string>{"notify", "template", "complement", "summary"}));
    EXPECT_EQ(eventsOf(g.capture.received[1].second).size(), 0u);
    EXPECT_EQ(get<unsigned int>(g.capture.received[1].second, "flags"), NEW_END | NO_DATA);
    EXPECT_NE(get<std::string>(g.capture.received[3].second, "log")
                  .find("Omitting 0 events at front and 1 at end of chunk for hairpin detection"),
              std::string::npos);
    EXPECT_NE(get<std::string>(g.capture.received[3].second, "log").find("flushing 0 events via accept_template_events"),
              std::string::npos);
}

// One read in three blocks. Block A ends inside the poly-T (samples 1052..1062). Its last 2
// events, the peak and the partial poly-T (12+10 = 22 samples), are held as a possible hairpin
// start, while the 8 strand events go out.
TEST(HairpinSplitter, ReadOverThreeBlocks) {
    Harness h;
    // Block A: strand, then the first peak and the start of the poly-T.
    h.Send(NEW_READ, table(strand(8) + std::vector<std::pair<float, unsigned long>>{{120, 12}, {40, 10}}));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "summary"}));
    EXPECT_EQ(eventsOf(h.capture.received[0].second).size(), 8u);
    EXPECT_EQ(get<unsigned int>(h.capture.received[0].second, "flags"), NEW_READ);
    DataBlock s = h.capture.received[1].second;
    EXPECT_EQ(get<int>(s, "events_buffered"), 2);
    EXPECT_EQ(get<unsigned long>(s, "duration_buffered"), 22u);
    EXPECT_EQ(get<int>(s, "events_flushed_before_hairpin"), 8);
    EXPECT_NE(get<std::string>(s, "log").find("no hairpin found, but last 2 event(s) could be an incomplete hairpin"),
              std::string::npos);
    // The held pair keeps UNSET flags, as NEW_READ already went out with the 8 template events.
    EXPECT_EQ(get<unsigned int>(h.module->Buffer(1), "flags"), UNSET);

    // Block B completes the hairpin: empty template end, complement held.
    h.capture.received.clear();
    // Block B starts at 1062, where A stopped: the rest of the poly-T (1062..1077), the second
    // peak (1077..1089) and 4 strand events. Joined with the 2 held rows, this makes the 8 events
    // cut into 0 before and 4 after the hairpin.
    h.Send(UNSET, table(std::vector<std::pair<float, unsigned long>>{{40, 15}, {120, 12}} + strand(4), 1062));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"notify", "template", "summary"}));
    EXPECT_EQ(eventsOf(h.capture.received[1].second).size(), 0u);
    // The template is closed by an empty block flagged END_OF_READ | NO_DATA. The 4 complement
    // events (20 samples) are held because the read has not ended.
    EXPECT_EQ(get<unsigned int>(h.capture.received[1].second, "flags"), END_OF_READ | NO_DATA);
    s = h.capture.received[2].second;
    EXPECT_TRUE(get<bool>(s, "hairpin_found"));
    EXPECT_EQ(get<int>(s, "old_buffered_events"), 2);
    EXPECT_EQ(get<int>(s, "events_flushed"), 0);
    EXPECT_EQ(get<int>(s, "events_buffered"), 4);
    EXPECT_EQ(get<unsigned long>(s, "duration_buffered"), 20u);
    EXPECT_NE(get<std::string>(s, "log").find("found hairpin, cutting 8 events into 0 before and 4 after the hairpin"),
              std::string::npos);
    // The channel remembers that the hairpin was found, so block C's events go to the complement
    // link.
    EXPECT_EQ(h.module->Status(1).hairpinFound, 1);
    // The held complement carries NEW_READ, to open the complement read when it is sent.
    EXPECT_EQ(get<unsigned int>(h.module->Buffer(1), "flags"), NEW_READ);

    // Block C ends the read: everything held and new goes out as complement.
    h.capture.received.clear();
    // Block C adds 3 events from sample 1109. With the 4 held, this gives 7 complement events from
    // 1089 (35 samples). They are flagged NEW_END: the held NEW_READ plus this block's
    // END_OF_READ.
    h.Send(END_OF_READ, table(strand(3), 1109));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"complement", "summary"}));
    const Events comp = eventsOf(h.capture.received[0].second);
    EXPECT_EQ(comp.size(), 7u);
    EXPECT_EQ(comp.start.front(), 1089u);
    EXPECT_EQ(get<unsigned int>(h.capture.received[0].second, "flags"), NEW_END);
    EXPECT_EQ(get<StrandSection>(h.capture.received[0].second, "strand_section"), COMPLEMENT);
    s = h.capture.received[1].second;
    EXPECT_FALSE(get<bool>(s, "hairpin_found"));  // found in an earlier call
    EXPECT_EQ(get<int>(s, "events_flushed_before_hairpin"), 0);
    EXPECT_EQ(get<int>(s, "events_flushed_after_hairpin"), 7);
    EXPECT_EQ(get<unsigned long>(s, "duration_flushed_after_hairpin"), 35u);
    EXPECT_EQ(get<unsigned int>(h.module->Buffer(1), "flags"), END_OF_READ | NO_DATA);
}

// min_send_events 10 and min_proc_events 100. Four events are too few to send or to search, so
// only a summary goes out and they stay held under NEW_READ.
TEST(HairpinSplitter, SmallSendsWaitUnlessTheReadEnds) {
    Harness h(fixedSettings(10, 100));
    h.Send(NEW_READ, table(strand(4)));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"summary"}));
    EXPECT_EQ(get<unsigned int>(h.module->Buffer(1), "flags"), NEW_READ);
    // A block without events but with END_OF_READ: the held events go out,
    // flagged by the buffered flags (no END_OF_READ among them).
    h.capture.received.clear();
    h.Send(END_OF_READ, table({}));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "summary"}));
    EXPECT_EQ(eventsOf(h.capture.received[0].second).size(), 4u);
    EXPECT_EQ(get<unsigned int>(h.capture.received[0].second, "flags"), NEW_READ);
    const std::string log = get<std::string>(h.capture.received[1].second, "log");
    // rfind at position 0 checks that the log begins with the no-events message.
    EXPECT_EQ(log.rfind("HairpinSplitter: Accepted data block on channel 1 without events", 0), 0u);
    EXPECT_EQ(log.find("Omitting"), std::string::npos);  // too few events for a search
}

// A NEW_READ arriving while 4 events of read "old" are held first closes "old". Its events go out
// with END_OF_READ added (NEW_END), and its summary names "old" but takes data_id from the
// incoming block. The new read's 3 events then go out at once despite min_send_events 10, because
// the block also ends its read.
TEST(HairpinSplitter, NewReadFlushesTheHeldEventsOfThePreviousRead) {
    Harness h(fixedSettings(10, 100));
    h.Send(NEW_READ, table(strand(4)), "old");
    h.capture.received.clear();
    h.Send(NEW_END, table(strand(3)), "new");
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "summary", "template", "summary"}));
    const DataBlock& old = h.capture.received[0].second;
    EXPECT_EQ(get<std::string>(old, "read_id"), "old");
    EXPECT_EQ(get<unsigned int>(old, "flags"), NEW_END);
    EXPECT_EQ(eventsOf(old).size(), 4u);
    const DataBlock& s = h.capture.received[1].second;
    EXPECT_EQ(get<std::string>(s, "read_id"), "old");
    EXPECT_EQ(get<std::string>(s, "data_id"), "d-new");
    EXPECT_EQ(get<int>(s, "old_buffered_events"), 4);
    EXPECT_EQ(get<int>(s, "events_flushed_before_hairpin"), 4);
    EXPECT_EQ(get<int>(s, "duration_flushed_before_hairpin"), 20);  // 32-bit in this summary
    EXPECT_EQ(get<int>(s, "duration_flushed_after_hairpin"), 0);
    EXPECT_EQ(get<int>(h.capture.received[3].second, "old_buffered_events"), 0);
    EXPECT_EQ(get<std::string>(h.capture.received[3].second, "read_id"), "new");
}

// NO_DATA on channel 2 is passed to both the template and the complement links, and leaves channel
// 1's held events in place. Adding RESET_CHANNEL then clears every channel, not only channel 2.
TEST(HairpinSplitter, NoDataAndReset) {
    Harness h(fixedSettings(10, 100));
    h.Send(NEW_READ, table(strand(4)), "a", 1);
    h.Send(NEW_READ, table(strand(4)), "b", 2);
    h.capture.received.clear();
    h.Send(NO_DATA, nullptr, "x", 2);
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "complement"}));
    EXPECT_EQ(get<unsigned int>(h.capture.received[0].second, "flags"), NO_DATA);
    EXPECT_EQ(eventsOf(h.module->Buffer(1)).size(), 4u);

    h.capture.received.clear();
    h.Send(NO_DATA | RESET_CHANNEL, nullptr, "x", 2);
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "complement"}));
    for (int channel : {1, 2}) {
        const DataBlock& b = h.module->Buffer(channel);
        // A reset buffer holds just its two fields, events and flags.
        EXPECT_EQ(b.size(), 2u);
        EXPECT_EQ(eventsOf(b).size(), 0u);
        EXPECT_EQ(get<unsigned int>(b, "flags"), UNSET);
        EXPECT_EQ(h.module->Status(channel).log.str(), "");
        EXPECT_TRUE(std::isinf(h.module->Status(channel).median));
    }
    // Each channel gets its own fresh events table after the reset, not a shared one.
    EXPECT_NE(get<EventsPtr>(h.module->Buffer(1), "events"), get<EventsPtr>(h.module->Buffer(2), "events"));
}

// A no-data block that ends the read, or the stream, sends the held events
// before it is passed on; a reset still discards them.
TEST(HairpinSplitter, NoDataEndingTheReadOrTheStreamFlushesTheHeldEvents) {
    // Channel 1 holds read "a" (4 < 5 events). Channel 2's read "b" has 21 events: 10 go out as
    // template, the 3 hairpin events are dropped, and 8 complement events are held since "b" has
    // not ended.
    const auto holdTwoReads = [](Harness& h) {
        h.Send(NEW_READ, table(strand(4)), "a", 1);  // held: below min_send_events
        // Hairpin found: the template goes out, the complement tail is held.
        h.Send(NEW_READ, table(strand(10) + hairpin + strand(8)), "b", 2);
        h.capture.received.clear();
    };
    {
        Harness h(fixedSettings(5, 10));
        holdTwoReads(h);
        // Ending read "a" with no data sends its 4 held events as a NEW_END template and a
        // summary. The no-data block is then passed to both links, and channel 2 keeps its 8
        // events.
        h.Send(NO_DATA | END_OF_READ, nullptr, "a", 1);
        ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "summary", "template", "complement"}));
        const DataBlock& tail = h.capture.received[0].second;
        EXPECT_EQ(get<std::string>(tail, "read_id"), "a");
        EXPECT_EQ(get<unsigned int>(tail, "flags"), NEW_END);
        EXPECT_EQ(eventsOf(tail).size(), 4u);
        const DataBlock& s = h.capture.received[1].second;
        EXPECT_EQ(get<int>(s, "events_flushed_before_hairpin"), 4);
        EXPECT_EQ(get<std::string>(s, "data_id"), "d-a");
        EXPECT_EQ(get<unsigned int>(h.capture.received[2].second, "flags"), NO_DATA | END_OF_READ);
        EXPECT_EQ(eventsOf(h.module->Buffer(1)).size(), 0u);
        EXPECT_EQ(eventsOf(h.module->Buffer(2)).size(), 8u);  // another channel's read goes on
    }
    {
        // The end-of-stream record as the runner sends it: channel and flags only.
        Harness h(fixedSettings(5, 10));
        holdTwoReads(h);
        DataBlock end;
        end["channel"] = 1;
        end["flags"] = NO_DATA | END_OF_STREAM;
        // END_OF_STREAM flushes both channels before the block is passed on. Channel 1's "a" goes
        // out as template and channel 2's "b" as complement, each followed by its own summary,
        // though this block has no read_id or data_id.
        h.module->Invoke("accept_events", end);
        ASSERT_EQ(h.Order(),
                  (std::vector<std::string>{"template", "summary", "complement", "summary", "template", "complement"}));
        EXPECT_EQ(get<std::string>(h.capture.received[0].second, "read_id"), "a");
        const DataBlock& complement = h.capture.received[2].second;
        EXPECT_EQ(get<std::string>(complement, "read_id"), "b");
        EXPECT_EQ(get<unsigned int>(complement, "flags"), NEW_END);
        EXPECT_EQ(eventsOf(complement).size(), 8u);
        const DataBlock& s = h.capture.received[3].second;
        EXPECT_EQ(get<std::string>(s, "data_id"), "d-b");  // the held read's own
        EXPECT_EQ(get<int>(s, "events_flushed_after_hairpin"), 8);
        EXPECT_EQ(get<unsigned int>(h.capture.received[4].second, "flags"), NO_DATA | END_OF_STREAM);
        for (int channel : {1, 2}) EXPECT_EQ(eventsOf(h.module->Buffer(channel)).size(), 0u);
    }
    {
        Harness h(fixedSettings(5, 10));
        holdTwoReads(h);
        // With RESET_CHANNEL, the held events of both channels are discarded rather than sent,
        // even though END_OF_STREAM is also set.
        h.Send(NO_DATA | RESET_CHANNEL | END_OF_STREAM, nullptr, "a", 1);
        ASSERT_EQ(h.Order(), (std::vector<std::string>{"template", "complement"}));
        for (int channel : {1, 2}) EXPECT_EQ(eventsOf(h.module->Buffer(channel)).size(), 0u);
    }
}

// A missing link is reported by name. A channel outside the configured list is refused, as is a
// function name that differs from accept_events (here by a trailing space). None of these failures
// emits anything.
TEST(HairpinSplitter, ErrorsComeBeforeAnything) {
    DataBlock noData;
    noData["channel"] = 1;
    noData["flags"] = NO_DATA;
    {
        Capture c;
        DataBlock settings = fixedSettings();
        Splitter m(settings);
        m.AddLink("accept_complement_events", c, "complement");
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { m.Invoke("accept_events", noData); }),
                  "HairpinSplitter has no registered 'accept_template_events' link.");
        m.AddLink("accept_template_events", c, "template");
        DataBlock other = noData;
        other["channel"] = 7;
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { m.Invoke("accept_events", other); }),
                  "Channel not recognized by HairpinSplitter instance.");
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { m.Invoke("accept_events ", noData); }),
                  "Unrecognized function name 'accept_events '.");
        EXPECT_TRUE(c.received.empty());
    }
    {
        Capture c;
        DataBlock settings = fixedSettings();
        Splitter m(settings);
        m.AddLink("accept_template_events", c, "template");
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { m.Invoke("accept_events", noData); }),
                  "HairpinSplitter has no registered 'accept_complement_events' link.");
    }
}

// Returns the message of whatever construction throws, or an empty string when it succeeds.
std::string constructionError(DataBlock settings) {
    return ErrorOf([&] { Splitter m(settings); });
}

// The channel list {5, 9, 5} gives three slots, and the duplicate 5 maps to its later slot, 2.
// With no mode, the splitter runs mode 0. With the compute flags absent, it takes thresholds and
// durations from the data, using the factor and time keys set below.
TEST(HairpinSplitter, Construction) {
    DataBlock s;
    s["min_send_events"] = 1;
    s["min_proc_events"] = 2;
    s["channels"] = channels({5, 9, 5});
    for (const char* key : {"peak_threshold_factor", "polyt_threshold_factor", "min_peak_dur_time",
                            "min_polyt_dur_time", "max_polyt_search_distance_time"})
        s[key] = 1.0f;
    {
        Splitter m(s);
        EXPECT_EQ(m.Mode(), 0);
        EXPECT_TRUE(m.ThresholdsFromData() && m.DurationsFromData());
        EXPECT_EQ(m.SlotCount(), 3u);
        EXPECT_EQ(m.ChannelMap(), (std::map<int, int>{{5, 2}, {9, 1}}));
    }
    DataBlock pseudo = s;
    pseudo["mode"] = std::string("pseudo");
    pseudo["drop_level"] = 30.0f;
    pseudo["computeThresholdsFromData"] = true;
    // min_duration is accepted as int or as unsigned long. In pseudo mode (1), neither data flag
    // is reported set, even though computeThresholdsFromData is true.
    for (const boost::any& minDuration : {boost::any(250), boost::any(250UL)}) {
        pseudo["min_duration"] = minDuration;
        Splitter m(pseudo);
        EXPECT_EQ(m.Mode(), 1);
        EXPECT_EQ(m.MinDuration(), 250u);
        EXPECT_EQ(m.DropLevel(), 30.0f);
        EXPECT_FALSE(m.ThresholdsFromData() || m.DurationsFromData());
    }
    pseudo["min_duration"] = -1;
    EXPECT_EQ(constructionError(pseudo), "Invalid setting hairpin_splitter.min_duration = -1: must not be negative.");
    pseudo.erase("min_duration");
    EXPECT_EQ(constructionError(pseudo).rfind("Field 'min_duration' not found in DataBlock object. ", 0), 0u);

    // Times and factors are read again at every search; one that is not a
    // finite number is refused before any read.
    DataBlock times = s;
    times["min_peak_dur_time"] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(constructionError(times), "Invalid setting hairpin_splitter.min_peak_dur_time = nan: must be a finite number.");
    // Durations and the peak factor cannot be negative; the poly-T factor
    // may be, and a negative search distance sets no bound.
    for (const char* key : {"peak_threshold_factor", "min_peak_dur_time", "min_polyt_dur_time"}) {
        DataBlock negative = s;
        negative[key] = -0.0001f;
        EXPECT_EQ(constructionError(negative),
                  std::string("Invalid setting hairpin_splitter.") + key + " = -0.0001: must not be negative.");
    }
    DataBlock below = s;
    below["polyt_threshold_factor"] = -3.0f;
    EXPECT_EQ(constructionError(below), "");
    DataBlock unbounded = s;
    unbounded["max_polyt_search_distance_time"] = -1.0f;
    EXPECT_EQ(constructionError(unbounded), "");

    DataBlock mode = s;
    mode["mode"] = std::string("Abasic");
    // Mode names are matched case sensitively.
    EXPECT_EQ(constructionError(mode), "Invalid setting hairpin_splitter.mode = 'Abasic': must be one of 'abasic', 'pseudo'.");
    DataBlock missing = s;
    missing.erase("min_send_events");
    EXPECT_EQ(constructionError(missing).rfind("Field 'min_send_events' not found in DataBlock object. Fields present are:\n", 0), 0u);
    missing["min_send_events"] = 1.0f;
    // min_send_events must be stored as an int; a float is refused with the any_cast type message.
    EXPECT_EQ(constructionError(missing),
              "Failed to convert DataBlock field 'min_send_events' using boost::any_cast: requested type is int, but "
              "actual type is float");

    DataBlock none = s;
    none["channels"] = channels({});
    // With no channels there are zero slots, and ResetChannels still completes.
    Splitter empty(none);
    EXPECT_EQ(empty.SlotCount(), 0u);
    empty.ResetChannels();
}

// Assigning one status to another copies the log text, replacing the target's. Later writes
// continue after the copied text, giving "abcd".
TEST(HairpinSplitter, StatusAssignmentReplacesTheLog) {
    Splitter::ChannelStatus a, b;
    a.log << "abc";
    a.hairpinFound = 1;
    a.median = 3.0f;
    b.log << "other text";
    b = a;
    EXPECT_EQ(b.log.str(), "abc");
    EXPECT_EQ(b.hairpinFound, 1);
    EXPECT_EQ(b.median, 3.0f);
    b.log << "d";
    EXPECT_EQ(b.log.str(), "abcd");
}

// Instance a serves channels 1 and 2, and instance b serves channel 3. A swap needs the first
// channel in this instance and the second in the other. If either is absent, it throws and leaves
// the buffers as they were.
TEST(HairpinSplitter, SwapChannelData) {
    DataBlock s1 = fixedSettings(10, 100), s2 = fixedSettings(10, 100);
    s2["channels"] = channels({3});
    Harness a(s1), b(s2);
    a.Send(NEW_READ, table(strand(4)), "a", 1);
    b.Send(NEW_READ, table(strand(6)), "b", 3);
    EXPECT_THROW(a.module->SwapChannelData(3, 1, *b.module), std::runtime_error);
    EXPECT_THROW(a.module->SwapChannelData(1, 2, *b.module), std::runtime_error);
    EXPECT_EQ(eventsOf(a.module->Buffer(1)).size(), 4u);

    // After the swap, channel 3 takes slot 0 in a, where channel 1 was, and b serves channel 1
    // with a's 4 held events. Swapping back restores both.
    a.module->SwapChannelData(1, 3, *b.module);
    EXPECT_EQ(a.module->ChannelMap(), (std::map<int, int>{{2, 1}, {3, 0}}));
    EXPECT_EQ(eventsOf(a.module->Buffer(3)).size(), 6u);
    EXPECT_EQ(eventsOf(b.module->Buffer(1)).size(), 4u);
    a.module->SwapChannelData(3, 1, *b.module);
    EXPECT_EQ(eventsOf(a.module->Buffer(1)).size(), 4u);
    EXPECT_EQ(eventsOf(b.module->Buffer(3)).size(), 6u);

    Capture notASplitter;
    // The other module must be a splitter; a Capture fails the cast with std::bad_cast.
    EXPECT_THROW(a.module->SwapChannelData(1, 3, notASplitter), std::bad_cast);
}

TEST(HairpinSplitter, ConstructionNeedsEveryKeyItsSearchReads) {
    // Each key the abasic search of the configured sources reads; pseudo mode
    // reads none of them.
    DataBlock fromData = fixedSettings();
    // With both compute flags erased, the search takes its values from the data, so the five
    // factor and time keys become required.
    fromData.erase("computeThresholdsFromData");
    fromData.erase("computeDurationsFromData");
    for (const char* key : {"peak_threshold_factor", "polyt_threshold_factor", "min_peak_dur_time",
                            "min_polyt_dur_time", "max_polyt_search_distance_time"})
        fromData[key] = 1.0f;
    const struct {
        DataBlock settings;
        std::vector<std::string> keys;
    } cases[] = {
        {fromData,
         {"peak_threshold_factor", "polyt_threshold_factor", "min_peak_dur_time", "min_polyt_dur_time",
          "max_polyt_search_distance_time"}},
        {fixedSettings(),
         {"peak_threshold", "polyt_threshold", "min_peak_dur_sample_cnt", "min_polyt_dur_sample_cnt",
          "max_polyt_search_distance_sample_cnt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constructionError(c.settings), "");
        for (const std::string& key : c.keys) {
            DataBlock missing = c.settings;
            missing.erase(key);
            EXPECT_EQ(constructionError(missing).rfind("Field '" + key + "' not found in DataBlock object. ", 0), 0u)
                << key;
        }
    }
    // Pseudo mode constructs with all five fixed keys removed.
    DataBlock pseudo = fixedSettings();
    for (const std::string& key : cases[1].keys) pseudo.erase(key);
    pseudo["mode"] = std::string("pseudo");
    pseudo["drop_level"] = 30.0f;
    pseudo["min_duration"] = 250;
    EXPECT_EQ(constructionError(pseudo), "");
}

// Abasic settings taken from the data, as a configuration gives them.
DataBlock dataSettings(float peakTime, float polytTime, float distanceTime, int minProc = 3) {
    DataBlock s;
    s["min_send_events"] = 1;
    s["min_proc_events"] = minProc;
    s["channels"] = channels({1});
    s["peak_threshold_factor"] = 1.5f;
    s["polyt_threshold_factor"] = -1.0f;
    s["min_peak_dur_time"] = peakTime;
    s["min_polyt_dur_time"] = polytTime;
    s["max_polyt_search_distance_time"] = distanceTime;
    return s;
}

// Log of the last summary sent.
std::string summaryLog(Harness& h) { return get<std::string>(h.capture.On("summary").back(), "log"); }

// The window is 10%..40% of 20 events, i.e. indices 2..7: {90, 80, 100, 70, 85, 95}. Sorted as 70
// 80 85 90 95 100, the upper middle value 90 is the median. Deviations sorted as 0 5 5 10 10 20
// give m.a.d. 10. Thresholds are 90 + 1.5 × 10 = 105 and 90 − 10 = 80. Durations: 0.0025 × 4000 =
// 10 samples, 0.00249 × 4000 = 9.96 truncated to 9, and 0.1 × 4000 = 400.
TEST(HairpinSplitter, MedianMadAndThresholdsFromTheFirstBlock) {
    Harness h(dataSettings(0.0025f, 0.00249f, 0.1f));
    std::vector<std::pair<float, unsigned long>> rows = strand(20);
    const float window[] = {90, 80, 100, 70, 85, 95};
    for (int i = 0; i < 6; ++i) rows[static_cast<size_t>(2 + i)].first = window[i];
    h.Send(NEW_END, table(rows));
    EXPECT_EQ(h.module->Status(1).median, 90.0f);
    EXPECT_EQ(h.module->Status(1).mad, 10.0f);
    const std::string log = summaryLog(h);
    EXPECT_NE(log.find("in 10%..40% of event means, median = 90, and m.a.d. = 10"), std::string::npos);
    EXPECT_NE(log.find("peak threshold   = 105poly T threshold = 80"), std::string::npos);
    EXPECT_NE(log.find("min peak duration          = 10 samplesmin poly T duration        = 9 samples"
                       "max distance between peaks = 400 samples"),
              std::string::npos);
}

TEST(HairpinSplitter, TooFewEventsForStatistics) {
    struct Case {
        int minProc;
        int n;
        float median;
    };
    // One or two events leave no window even when few are asked for; five
    // give the window {0, 1} and its larger value.
    const std::vector<Case> cases = {{5, 4, INFINITY}, {1, 1, INFINITY}, {1, 2, INFINITY}, {3, 3, 10.0f},
                                     {5, 5, 11.0f}};
    for (const auto& c : cases) {
        Harness h(dataSettings(0.0025f, 0.0025f, 0.1f, c.minProc));
        std::vector<std::pair<float, unsigned long>> rows = strand(c.n);
        // Means are 10, 11, 12 and so on. For n = 3 the window is {0}, since 40% of 3 truncates to
        // 1, so the median is 10 and the m.a.d. 0. For n = 5 the window is {10, 11}: median 11,
        // deviations {1, 0}, m.a.d. 1. An empty window also logs too few events, even when n
        // reaches minProc.
        for (int i = 0; i < c.n; ++i) rows[static_cast<size_t>(i)].first = 10.0f + static_cast<float>(i);
        h.Send(NEW_END, table(rows));
        EXPECT_EQ(h.module->Status(1).median, c.median) << c.n;
        const bool tooFew = std::isinf(c.median);
        EXPECT_EQ(summaryLog(h).find("Not determining median and m.a.d. from data because too few events were received "
                                     "(received: " +
                                     std::to_string(c.n) + ", minProcEvents: " + std::to_string(c.minProc) + ")") !=
                      std::string::npos,
                  tooFew)
            << c.n;
        if (!tooFew) {
            EXPECT_EQ(h.module->Status(1).mad, c.n == 5 ? 1.0f : 0.0f);
        }
    }
}

// Times convert at 4000 Hz, and products too large for the target type saturate. With 1e30, the
// two durations become the largest 64-bit unsigned value and the distance the largest int.
TEST(HairpinSplitter, TimesToSampleCounts) {
    struct Case {
        float peakTime, polytTime, distanceTime;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0.0f, 0.0f, 0.0f, "min peak duration          = 0 samplesmin poly T duration        = 0 samples"
                         "max distance between peaks = 0 samples"},
        {1e30f, 1e30f, 1e30f, "min peak duration          = 18446744073709551615 samples"
                              "min poly T duration        = 18446744073709551615 samples"
                              "max distance between peaks = 2147483647 samples"},
    };
    for (const auto& c : cases) {
        Harness h(dataSettings(c.peakTime, c.polytTime, c.distanceTime));
        h.Send(NEW_END, table(strand(10)));
        EXPECT_NE(summaryLog(h).find(c.expected), std::string::npos) << c.expected << "\n" << summaryLog(h);
    }
}

// Pseudo mode splits where the means fall below drop_level 50. The events (30, 12) and (20, 10),
// 22 samples together against min_duration 20, are dropped. The 6 strand events on each side
// become template and complement. No median or thresholds are computed or logged.
TEST(HairpinSplitter, PseudoModeSplitsAtTheDrop) {
    DataBlock s;
    s["min_send_events"] = 1;
    s["min_proc_events"] = 3;
    s["channels"] = channels({1});
    s["mode"] = std::string("pseudo");
    s["drop_level"] = 50.0f;
    s["min_duration"] = 20;
    Harness h(s);
    h.Send(NEW_END, table(strand(6) + std::vector<std::pair<float, unsigned long>>{{30, 12}, {20, 10}} + strand(6)));
    ASSERT_EQ(h.Order(), (std::vector<std::string>{"notify", "template", "complement", "summary"}));
    EXPECT_EQ(eventsOf(h.capture.received[1].second).size(), 6u);
    EXPECT_EQ(eventsOf(h.capture.received[2].second).size(), 6u);
    const std::string log = summaryLog(h);
    EXPECT_NE(log.find("Flag was set not to determine median and m.a.d. from data"), std::string::npos);
    EXPECT_EQ(log.find("peak threshold"), std::string::npos);
}

}  // namespace
