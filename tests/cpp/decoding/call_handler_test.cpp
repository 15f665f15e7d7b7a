/*
 * Drives the registered call_handler module with chunk blocks cut from synthetic reads and records
 * whatever it sends on its output link in a capture module registered for these tests. A read's
 * event path is split into chunks sharing kOverlap events; the tests expect the handler to send
 * partial blocks whose trim and sequence fields rebuild the whole read, then a final END_OF_READ
 * block carrying read statistics. Other tests cover control flags, per-channel state and its
 * swapping between instances, refusals with exact messages, and the optional fastq and summary
 * files named from a channel pattern. Message text and file contents are compared exactly, as are
 * output block counts.
 */
#include "decoding/call_handler_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include "decoding/states_to_sequence.h"
#include "decoding/test_helpers.h"
#include "error_of.h"

using Framework::DataBlock;
using Framework::extract;
using Modules::CallHandler;
using decoding_test::make_chunk;
using decoding_test::path_states;

namespace {

// Receives every block sent to it; registered for these tests only.
class CaptureModule : public Framework::ModuleBase {
public:
    // The configuration block is ignored; each block and the function name it arrived on are kept
    // in arrival order, so inputs[i] belongs to blocks[i].
    explicit CaptureModule(DataBlock&) {}
    static void AddOptions(Common::Config&) {}
    void Invoke(const std::string& function, DataBlock& block) override {
        blocks.push_back(block);
        inputs.push_back(function);
    }
    std::vector<DataBlock> blocks;
    std::vector<std::string> inputs;
};

// Static registration puts the capture module in the module list under this name, where
// make_harness finds its factory.
Framework::ModuleBase::RegisterModule<CaptureModule> captureRegistration("call_handler_test_capture");

// Events shared by consecutive chunks; must match the overlap setting handed to the handler.
const int kOverlap = 4;
// Default k-mer length, handed to the handler as its labllen setting and to make_read.
const int kK = 5;

// The channel list decides which channels the handler accepts: any other channel, or every channel
// when the list is empty, is refused.
DataBlock settings(Framework::StrandSection section = Framework::ONE_D, std::vector<int> channels = {1, 2}) {
    DataBlock s;
    s["channels"] = std::make_shared<std::vector<int>>(channels);
    s["record_base"] = std::string("run7");
    s["labllen"] = kK;
    s["overlap"] = kOverlap;
    s["strand_section"] = section;
    s["qscore_adjuster_intercept"] = 0.0f;
    s["qscore_adjuster_slope"] = 1.0f;
    return s;
}

// Holds both modules through shared pointers so they live as long as the harness; handler() and
// sink() downcast to reach the members tests inspect.
struct Harness {
    std::shared_ptr<Framework::ModuleBase> module;
    std::shared_ptr<Framework::ModuleBase> capture;
    CallHandler& handler() { return static_cast<CallHandler&>(*module); }
    CaptureModule& sink() { return static_cast<CaptureModule&>(*capture); }
    // accept_basecall is the handler's input function for every block these tests send.
    void send(DataBlock block) { module->Invoke("accept_basecall", block); }
    std::vector<DataBlock>& out() { return sink().blocks; }
};

// Both modules come from the module list factories. With link false the handler's output is left
// unconnected, for the test that sending with no receiver is quiet.
Harness make_harness(DataBlock s = settings(), bool link = true) {
    Harness h;
    h.module = Framework::ModuleBase::moduleList->at("call_handler").second(s);
    DataBlock none;
    h.capture = Framework::ModuleBase::moduleList->at("call_handler_test_capture").second(none);
    if (link) h.module->AddLink(h.handler().outputLink, *h.capture, "input");
    return h;
}

// The chunk blocks of one read: its event path cut into chunks sharing kOverlap events.
struct Read {
    // The whole event path, one state per event.
    std::vector<int> states;
    std::vector<DataBlock> chunks;
    // The bases the whole path spells; rebuild of the handler's output must equal it.
    std::string spelled;
};

// Builds events + k bases, then one state per event with every move a single base, so spelled has
// events + k - 1 bases. Chunks start every chunkLength - kOverlap events: 30 events and length 12
// give step 8 and chunks [0,12), [8,20), [16,28), [24,30). With 0 events one empty chunk is made,
// flagged both NEW_READ and END_OF_READ.
Read make_read(const std::string& id, size_t events, size_t chunkLength, int channel = 1, unsigned seed = 1,
               int k = kK) {
    Read r;
    std::string seq;
    for (size_t i = 0; i < events + size_t(k); ++i) {
        // A linear congruential step makes the bases repeatable for a given seed, so two reads
        // with different seeds differ.
        seed = seed * 1103515245u + 12345u;
        seq += "ACGT"[(seed >> 16) & 3];
    }
    r.states = path_states(seq, std::vector<int>(events, 1), k);
    // The state count of StatesToSequence must match k: 4^5 = 1024 for 5-mers and 4^6 = 4096 for
    // 6-mers.
    r.spelled = k == 5 ? BasecallCommon::StatesToSequence<1024>::SequenceString(decoding_test::view_of(r.states), {})
                       : BasecallCommon::StatesToSequence<4096>::SequenceString(decoding_test::view_of(r.states), {});
    // chunkLength must exceed kOverlap; the size_t subtraction would otherwise wrap.
    const size_t step = chunkLength - kOverlap;
    for (size_t first = 0;; first += step) {
        const size_t last = std::min(events, first + chunkLength);
        decoding_test::Chunk c = make_chunk(std::vector<int>(r.states.begin() + long(first), r.states.begin() + long(last)), k, first);
        DataBlock b;
        unsigned int flags = first == 0 ? Framework::NEW_READ : 0u;
        if (last == events) flags |= Framework::END_OF_READ;
        b["channel"] = channel;
        b["flags"] = flags;
        b["data_id"] = std::string("file-") + id;
        b["strand_section"] = Framework::ONE_D;
        // Every chunk repeats the same start times; Refusals alters them to provoke mismatch
        // messages.
        b["read_start_time"] = 1000UL;
        b["strand_start_time"] = 1200UL;
        b["read_id"] = id;
        // Duration grows with the chunk's end event: 30 events give 300, which the summary shows
        // as 300 / 4000 = 0.075 at the 4000 sampling rate.
        b["duration"] = (unsigned long)(last * 10);
        b["sampling_rate"] = 4000.0f;
        b["score"] = -2.0f;
        b["stay_prob"] = 0.1f;
        b["step_prob"] = 0.8f;
        b["skip_prob"] = 0.1f;
        // Shared pointers, so copies of a chunk block share the same event data and call result.
        b["events"] = std::make_shared<Common::EventData<Deep>>(c.events);
        b["call_result"] = std::make_shared<BasecallCommon::CallResult<Deep>>(c.result);
        b["scaling"] = std::make_shared<BasecallHMM::ScaleObj>();
        r.chunks.push_back(b);
        if (last == events) break;
    }
    return r;
}

unsigned int flags_of(const DataBlock& b) { return extract<unsigned int>(b, "flags"); }
std::string seq_of(const DataBlock& b) { return *extract<std::shared_ptr<std::string>>(b, "sequence"); }
size_t events_of(const DataBlock& b) { return extract<std::shared_ptr<Common::EventData<Deep>>>(b, "events")->size(); }

// What a receiver rebuilds from the read blocks.
std::string rebuild(const std::vector<DataBlock>& blocks) {
    std::string s;
    for (const DataBlock& b : blocks) {
        // Each block first removes trim characters from the end of what is already built, then
        // appends its own sequence.
        s.resize(s.size() - size_t(extract<int>(b, "trim")));
        s += seq_of(b);
    }
    return s;
}

// A control block with only channel and flags; tests add further fields as a case needs.
DataBlock flag_block(unsigned int flags, int channel = 1) {
    DataBlock b;
    b["channel"] = channel;
    b["flags"] = flags;
    return b;
}

}  // namespace

TEST(CallHandler, WholeReadsInPartsAndLastBlock) {
    Harness h = make_harness();
    const Read r = make_read("r1", 30, 12);
    for (const DataBlock& c : r.chunks) h.send(c);

    std::vector<DataBlock>& out = h.out();
    // One block per chunk plus a last block that adds no bases.
    ASSERT_EQ(out.size(), r.chunks.size() + 1);
    EXPECT_EQ(rebuild(out), r.spelled);
    size_t events = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        events += events_of(out[i]);
        EXPECT_EQ(h.sink().inputs[i], "input");
        EXPECT_EQ(extract<std::string>(out[i], "sender"), "1d/Modules::CallHandler");
    }
    EXPECT_EQ(events, 30u);
    EXPECT_EQ(flags_of(out.front()), Framework::NEW_READ);
    // The first partial block reports mean_qscore 0; only the last block carries the read's mean
    // of 60.
    EXPECT_EQ(extract<float>(out.front(), "mean_qscore"), 0.0f);
    const DataBlock& last = out.back();
    EXPECT_EQ(flags_of(last), Framework::END_OF_READ);
    EXPECT_EQ(seq_of(last), "");
    EXPECT_EQ(extract<int>(last, "trim"), 0);
    EXPECT_NEAR(extract<float>(last, "mean_qscore"), 60.0f, 1e-3);
    // Chunks of 12, 12, 12 and 6 events each count their events beyond the overlap.
    EXPECT_FLOAT_EQ(extract<float>(last, "call_score"), -2.0f * (8 + 8 + 8 + 2) / 30.0f);
    EXPECT_EQ(extract<std::string>(last, "data_id"), "file-r1");
    EXPECT_TRUE(last.HasField("scaling"));
    const auto states = extract<std::shared_ptr<std::vector<std::string>>>(last, "model_state");
    // The last block holds one model state per event, the final one being the read's last k bases.
    ASSERT_EQ(states->size(), events_of(last));
    EXPECT_EQ(states->back(), r.spelled.substr(r.spelled.size() - kK));
    EXPECT_EQ(extract<std::shared_ptr<std::vector<float>>>(last, "p_A")->size(), events_of(last));
    EXPECT_FALSE(std::isnan(extract<float>(last, "median_current")));

    // The channel is idle again: a chunk without NEW_READ names an empty stored read.
    DataBlock orphan = r.chunks[1];
    // The message ends with an empty read id because the channel's stored read was cleared when
    // the read ended.
    EXPECT_EQ(ErrorOf([&] { h.send(orphan); }), "CallHandler: Received data from read r1 while processing read ");
}

TEST(CallHandler, SixMerRead) {
    DataBlock s = settings();
    s["labllen"] = 6;
    Harness h = make_harness(s);
    const Read r = make_read("six", 40, 12, 1, 3, 6);
    for (const DataBlock& c : r.chunks) h.send(c);
    ASSERT_EQ(h.out().size(), r.chunks.size() + 1);
    EXPECT_EQ(rebuild(h.out()), r.spelled);
    // 40 events of 6-mers moving one base each spell 40 + 6 - 1 bases.
    EXPECT_EQ(r.spelled.size(), 40u + 5u);
    const auto states = extract<std::shared_ptr<std::vector<std::string>>>(h.out().back(), "model_state");
    EXPECT_EQ(states->back(), r.spelled.substr(r.spelled.size() - 6));
}

TEST(CallHandler, FlushesAndDrops) {
    struct Case {
        const char* name;
        unsigned int flags;   // sent after the first chunk of a stored read
        bool forwarded;       // the block itself reaches the receiver
        bool laterDropped;    // the read's next chunk is dropped silently
    };
    // After the first chunk is stored, each flag block must produce exactly one block: an
    // END_OF_READ flush of the stored read with no bases, trim 0, no scaling, the stored chunk's
    // duration (12 events * 10 = 120) and the flag block's data_id.
    const std::vector<Case> cases = {
        {"bad read", Framework::BAD_READ, false, true},
        {"new bad read", Framework::BAD_READ | Framework::NEW_READ, false, true},
        {"no data end of read", Framework::NO_DATA | Framework::END_OF_READ, false, false},
    };
    for (const Case& c : cases) {
        Harness h = make_harness();
        const Read r = make_read("r1", 30, 12);
        h.send(r.chunks[0]);
        const size_t before = h.out().size();
        DataBlock b = flag_block(c.flags);
        b["data_id"] = std::string("cause");
        b["strand_section"] = Framework::ONE_D;
        h.send(b);
        ASSERT_EQ(h.out().size(), before + 1) << c.name;
        const DataBlock& flushed = h.out().back();
        EXPECT_EQ(flags_of(flushed), Framework::END_OF_READ) << c.name;
        EXPECT_EQ(seq_of(flushed), "") << c.name;
        EXPECT_EQ(extract<int>(flushed, "trim"), 0) << c.name;
        EXPECT_FALSE(flushed.HasField("scaling")) << c.name;
        EXPECT_EQ(extract<unsigned long>(flushed, "duration"), 120UL) << c.name;
        EXPECT_EQ(extract<std::string>(flushed, "data_id"), "cause") << c.name;
        // After a BAD_READ the same read's later chunks produce no output and no error.
        if (c.laterDropped) {
            h.send(r.chunks[1]);
            EXPECT_EQ(h.out().size(), before + 1) << c.name;
        }
    }

    // A NEW_READ chunk while a read is stored ends the stored read first.
    Harness h = make_harness();
    // Output is a's two partial blocks, a's flush, then b's first partial block: four in all.
    const Read a = make_read("a", 30, 12), b = make_read("b", 20, 12, 1, 7);
    h.send(a.chunks[0]);
    h.send(a.chunks[1]);
    h.send(b.chunks[0]);
    ASSERT_EQ(h.out().size(), 4u);
    EXPECT_EQ(flags_of(h.out()[2]), Framework::END_OF_READ);
    EXPECT_EQ(extract<std::string>(h.out()[2], "read_id"), "a");
    EXPECT_EQ(flags_of(h.out()[3]), Framework::NEW_READ);
    EXPECT_EQ(extract<std::string>(h.out()[3], "read_id"), "b");
}

TEST(CallHandler, ReadEndingWithNothingStoredComesOutEmpty) {
    // Bad-read blocks as a caller sends them when every chunk of a read failed
    // or the read was rejected: the read still ends, once, under its own id.
    auto bad = [](const std::string& id, unsigned int flags) {
        DataBlock b = flag_block(Framework::BAD_READ | Framework::NO_DATA | flags);
        b["read_id"] = id;
        b["data_id"] = "file-" + id;
        b["read_start_time"] = 70UL;
        b["strand_start_time"] = 90UL;
        b["strand_section"] = Framework::ONE_D;
        return b;
    };
    // A bad read ending in one block, or over three blocks; either way exactly one END_OF_READ
    // block for x must come out.
    const std::vector<std::vector<unsigned int>> roads = {
        {Framework::NEW_READ | Framework::END_OF_READ},
        {Framework::NEW_READ, 0u, Framework::END_OF_READ},
    };
    for (const auto& road : roads) {
        Harness h = make_harness();
        h.send(make_read("before", 30, 12).chunks[0]);  // a stored read of another id is flushed first
        // The first bad block for x flushes the stored read "before", so before counts that flush;
        // x's own END_OF_READ adds one more.
        const size_t before = h.out().size() + 1;
        for (unsigned int flags : road) h.send(bad("x", flags));
        ASSERT_EQ(h.out().size(), before + 1);
        const DataBlock& out = h.out().back();
        EXPECT_EQ(flags_of(out), Framework::END_OF_READ);
        EXPECT_EQ(extract<std::string>(out, "read_id"), "x");
        EXPECT_EQ(extract<std::string>(out, "data_id"), "file-x");
        EXPECT_EQ(extract<unsigned long>(out, "strand_start_time"), 90UL);
        EXPECT_EQ(seq_of(out), "");
        EXPECT_EQ(events_of(out), 0u);
        EXPECT_EQ(extract<std::string>(h.out()[before - 1], "read_id"), "before");
    }
    // A read already flushed by a bad-read block does not end a second time.
    Harness h = make_harness();
    h.send(make_read("y", 30, 12).chunks[0]);
    h.send(bad("y", 0u));
    const size_t flushed = h.out().size();
    h.send(bad("y", Framework::END_OF_READ));
    // The later END_OF_READ for y adds nothing, since y already ended.
    EXPECT_EQ(h.out().size(), flushed);
}

TEST(CallHandler, NextReadDoesNotInheritAReadThatAddedNoBase) {
    const Read b = make_read("b", 30, 12, 1, 7);
    Harness alone = make_harness();
    for (const DataBlock& c : b.chunks) alone.send(c);
    // A read whose only chunk adds no base is never flushed.
    Harness after = make_harness();
    // A zero-event read with only NEW_READ set stays stored and sends nothing.
    DataBlock nothing = make_read("a", 0, 12).chunks[0];
    nothing["flags"] = Framework::NEW_READ;
    after.send(nothing);
    ASSERT_TRUE(after.out().empty());
    for (const DataBlock& c : b.chunks) after.send(c);
    ASSERT_EQ(after.out().size(), alone.out().size());
    // Exact equality with a fresh handler shows no totals from read a carry into read b.
    for (const char* field : {"call_score", "mean_qscore", "median_current", "median_sd", "range"})
        EXPECT_EQ(extract<float>(after.out().back(), field), extract<float>(alone.out().back(), field)) << field;
    EXPECT_EQ(events_of(after.out().back()), events_of(alone.out().back()));
}

TEST(CallHandler, NoDataBlocksAndReset) {
    Harness h = make_harness();
    const Read r1 = make_read("r1", 30, 12, 1), r2 = make_read("r2", 30, 12, 2);
    h.send(r1.chunks[0]);
    h.send(r2.chunks[0]);
    // A NO_DATA control block is forwarded with its flags unchanged.
    h.send(flag_block(Framework::NO_DATA | Framework::END_OF_STREAM));  // no data_id needed
    EXPECT_EQ(flags_of(h.out().back()), Framework::NO_DATA | Framework::END_OF_STREAM);

    // A reset on channel 1 clears channel 2 as well.
    h.send(flag_block(Framework::NO_DATA | Framework::RESET_CHANNEL));
    EXPECT_EQ(flags_of(h.out().back()), Framework::NO_DATA | Framework::RESET_CHANNEL);
    // Channels {1, 2} take slots 0 and 1, so channelData[1] is channel 2's state; the reset form
    // has an empty id and a start time of ~0UL.
    EXPECT_TRUE(h.handler().channelData[1].stitcher.Empty());
    EXPECT_EQ(h.handler().channelData[1].readId, "");
    EXPECT_EQ(h.handler().channelData[1].readStartTime, ~0UL);

    // Without an output link nothing is sent and nothing fails.
    Harness quiet = make_harness(settings(), false);
    for (const DataBlock& c : r1.chunks) quiet.send(c);
    // The unlinked harness still runs through a whole read and a control block.
    quiet.send(flag_block(Framework::NO_DATA));
    EXPECT_TRUE(quiet.out().empty());
}

TEST(CallHandler, Refusals) {
    Harness h = make_harness();
    const Read r = make_read("r1", 30, 12);
    DataBlock wrongChannel = r.chunks[0];
    wrongChannel["channel"] = 9;
    // Channel 9 is not in the configured list.
    EXPECT_EQ(ErrorOf([&] { h.send(wrongChannel); }), "Channel not recognized by CallHandler instance.");
    Harness none = make_harness(settings(Framework::ONE_D, {}));
    EXPECT_EQ(ErrorOf([&] { none.send(flag_block(Framework::NO_DATA)); }),
              "Channel not recognized by CallHandler instance.");

    DataBlock wrongSection = r.chunks[0];
    wrongSection["strand_section"] = Framework::TEMPLATE;
    // A handler set up for one-dimensional reads refuses a template chunk.
    EXPECT_EQ(ErrorOf([&] { h.send(wrongSection); }), "CallHandler received wrong strand section.");

    // With r1 stored, each case alters one field of its second chunk; the message names the stored
    // value and the new one.
    h.send(r.chunks[0]);
    struct Case {
        const char* field;
        boost::any value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"read_id", std::string("r2"), "CallHandler: Received data from read r2 while processing read r1"},
        {"read_start_time", 5UL,
         "CallHandler: Read r1 was previously reported to start at sample 1000, but now received start time 5"},
        {"strand_start_time", 6UL,
         "CallHandler: Strand 1d of read r1 was previously reported to start at sample 1200, but now received start "
         "time 6"},
    };
    for (const Case& c : cases) {
        DataBlock b = r.chunks[1];
        b[c.field] = c.value;
        EXPECT_EQ(ErrorOf([&] { h.send(b); }), c.error);
    }
}

TEST(CallHandler, UnknownSectionAndShortReads) {
    Harness h = make_harness(settings(Framework::UNKNOWN));
    // A handler for an unknown section sends on accept_fastq and accepts a chunk of any section,
    // copying that section into its output.
    EXPECT_EQ(h.handler().outputLink, "accept_fastq");
    // One chunk of at most overlap / 2 events: its bases are still sent.
    Read r = make_read("tiny", 2, 12);
    r.chunks[0]["strand_section"] = Framework::COMPLEMENT;
    h.send(r.chunks[0]);
    // Two events fit in one chunk: one block with the bases, then the last block.
    ASSERT_EQ(h.out().size(), 2u);
    EXPECT_EQ(extract<Framework::StrandSection>(h.out()[0], "strand_section"), Framework::COMPLEMENT);
    EXPECT_EQ(rebuild(h.out()), r.spelled);
    EXPECT_EQ(events_of(h.out()[1]), 2u);

    // A read of no events: no partial block, the last block keeps the chunk's flags; its scores and
    // statistics are 0, not 0 / 0.
    Harness e = make_harness();
    Read empty = make_read("empty", 0, 12);
    e.send(empty.chunks[0]);
    ASSERT_EQ(e.out().size(), 1u);
    // With no bases to send, the single block keeps the chunk's flags.
    EXPECT_EQ(flags_of(e.out()[0]), Framework::NEW_READ | Framework::END_OF_READ);
    for (const char* key : {"mean_qscore", "call_score", "median_current", "median_sd", "range"})
        EXPECT_EQ(extract<float>(e.out()[0], key), 0.0f) << key;

    // The output link is chosen by the configured section, and Name prefixes the section name.
    EXPECT_EQ(make_harness(settings(Framework::TEMPLATE)).handler().outputLink, "accept_template_fastq");
    EXPECT_EQ(make_harness(settings(Framework::COMPLEMENT)).handler().outputLink, "accept_complement_fastq");
    EXPECT_EQ(make_harness(settings(Framework::TEMPLATE)).handler().Name(), "template/Modules::CallHandler");
}

TEST(CallHandler, SwapChannelData) {
    // a owns channel 1 and b owns channel 2.
    Harness a = make_harness(settings(Framework::ONE_D, {1})), b = make_harness(settings(Framework::ONE_D, {2}));
    const Read r = make_read("r1", 30, 12, 1);
    a.send(r.chunks[0]);
    // Swapping hands a's channel 1 slot, with the stored read, to b and b's channel 2 slot to a.
    a.handler().SwapChannelData(1, 2, b.handler());
    EXPECT_EQ(a.handler().channelSlots.count(2), 1u);
    EXPECT_EQ(b.handler().channelSlots.count(1), 1u);
    EXPECT_EQ(b.handler().channelData[0].readId, "r1");
    // The read continues in the other instance.
    for (size_t i = 1; i < r.chunks.size(); ++i) b.send(r.chunks[i]);
    // The outputs of both instances together must still rebuild the read.
    std::vector<DataBlock> all = a.out();
    all.insert(all.end(), b.out().begin(), b.out().end());
    EXPECT_EQ(rebuild(all), r.spelled);

    Harness c = make_harness(settings(Framework::ONE_D, {1}));
    // Swapping channel 1 of c with channel 1 of b leaves c owning channel 1.
    c.handler().SwapChannelData(1, 1, b.handler());
    EXPECT_EQ(c.handler().channelSlots.count(1), 1u);
    EXPECT_EQ(ErrorOf([&] { c.handler().SwapChannelData(5, 1, b.handler()); }),
              "Channel not recognized by CallHandler instance.");
    // The other module must be a CallHandler; the capture module is expected to throw
    // std::bad_cast.
    EXPECT_THROW(c.handler().SwapChannelData(1, 1, c.sink()), std::bad_cast);

    // Within one instance (both branches of a swap the same): the two slots
    // change hands and each channel keeps its read; a channel swapped with
    // itself stays put.
    Harness d = make_harness();
    d.send(r.chunks[0]);
    d.handler().SwapChannelData(1, 2, d.handler());
    // The slot map swaps: channel 1 now uses slot 1 and channel 2 slot 0, and slot 1 holds r1's
    // state.
    EXPECT_EQ(d.handler().channelSlots, (std::map<int, int>{{1, 1}, {2, 0}}));
    EXPECT_EQ(d.handler().channelData[1].readId, "r1");
    d.handler().SwapChannelData(1, 1, d.handler());
    EXPECT_EQ(d.handler().channelSlots, (std::map<int, int>{{1, 1}, {2, 0}}));
    for (size_t i = 1; i < r.chunks.size(); ++i) d.send(r.chunks[i]);
    EXPECT_EQ(rebuild(d.out()), r.spelled);
}

TEST(CallHandler, Substitute) {
    struct Case {
        const char* pattern;
        int channel;
        const char* expected;
    };
    // Each %CHANNEL% is replaced left to right without rescanning, so in "%CHANNEL%CHANNEL%" the
    // leftover "CHANNEL%" stays as text; a pattern with no token gives an empty string.
    for (const Case& c : std::vector<Case>{{"", 3, ""},
                                           {"reads", 3, ""},
                                           {"out/ch%CHANNEL%", 12, "out/ch12"},
                                           {"%CHANNEL%-%CHANNEL%", -4, "-4--4"},
                                           {"%CHANNEL%CHANNEL%", 7, "7CHANNEL%"}}) {
        EXPECT_EQ(CallHandler::Substitute(c.pattern, c.channel), c.expected) << c.pattern;
    }
}

namespace {

// A unique directory under the system temp directory, removed with its contents on destruction, so
// each file test starts empty.
struct TempDir {
    boost::filesystem::path path;
    TempDir() : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("ch-%%%%-%%%%")) {
        boost::filesystem::create_directories(path);
    }
    ~TempDir() { boost::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Returns the whole file as a string.
std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pattern with %CHANNEL%, so channel N writes reads_N.fastq and reads_N_summary.txt; fastq_out
// turns writing on.
DataBlock file_settings(const TempDir& dir, std::vector<int> channels = {1, 2}) {
    DataBlock s = settings(Framework::ONE_D, channels);
    s["pattern"] = dir.file("reads_%CHANNEL%");
    s["fastq_out"] = true;
    return s;
}

}  // namespace

TEST(CallHandlerFiles, FastqAndSummaryRecords) {
    TempDir dir;
    // An existing empty summary table gets rows but no header.
    std::ofstream(dir.file("reads_2_summary.txt")).close();
    Harness h = make_harness(file_settings(dir));
    Read r = make_read("r1", 30, 12, 1);
    for (const DataBlock& c : r.chunks) h.send(c);
    // Channel 2 gets a read whose id holds a tab, newline and carriage return; the fastq header
    // replaces only the line breaks with underscores, the summary the tab as well.
    Read bad = make_read("odd\tid\nx\r", 8, 12, 2, 5);
    for (const DataBlock& c : bad.chunks) h.send(c);

    // Every base of these synthetic reads gets the same quality character.
    const std::string qstring(r.spelled.size(), char(93));
    // The read score is printed with two decimals: -2 * 26 / 30 = -1.733 gives -1.73.
    EXPECT_EQ(slurp(dir.file("reads_1.fastq")),
              "@run7_channel_1_r1_qscore_60.0_read_score_-1.73\n" + r.spelled + "\n+\n" + qstring + "\n");
    EXPECT_EQ(slurp(dir.file("reads_1_summary.txt")),
              "channel\tread\tsection\tstart_time\tduration\tnum_events\tsequence_length\tmean_qscore\tloglike\n"
              "1\tr1\t1d\t0.25\t0.075\t30\t" + std::to_string(r.spelled.size()) + "\t60.0\t-1.73\n");
    EXPECT_EQ(slurp(dir.file("reads_2.fastq")).rfind("@run7_channel_2_odd\tid_x__qscore_60.0_read_score_", 0), 0u);
    // Eight events make one chunk with 8 - 4 = 4 counted events, so the score is -2 * 4 / 8 =
    // -1.0; the read spells 8 + 5 - 1 = 12 bases and lasts 80 / 4000 = 0.02.
    EXPECT_EQ(slurp(dir.file("reads_2_summary.txt")), "2\todd_id_x_\t1d\t0.25\t0.02\t8\t12\t60.0\t-1.0\n");

    // A second read appends.
    r = make_read("r3", 30, 12, 1, 3);
    for (const DataBlock& c : r.chunks) h.send(c);
    const std::string summary = slurp(dir.file("reads_1_summary.txt"));
    // Header plus two rows: three newlines.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 3);
}

TEST(CallHandlerFiles, FlushedReadAndUnopenableFile) {
    TempDir dir;
    Harness h = make_harness(file_settings(dir));
    const Read r = make_read("r1", 30, 12, 1);
    h.send(r.chunks[0]);
    h.send(r.chunks[1]);
    DataBlock bad = flag_block(Framework::BAD_READ);
    bad["data_id"] = std::string("x");
    bad["strand_section"] = Framework::ONE_D;
    // The BAD_READ block flushes the stored read to the files with the bases gathered so far.
    h.send(bad);
    const std::string fastq = slurp(dir.file("reads_1.fastq"));
    EXPECT_EQ(fastq.substr(0, 19), "@run7_channel_1_r1_");
    // Chunk 1 ends at event 20, so its duration 200 / 4000 = 0.05 is what the summary shows.
    EXPECT_NE(slurp(dir.file("reads_1_summary.txt")).find("\t0.05\t"), std::string::npos);  // duration of the last chunk
    EXPECT_EQ(fastq.substr(fastq.find('\n') + 1, 10), r.spelled.substr(0, 10));

    DataBlock s = settings(Framework::ONE_D, {1});
    // The directory does not exist, so neither file can be opened; both paths must be named on
    // stderr.
    s["pattern"] = dir.file("missing/dir/reads_%CHANNEL%");
    s["fastq_out"] = true;
    Harness lost = make_harness(s);
    testing::internal::CaptureStderr();
    for (const DataBlock& c : r.chunks) lost.send(c);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir.file("missing/dir/reads_1.fastq")), std::string::npos) << err;
    EXPECT_NE(err.find(dir.file("missing/dir/reads_1_summary.txt")), std::string::npos) << err;
    EXPECT_EQ(lost.out().back().count("read_id"), 1u);  // the read went on
}

TEST(CallHandlerFiles, SharedFilesAcrossThreadsStayWhole) {
    TempDir dir;
    // A pattern without %CHANNEL% gives every channel the same two files.
    const boost::filesystem::path cwd = boost::filesystem::current_path();
    // Substitute turns a pattern without the token into an empty string, so the files are ".fastq"
    // and "_summary.txt" in the working directory, which is moved to the temp directory and
    // restored after reading.
    boost::filesystem::current_path(dir.path);
    const int workers = 4, reads = 25;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // Each thread builds its own handler for one channel and sends 25 reads of 20 events, all
        // writing the same two files.
        threads.emplace_back([w] {
            DataBlock s = settings(Framework::ONE_D, {w + 1});
            s["pattern"] = std::string("shared");
            s["fastq_out"] = true;
            Harness h = make_harness(s);
            for (int i = 0; i < reads; ++i)
                for (const DataBlock& c : make_read("r" + std::to_string(i), 20, 12, w + 1, unsigned(i + 1)).chunks) h.send(c);
        });
    }
    for (std::thread& t : threads) t.join();
    const std::string fastq = slurp(".fastq"), summary = slurp("_summary.txt");
    boost::filesystem::current_path(cwd);

    std::istringstream in(fastq);
    std::string l1, l2, l3, l4;
    int records = 0;
    while (std::getline(in, l1)) {
        // Records must come in whole four-line groups, so writes from different threads did not
        // interleave.
        ASSERT_TRUE(std::getline(in, l2) && std::getline(in, l3) && std::getline(in, l4));
        EXPECT_EQ(l1[0], '@');
        EXPECT_EQ(l3, "+");
        EXPECT_EQ(l2.size(), l4.size());
        ++records;
    }
    EXPECT_EQ(records, workers * reads);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), workers * reads + 1);
    EXPECT_EQ(summary.rfind("channel\tread", 0), 0u);
    // The summary header must appear once, at the very start, though four instances share the
    // file.
    EXPECT_EQ(summary.find("channel\tread", 1), std::string::npos);
}
