/*
 * Drives the Prepare1dSq module with a 1D-squared pair block and checks what it sends out. The
 * Harness links the module's notify_2d, accept_template_fastq and accept_complement_fastq outputs
 * into one Capture under the tags notify, template and complement. The order of received entries
 * therefore shows the order of sends across all three outputs. pair() builds one block that
 * carries both strands' event columns, k-mer state indices and transition probabilities under
 * template_ and complement_ prefixes, and each test edits it before invoking accept_paired_reads.
 * The tests cover how the pair splits into two strand blocks, which strand fields may be missing,
 * NO_DATA handling, input and link errors, and channel swapping.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/event_data.h"
#include "error_of.h"
#include "framework/flags.h"
#include "segmentation/module_helpers.h"
#include "strands/prepare_1dsq_module.h"

namespace {

using Framework::DataBlock;
using namespace Framework;
using segtest::Capture;
using segtest::channels;
using segtest::get;
using Events = Common::EventData<Deep>;
using Labels = std::shared_ptr<std::vector<std::string>>;

// Wraps a vector in a newly made shared_ptr, moving its elements in, so an array field can be set
// in one expression.
template <typename T>
std::shared_ptr<std::vector<T>> vec(std::vector<T> v) {
    return std::make_shared<std::vector<T>>(std::move(v));
}

// A module for channels 1 and 4 with its three outputs routed into one Capture, each output under
// its own tag.
struct Harness {
    Harness() {
        DataBlock settings;
        // Channels 1 and 4 are the only ones this module takes: the Errors test relies on channel
        // 2 being refused, and SwapChannelData on both being held.
        settings["channels"] = channels({1, 4});
        module = std::make_unique<Modules::Prepare1dSq>(settings);
        module->AddLink("notify_2d", capture, "notify");
        module->AddLink("accept_template_fastq", capture, "template");
        module->AddLink("accept_complement_fastq", capture, "complement");
    }
    std::unique_ptr<Modules::Prepare1dSq> module;
    Capture capture;
};

// Builds one pair on channel 1 with read r1, data d1, start time 77 and label_len 5; both strands
// get the same three events, so either strand can be checked against the same values.
DataBlock pair(unsigned int flags = NEW_READ | END_OF_READ) {
    DataBlock b;
    b["channel"] = 1;
    b["flags"] = flags;
    b["read_id"] = std::string("r1");
    b["data_id"] = std::string("d1");
    b["start_time"] = 77UL;
    b["sampling_rate"] = 4000.0f;
    b["label_len"] = 5;
    b["raw"] = vec<float>({1, 2});
    // The loop variable is a std::string so that p + "mean" concatenates instead of doing pointer
    // arithmetic on a C string.
    for (const std::string p : {"template_", "complement_"}) {
        b[p + "mean"] = vec<float>({80, 90, 100});
        b[p + "stdv"] = vec<float>({1, 2, 3});
        b[p + "start"] = vec<unsigned long>({0, 10, 20});
        b[p + "length"] = vec<unsigned long>({10, 10, 10});
        // With label_len 5, states 0, 1023 and 4 come out as AAAAA, TTTTT and AAACA in the first
        // test: each index is read as five base-4 digits, most significant first, so 4 is 00010.
        b[p + "model_state"] = vec<int>({0, 1023, 4});
        b[p + "stay_prob"] = 0.1f;
        b[p + "step_prob"] = 0.8f;
        b[p + "skip_prob"] = 0.1f;
    }
    return b;
}

TEST(Prepare1dSq, SplitsThePairIntoTwoReads) {
    Harness h;
    DataBlock in = pair();
    in["template_qs"] = 1;             // 11 characters: dropped
    in["complement_q"] = 2;            // 12 characters: carried as "q"
    in["template_read_id"] = std::string("t-id");
    in["template_events"] = 5;         // replaced by the rebuilt table
    // One pair in gives three sends: the notice first, then the template strand, then the
    // complement strand.
    h.module->Invoke("accept_paired_reads", in);
    ASSERT_EQ(h.capture.received.size(), 3u);
    EXPECT_EQ(h.capture.received[0].first, "notify");
    const DataBlock& notice = h.capture.received[0].second;
    EXPECT_EQ(get<std::string>(notice, "read_id"), "r1");
    EXPECT_EQ(get<std::string>(notice, "data_id"), "d1");
    EXPECT_EQ(get<int>(notice, "channel"), 1);
    // The notice carries only the read's identity and channel; the pair's flags go to the strand
    // blocks alone.
    EXPECT_FALSE(notice.HasField("flags"));

    const DataBlock& t = h.capture.received[1].second;
    const DataBlock& c = h.capture.received[2].second;
    EXPECT_EQ(h.capture.received[1].first, "template");
    EXPECT_EQ(*get<Labels>(t, "model_state"), (std::vector<std::string>{"AAAAA", "TTTTT", "AAACA"}));
    // The template's events are rebuilt from its mean, stdv, start and length columns, and the
    // integer set in template_events does not survive.
    const Events te = *get<std::shared_ptr<Events>>(t, "events");
    EXPECT_EQ(te.mean, (std::vector<float>{80, 90, 100}));
    EXPECT_EQ(te.stdv, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(te.start, (std::vector<unsigned long>{0, 10, 20}));
    EXPECT_EQ(te.length, (std::vector<unsigned long>{10, 10, 10}));
    // A strand-specific read id wins over the pair's; the complement, which has none, falls back
    // to r1.
    EXPECT_EQ(get<std::string>(t, "read_id"), "t-id");
    EXPECT_EQ(get<std::string>(c, "read_id"), "r1");
    // The unprefixed pair fields raw and label_len are not passed on to the strands.
    EXPECT_FALSE(t.HasField("qs") || t.HasField("raw") || t.HasField("label_len"));
    EXPECT_EQ(get<int>(c, "q"), 2);
    EXPECT_EQ(get<std::shared_ptr<Events>>(c, "events")->stdv, (std::vector<float>{1, 2, 3}));
    for (const DataBlock* b : {&t, &c}) {
        // Both strands keep the pair's flags, and the pair's start_time arrives renamed as
        // read_start_time.
        EXPECT_EQ(get<unsigned int>(*b, "flags"), NEW_READ | END_OF_READ);
        EXPECT_EQ(get<unsigned long>(*b, "read_start_time"), 77u);
        EXPECT_EQ(get<float>(*b, "sampling_rate"), 4000.0f);
    }
    EXPECT_EQ(get<StrandSection>(t, "strand_section"), TEMPLATE);
    EXPECT_EQ(get<StrandSection>(c, "strand_section"), COMPLEMENT);
}

// What only a 2D caller reads may be left out where no 2D caller reads it
// (the strands re-called in 1D); a strand's channel stays the one the runner
// gave the pair, which the modules after it serve.
TEST(Prepare1dSq, StatesProbabilitiesAndChannelsOfTheStrandsAreNotNeeded) {
    // Each field is removed from both strands in its own fresh Harness, so one field's absence
    // cannot hide the effect of another's.
    for (const char* field : {"model_state", "stay_prob", "step_prob", "skip_prob", "channel"}) {
        Harness h;
        DataBlock in = pair();
        for (const std::string prefix : {"template_", "complement_"}) in.erase(prefix + field);
        // Channel 9 is not one of this module's channels, yet the strands must still go out on
        // channel 1, so these per-strand channel fields are ignored.
        in["template_channel"] = 9;
        in["complement_channel"] = 4;
        h.module->Invoke("accept_paired_reads", in);
        ASSERT_EQ(h.capture.received.size(), 3u) << field;
        for (size_t i : {1, 2}) {
            const DataBlock& strand = h.capture.received[i].second;
            EXPECT_EQ(get<int>(strand, "channel"), 1) << field;
            // Only channel is expected to be present, because the module sets it from the pair;
            // erased states and probabilities are not filled in.
            EXPECT_EQ(strand.HasField(field), std::string(field) == "channel") << field;
            // The events are still built when model_state is missing.
            EXPECT_EQ(get<std::shared_ptr<Events>>(strand, "events")->mean, (std::vector<float>{80, 90, 100}));
        }
    }
}

TEST(Prepare1dSq, NoDataGoesOutOnTheTemplateOutputOnly) {
    Harness h;
    DataBlock b;
    b["channel"] = 4;
    b["flags"] = NO_DATA;
    // A NO_DATA block with no strand fields and no read id is accepted; it goes to the template
    // output alone, with no notice and no events.
    h.module->Invoke("accept_paired_reads", b);
    ASSERT_EQ(h.capture.received.size(), 1u);
    EXPECT_EQ(h.capture.received[0].first, "template");
    EXPECT_EQ(get<unsigned int>(h.capture.received[0].second, "flags"), NO_DATA);
    EXPECT_FALSE(h.capture.received[0].second.HasField("events"));
}

// Runs one Invoke and returns the message it threw through ErrorOf; the block is taken by value,
// so the caller's copy is left unchanged and can be reused.
std::string InvokeError(Modules::Prepare1dSq& m, DataBlock b, const std::string& function = "accept_paired_reads") {
    return ErrorOf([&] { m.Invoke(function, b); });
}

TEST(Prepare1dSq, Errors) {
    Harness h;
    DataBlock b = pair();
    // label_len is checked at both ends of 1 to 15: 16 and 0 each fail, and the message names the
    // value.
    b["label_len"] = 16;
    EXPECT_EQ(InvokeError(*h.module, b), "Prepare1dSq: label_len 16 is outside 1 to 15.");
    b["label_len"] = 0;
    EXPECT_EQ(InvokeError(*h.module, b), "Prepare1dSq: label_len 0 is outside 1 to 15.");
    b = pair();
    // Every state index is checked against 0 to 1023, wherever it sits in the column, and the
    // message names the field.
    b["template_model_state"] = vec<int>({0, 1024});
    EXPECT_EQ(InvokeError(*h.module, b),
              "Prepare1dSq: state index 1024 in field 'template_model_state' is outside 0 to 1023.");
    b["template_model_state"] = vec<int>({-1});
    EXPECT_EQ(InvokeError(*h.module, b),
              "Prepare1dSq: state index -1 in field 'template_model_state' is outside 0 to 1023.");
    b = pair();
    // A column of strings escapes as a bare bad_any_cast, while the 64-bit case below is wrapped
    // in a message naming the field and the type it needs.
    b["complement_model_state"] = vec<std::string>({"AAAAA"});
    EXPECT_THROW(h.module->Invoke("accept_paired_reads", b), boost::bad_any_cast);
    // 64-bit indices, as NumPy makes them by default: the field and the type it needs.
    b["complement_model_state"] = vec<long>({0, 1023, 4});
    EXPECT_EQ(InvokeError(*h.module, b),
              "Prepare1dSq: field 'complement_model_state' must hold the k-mer state indices as 32-bit ints (from "
              "Python a NumPy array of dtype int32): boost::bad_any_cast: failed conversion using boost::any_cast");
    // A strand without events would get no 2D call: the pair is refused, naming the strand.
    for (const std::string strand : {"template", "complement"}) {
        b = pair();
        // For each strand, the four event columns are replaced by an empty mean and empty states;
        // the message names the strand whose mean is empty.
        for (const char* column : {"_mean", "_stdv", "_start", "_length"}) b.erase(strand + column);
        b[strand + "_mean"] = vec<float>({});
        b[strand + "_model_state"] = vec<int>({});
        EXPECT_EQ(InvokeError(*h.module, b), "Prepare1dSq: the " + strand + " strand has no events (field '" + strand +
                                             "_mean' is empty); a 1D-squared pair needs both strands.");
    }
    // The 2D call reads every event's mean, stdv, start and length: a missing
    // column is named where the pair enters.
    for (const char* column : {"template_stdv", "template_start", "complement_length"}) {
        b = pair();
        // Removing any single event column is reported by name when the pair enters.
        b.erase(column);
        EXPECT_EQ(InvokeError(*h.module, b), "Prepare1dSq: field '" + std::string(column) +
                                                 "' is missing; a 1D-squared pair carries the mean, stdv, start and "
                                                 "length of each strand's events.");
    }
    b = pair();
    // Channel 2 is not among the Harness's channels 1 and 4.
    b["channel"] = 2;
    EXPECT_EQ(InvokeError(*h.module, b), "Channel not recognized by Prepare1dSq instance.");
    b = pair();
    b.erase("template_mean");
    EXPECT_EQ(InvokeError(*h.module, b), "Prepare1dSq: field 'template_mean' is missing; a 1D-squared pair carries "
                                         "the mean, stdv, start and length of each strand's events.");
    // A trailing space makes the name unknown: function names are matched exactly.
    EXPECT_EQ(InvokeError(*h.module, pair(), "accept_paired_reads "),
              "Unrecognized function name 'accept_paired_reads '.");
    // None of the refused pairs above sent anything, so every check runs before the first send.
    EXPECT_TRUE(h.capture.received.empty());

    DataBlock settings;
    settings["channels"] = channels({1});
    Capture c;
    // A module with no links at all: the pair is valid, so only the missing links stop it.
    Modules::Prepare1dSq unlinked(settings);
    // Links are checked in the order template, complement, notify, even though the notice is the
    // first thing sent; each AddLink moves the failure on to the next check, and nothing reaches
    // c.
    EXPECT_EQ(InvokeError(unlinked, pair()), "Prepare1dSq has no registered 'accept_template_fastq' link.");
    unlinked.AddLink("accept_template_fastq", c, "t");
    EXPECT_EQ(InvokeError(unlinked, pair()), "Prepare1dSq has no registered 'accept_complement_fastq' link.");
    unlinked.AddLink("accept_complement_fastq", c, "c");
    EXPECT_EQ(InvokeError(unlinked, pair()),
              "Modules::Prepare1dSq: Receiver for message 'notify_2d' not found in module links.");
    EXPECT_TRUE(c.received.empty());
}

TEST(Prepare1dSq, SwapChannelData) {
    Harness a, b;
    // Channel 2 is not held by a, so the swap throws runtime_error.
    EXPECT_THROW(a.module->SwapChannelData(2, 4, *b.module), std::runtime_error);
    a.module->SwapChannelData(1, 4, *b.module);
    EXPECT_EQ(a.module->ChannelMap(), (std::map<int, int>{{4, 0}}));
    EXPECT_EQ(b.module->ChannelMap(), (std::map<int, int>{{1, 1}}));
    Capture other;
    // The other module must be a Prepare1dSq; a Capture fails the cast with bad_cast.
    EXPECT_THROW(a.module->SwapChannelData(4, 1, other), std::bad_cast);
}

}  // namespace
