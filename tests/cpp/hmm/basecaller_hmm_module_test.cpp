// The "basecaller_hmm" module driven with messages of simulated events.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "decoding/call_result.h"
#include "error_of.h"
#include "hmm/basecaller_hmm_module.h"
#include "sim_model.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

// Records every block it receives with the input name it came in on.
class Sink : public Framework::ModuleBase {
public:
    void Invoke(const std::string& function, DataBlock& block) override { received.emplace_back(function, block); }
    std::vector<std::pair<std::string, DataBlock>> received;
};

const HmmTest::Model& model() {
    static const HmmTest::Model m = HmmTest::make_model(1024);
    return m;
}

DataBlock settings(int overlap = 50, int maxEvents = 1000) {
    const HmmTest::Model& m = model();
    DataBlock s;
    s["use_coarse_scaling"] = true;
    s["min_events"] = 20;
    s["max_events"] = maxEvents;
    s["overlap"] = overlap;
    s["min_quality"] = -10.0f;
    s["min_scaling_quality"] = -10.0f;
    s["iterations"] = 1;
    s["new_channel_iterations"] = 4;
    s["new_read_iterations"] = 2;
    s["stay_prob"] = 0.1f;
    s["skip_prob"] = 0.1f;
    s["slip_prob"] = 0.001f;
    s["ignore_prob"] = 0.0f;  // no event removal: chunk sizes stay predictable
    s["ignore_penalty"] = 0.0f;
    s["level"] = std::make_shared<std::vector<float>>(m.level);
    s["sigma"] = std::make_shared<std::vector<float>>(m.sigma);
    s["noise"] = std::make_shared<std::vector<float>>(m.noise);
    s["lambda"] = std::make_shared<std::vector<float>>(m.lambda);
    s["strand_section"] = Framework::ONE_D;
    s["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{3, 4});
    return s;
}

DataBlock message(int channel, const std::string& readId, unsigned int flags, int events, unsigned seed = 11) {
    std::vector<int> path;
    DataBlock b;
    b["channel"] = channel;
    b["read_id"] = readId;
    b["data_id"] = std::string("data-") + readId;
    b["read_start_time"] = 500UL;
    b["sampling_rate"] = 4000.0f;
    b["flags"] = flags;
    b["events"] = std::make_shared<Common::EventData<Deep>>(HmmTest::simulate(model(), events, 2.0f, 1.0f, path, seed));
    return b;
}

struct Rig {
    explicit Rig(DataBlock s = settings()) : module(s) {
        module.AddLink("accept_basecall", sink, "basecall");
        module.AddLink("summary", sink, "summary");
    }
    std::vector<DataBlock> blocks(const std::string& kind) const {
        std::vector<DataBlock> out;
        for (const auto& r : sink.received)
            if (r.first == kind) out.push_back(r.second);
        return out;
    }
    Modules::BasecallerHMM module;
    Sink sink;
};

}  // namespace

TEST(BasecallerHMMModule, RefusesMaxEventsNotAboveOverlap) {
    DataBlock s = settings(100, 100);
    EXPECT_EQ(ErrorOf([&] { Modules::BasecallerHMM m(s); }),
              "Invalid settings basecaller_hmm.max_events = 100 and basecaller_hmm.overlap = 100: max_events must be "
              "greater than overlap.");
    // A negative overlap would carry a negative number of events.
    DataBlock n = settings(-1, 1000);
    EXPECT_EQ(ErrorOf([&] { Modules::BasecallerHMM m(n); }),
              "Invalid setting basecaller_hmm.overlap = -1: overlap must not be negative.");
}

TEST(BasecallerHMMModule, ChunksAReadAndCarriesOverlap) {
    Rig rig;
    DataBlock first = message(3, "r1", Framework::NEW_READ, 2500);
    rig.module.Invoke("accept_events", first);
    std::vector<DataBlock> chunks = rig.blocks("basecall");
    ASSERT_EQ(chunks.size(), 3u);
    const int sizes[] = {834, 884, 882}, overlaps[] = {0, 50, 50};
    for (int i = 0; i < 3; ++i) {
        const auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[size_t(i)], "events");
        EXPECT_EQ(int(ev->size()), sizes[i]);
        EXPECT_EQ(extract<int>(chunks[size_t(i)], "overlap"), overlaps[i]);
        EXPECT_EQ(extract<unsigned int>(chunks[size_t(i)], "flags"), i == 0 ? 1u : 0u);
        const auto res = extract<std::shared_ptr<BasecallCommon::CallResult<Deep>>>(chunks[size_t(i)], "call_result");
        EXPECT_EQ(int(res->size()), sizes[i]);
        EXPECT_NEAR(extract<float>(chunks[size_t(i)], "score"), res->score / sizes[i], 1e-4);
        EXPECT_EQ(chunks[size_t(i)].HasField("scaling"), i > 0);  // 834 events called before the second chunk
    }
    // Carried events are the previous chunk's last 50.
    const auto e0 = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[0], "events");
    const auto e1 = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[1], "events");
    EXPECT_EQ(e1->start[0], e0->start[834 - 50]);
    EXPECT_EQ(extract<std::string>(chunks[0], "sender"), "1d/Modules::BasecallerHMM");
    std::vector<DataBlock> summaries = rig.blocks("summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(extract<int>(summaries[0], "called_events"), 2500);
    EXPECT_EQ(extract<int>(summaries[0], "status"), 1);
    EXPECT_EQ(extract<int>(summaries[0], "overlap"), 0);

    // The next message carries the last 50 events.
    DataBlock second = message(3, "r1", Framework::END_OF_READ, 100, 12);
    rig.module.Invoke("accept_events", second);
    chunks = rig.blocks("basecall");
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[3], "events")->size(), 150u);
    EXPECT_EQ(extract<int>(chunks[3], "overlap"), 50);
    EXPECT_EQ(extract<unsigned int>(chunks[3], "flags"), 2u);
    summaries = rig.blocks("summary");
    EXPECT_EQ(extract<int>(summaries[1], "called_events"), 150);
    EXPECT_EQ(extract<int>(summaries[1], "overlap"), 50);
}

TEST(BasecallerHMMModule, RejectsShortReadWithSummaryFirst) {
    Rig rig;
    DataBlock m = message(4, "short", Framework::NEW_READ | Framework::END_OF_READ, 10);
    rig.module.Invoke("accept_events", m);
    ASSERT_EQ(rig.sink.received.size(), 2u);
    EXPECT_EQ(rig.sink.received[0].first, "summary");
    const DataBlock& s = rig.sink.received[0].second;
    EXPECT_EQ(extract<int>(s, "status"), -1);
    EXPECT_EQ(extract<int>(s, "called_events"), 0);
    EXPECT_EQ(extract<float>(s, "score"), 0.0f);
    const DataBlock& bad = rig.sink.received[1].second;
    EXPECT_EQ(extract<unsigned int>(bad, "flags"), 0x17u);
    EXPECT_EQ(extract<std::string>(bad, "data_id"), "data-short");
    // The rejected read stays open: data of another read without NEW_READ is refused.
    DataBlock other = message(4, "next", 0, 40);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_events", other); }),
              "BasecallerHMM: Received data from read next while processing read short");
}

TEST(BasecallerHMMModule, FailedChunkAndUncallableEvents) {
    Rig rig;
    DataBlock m = message(3, "flat", Framework::NEW_READ, 60);
    auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(m, "events");
    std::fill(ev->mean.begin(), ev->mean.end(), std::nanf(""));
    rig.module.Invoke("accept_events", m);
    std::vector<DataBlock> out = rig.blocks("basecall");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(extract<unsigned int>(out[0], "flags"), 0x15u);
    EXPECT_EQ(extract<int>(rig.blocks("summary")[0], "status"), 0);
    // Rejected from now on: one bad-read block per message.
    DataBlock next = message(3, "flat", Framework::END_OF_READ, 60);
    rig.module.Invoke("accept_events", next);
    out = rig.blocks("basecall");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(extract<unsigned int>(out[1], "flags"), 0x16u);

    // A good read on the channel afterwards is called normally.
    DataBlock good = message(3, "good", Framework::NEW_READ | Framework::END_OF_READ, 300);
    rig.module.Invoke("accept_events", good);
    out = rig.blocks("basecall");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(extract<unsigned int>(out[2], "flags"), 3u);

    // A failed last chunk still ends its read, so that the read is not lost
    // downstream: 0x17 for a one-chunk read, 0x16 for a later chunk.
    DataBlock whole = message(3, "flat2", Framework::NEW_READ | Framework::END_OF_READ, 60);
    auto flat = extract<std::shared_ptr<Common::EventData<Deep>>>(whole, "events");
    std::fill(flat->mean.begin(), flat->mean.end(), std::nanf(""));
    rig.module.Invoke("accept_events", whole);
    out = rig.blocks("basecall");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(extract<unsigned int>(out[3], "flags"), 0x17u);
    DataBlock tail = message(3, "tail", Framework::NEW_READ | Framework::END_OF_READ, 2500);
    auto tailEvents = extract<std::shared_ptr<Common::EventData<Deep>>>(tail, "events");
    std::fill(tailEvents->mean.begin() + 1700, tailEvents->mean.end(), std::nanf(""));
    rig.module.Invoke("accept_events", tail);
    out = rig.blocks("basecall");
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(extract<unsigned int>(out[6], "flags"), 0x16u);
}

TEST(BasecallerHMMModule, ResetsForwardingAndErrors) {
    DataBlock s = settings();
    s["strand_section"] = Framework::TEMPLATE;
    Modules::BasecallerHMM module(s);
    Sink sink;
    DataBlock m = message(3, "r", Framework::NEW_READ, 40);
    EXPECT_EQ(ErrorOf([&] { module.Invoke("accept_events", m); }),
              "Basecaller has no registered 'accept_template_basecall' link.");
    module.AddLink("accept_template_basecall", sink, "in");
    EXPECT_EQ(module.Name(), "template/Modules::BasecallerHMM");

    DataBlock reset;
    reset["channel"] = 4;
    reset["flags"] = Framework::NO_DATA | Framework::RESET_CHANNEL;
    module.Invoke("accept_events", reset);
    ASSERT_EQ(sink.received.size(), 1u);
    EXPECT_EQ(extract<unsigned int>(sink.received[0].second, "flags"), 0x18u);

    DataBlock stranger = message(9, "r", Framework::NEW_READ, 40);
    EXPECT_EQ(ErrorOf([&] { module.Invoke("accept_events", stranger); }),
              "Channel not recognized by Basecaller instance.");
    EXPECT_EQ(ErrorOf([&] { module.Invoke("accept_raw_read", m); }), "Unrecognized function name 'accept_raw_read'.");
    DataBlock empty = message(3, "r", Framework::NEW_READ, 0);
    EXPECT_EQ(ErrorOf([&] { module.Invoke("accept_events", empty); }), "BasecallerHMM received chunk with 0 events");
    module.Invoke("accept_events", m);
    DataBlock moved = message(3, "r", 0, 40);
    moved["read_start_time"] = 900UL;
    EXPECT_EQ(ErrorOf([&] { module.Invoke("accept_events", moved); }),
              "BasecallerHMM: Read r was previously reported to start at sample 500, but now received start time 900");
}

TEST(BasecallerHMMModule, MergeDataAndReadScaling) {
    std::vector<float> dest(5), kept = {1, 2}, data = {10, 11, 12, 13, 14};
    Modules::BasecallerHMM::merge_data(dest, kept, data, 2);
    EXPECT_EQ(dest, (std::vector<float>{1, 2, 12, 13, 14}));

    DataBlock s = settings();
    std::vector<float> lv(1024);
    for (int i = 0; i < 1024; ++i) lv[size_t(i)] = float(i);
    s["level"] = std::make_shared<std::vector<float>>(lv);
    Modules::BasecallerHMM module(s);
    // Means with a tenth cut at each end (nothing cut from three or four
    // values): 511.5 for the levels 102..921, 30 for {10, 50, 30}, 25 for
    // {10, 20, 30, 40}.
    EXPECT_FLOAT_EQ(module.ScaledCoarseShift({10, 50, 30}, 1.0f), 30.0f - 511.5f);
    EXPECT_FLOAT_EQ(module.ScaledCoarseShift({40, 10, 30, 20}, 1.0f), 25.0f - 511.5f);
    // A tenth cut at each end: 2..9 of the means (the outlier 1000 is cut),
    // 102..921 of the levels.
    EXPECT_FLOAT_EQ(module.ScaledCoarseShift({1000, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2.0f), 5.5f - 2.0f * 511.5f);

    // A read's own scale is the spread of its means between the tenth and
    // ninetieth percentiles over that of the levels (102..920 here); the
    // other fields come from the base. Equal means give no scale.
    std::vector<float> means(1024);
    for (int i = 0; i < 1024; ++i) means[size_t(i)] = 2.0f * float((i * 389) % 1024) + 3.0f;  // shuffled
    BasecallHMM::ScaleObj base;
    base.scale = 1.5f;
    base.var = 1.25f;
    const BasecallHMM::ScaleObj own = module.ReadScaling(means, base);
    EXPECT_FLOAT_EQ(own.scale, 2.0f);
    EXPECT_NEAR(own.shift, 3.0f, 1e-3);
    EXPECT_EQ(own.var, 1.25f);
    const BasecallHMM::ScaleObj flat = module.ReadScaling(std::vector<float>(50, 80.0f), base);
    EXPECT_EQ(flat.scale, 1.5f);
    EXPECT_FLOAT_EQ(flat.shift, 80.0f - 1.5f * 511.5f);
}

namespace {

// A whole read of 600 events whose current is the simulated one times scale plus shift.
DataBlock read_of(const std::string& id, float scale, float shift, unsigned seed) {
    DataBlock m = message(3, id, Framework::NEW_READ | Framework::END_OF_READ, 600, seed);
    for (float& x : extract<std::shared_ptr<Common::EventData<Deep>>>(m, "events")->mean) x = x * scale + shift;
    return m;
}

float last_score(const Rig& rig) { return extract<float>(rig.blocks("summary").back(), "score"); }

}  // namespace

TEST(BasecallerHMMModule, NewReadIsCalledAsOnAFreshChannel) {
    // A pore's gain and offset step between reads: the second read must be
    // called as well as on a fresh channel, not from the first read's values.
    struct Case {
        float scaleA, shiftA, scaleB, shiftB;
    };
    for (const Case& c : {Case{1.0f, 0.0f, 1.0f, 12.0f}, Case{1.1f, 0.0f, 0.9f, 0.0f}, Case{0.9f, 0.0f, 1.1f, 0.0f}}) {
        Rig fresh, carried;
        DataBlock alone = read_of("b", c.scaleB, c.shiftB, 12);
        fresh.module.Invoke("accept_events", alone);
        DataBlock a = read_of("a", c.scaleA, c.shiftA, 11), b = read_of("b", c.scaleB, c.shiftB, 12);
        carried.module.Invoke("accept_events", a);
        carried.module.Invoke("accept_events", b);
        EXPECT_GT(last_score(carried), last_score(fresh) - 0.05f)
            << c.scaleA << " then " << c.scaleB << ": " << last_score(carried) << " vs " << last_score(fresh);
    }
}

TEST(BasecallerHMMModule, OddReadDoesNotSpoilItsChannel) {
    // A strand followed by a stretch far outside the model (peaks near 240 pA
    // around a dip near 15 pA): every later read must be called as on a
    // fresh channel.
    Rig rig;
    DataBlock odd = read_of("odd", 1.0f, 0.0f, 10);
    auto& ev = *extract<std::shared_ptr<Common::EventData<Deep>>>(odd, "events");
    for (int i = 0; i < 60; ++i) {
        ev.mean.push_back(i < 10 || i >= 50 ? 240.0f : 15.0f);
        ev.stdv.push_back(1.5f);
        ev.start.push_back(ev.start.back() + ev.length.back());
        ev.length.push_back(6);
    }
    rig.module.Invoke("accept_events", odd);
    for (unsigned seed : {21u, 22u, 23u}) {
        Rig fresh;
        DataBlock alone = read_of("n", 1.0f, 0.0f, seed), next = read_of("n", 1.0f, 0.0f, seed);
        fresh.module.Invoke("accept_events", alone);
        rig.module.Invoke("accept_events", next);
        EXPECT_EQ(extract<int>(rig.blocks("summary").back(), "status"), 1) << seed;
        // The channel did not keep the odd read's fit: the first read after
        // it starts as the first read of a channel does.
        if (seed == 21u) {
            EXPECT_EQ(last_score(rig), last_score(fresh));
        }
        EXPECT_GT(last_score(rig), last_score(fresh) - 0.05f) << seed << ": " << last_score(rig) << " vs "
                                                            << last_score(fresh);
    }
}

TEST(BasecallerHMMModule, ChannelDropsValuesItsNextReadCannotBeCalledFrom) {
    // A read whose event spreads are three times the model's leaves a fit
    // that the channel keeps, but from which the next, ordinary read's fit
    // runs off to a scale far from its own: that read is called again from
    // its own start, as on a fresh channel.
    Rig rig, fresh;
    DataBlock noisy = read_of("noisy", 1.0f, 0.0f, 10);
    for (float& x : extract<std::shared_ptr<Common::EventData<Deep>>>(noisy, "events")->stdv) x *= 3.0f;
    rig.module.Invoke("accept_events", noisy);
    DataBlock next = read_of("n", 1.0f, 0.0f, 21), alone = read_of("n", 1.0f, 0.0f, 21);
    rig.module.Invoke("accept_events", next);
    fresh.module.Invoke("accept_events", alone);
    EXPECT_NEAR(last_score(rig), last_score(fresh), 0.05f);
}

TEST(BasecallerHMMModule, SwapsChannelsWithinOneInstance) {
    Rig rig;
    DataBlock first = message(3, "r", Framework::NEW_READ, 40);
    rig.module.Invoke("accept_events", first);
    // Within one instance each channel keeps its own state and both stay served.
    rig.module.SwapChannelData(3, 4, rig.module);
    rig.module.SwapChannelData(4, 4, rig.module);
    DataBlock more = message(3, "r", 0, 40, 12);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_events", more); }), "");
    DataBlock other = message(4, "s", 0, 40, 13);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_events", other); }), "");
}

namespace {

using Events = std::shared_ptr<Common::EventData<Deep>>;
using Result = std::shared_ptr<BasecallCommon::CallResult<Deep>>;

// Replays the module's chunk calls with a caller of its own, from the starting
// values and iteration counts the module is meant to use.
struct Replay {
    Replay()
        : caller(model().view(model().level), model().view(model().sigma), model().view(model().noise),
                 model().view(model().lambda), 0.0f, 0.0f) {}
    // Calls the chunk's events from scaling and trans (updated in place) and
    // checks the chunk's score; one iteration more must give another score.
    void Check(const DataBlock& chunk, int iterations, const std::string& what) {
        Common::EventData<Deep> ev = extract<Events>(chunk, "events")->DeepCopy(), ev2 = ev.DeepCopy();
        BasecallHMM::ScaleObj s2 = scaling;
        std::vector<float> t2 = trans;
        const float score = caller.Call(ev, scaling, trans, iterations, 0, true, true).score;
        EXPECT_EQ(extract<Result>(chunk, "call_result")->score, score) << what;
        EXPECT_NE(caller.Call(ev2, s2, t2, iterations + 1, 0, true, true).score, score) << what;
    }
    BasecallHMM::HMMCallerScaled caller;
    BasecallHMM::ScaleObj scaling;
    std::vector<float> trans = {0.1f, (1.0f - 0.1f) - 0.1f, 0.1f, 0.001f};  // the settings' priors
};

}  // namespace

TEST(BasecallerHMMModule, IterationCountsAndStartingValuesOfEachChunk) {
    Rig rig;  // new channel 4 iterations, new read 2, a read in progress 1
    Replay replay;
    auto send = [&](const std::string& read, unsigned int flags, int events, unsigned seed) {
        const size_t before = rig.blocks("basecall").size();
        DataBlock m = message(3, read, flags, events, seed);
        const std::vector<float> means = extract<Events>(m, "events")->mean;
        rig.module.Invoke("accept_events", m);
        std::vector<DataBlock> all = rig.blocks("basecall");
        return std::make_pair(std::vector<DataBlock>(all.begin() + long(before), all.end()), means);
    };

    // A new channel's first read: its own scale and shift under the default
    // spreads, and the new-channel count even though the block starts a read.
    auto [first, firstMeans] = send("a", Framework::NEW_READ, 600, 21);
    ASSERT_EQ(first.size(), 1u);
    replay.scaling = rig.module.ReadScaling(firstMeans, BasecallHMM::ScaleObj());
    replay.Check(first[0], 4, "new channel");
    // 600 called events: the channel keeps the scaling and transitions.
    const BasecallHMM::ScaleObj kept = replay.scaling;
    const std::vector<float> keptTrans = replay.trans;

    // The read goes on: the channel's scaling, 50 carried events, one iteration.
    auto [more, moreMeans] = send("a", 0, 300, 22);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(extract<Events>(more[0], "events")->size(), 350u);
    replay.Check(more[0], 1, "read in progress");

    // 350 called events are too few to keep: the next read starts from the
    // first message's scaling, with its own scale and shift and the new-read count;
    // its later chunks run one iteration each, from the chunk before.
    auto [next, nextMeans] = send("b", Framework::NEW_READ | Framework::END_OF_READ, 2500, 23);
    ASSERT_EQ(next.size(), 3u);
    replay.scaling = kept;
    replay.trans = keptTrans;
    replay.scaling = rig.module.ReadScaling(nextMeans, kept);
    replay.Check(next[0], 2, "new read");
    replay.Check(next[1], 1, "second chunk");
    replay.Check(next[2], 1, "third chunk");
}

TEST(BasecallerHMMModule, ScalingIsKeptOnlyAfterMoreThan500CalledEvents) {
    // Chunks of 500 and 501 events: "scaling" reaches the second chunk, and
    // the channel keeps the message's scaling, only after more than 500.
    for (const int events : {1000, 1002}) {
        const bool kept = events == 1002;
        Rig rig;
        DataBlock m = message(3, "a", Framework::NEW_READ | Framework::END_OF_READ, events);
        rig.module.Invoke("accept_events", m);
        std::vector<DataBlock> chunks = rig.blocks("basecall");
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(extract<Events>(chunks[0], "events")->size(), size_t(events / 2));
        EXPECT_FALSE(chunks[0].HasField("scaling"));
        EXPECT_EQ(chunks[1].HasField("scaling"), kept) << events;

        // A one-chunk message of exactly 500 or 501 events on a fresh channel:
        // the next read starts from the kept scaling with the new-read count,
        // or afresh with the new-channel count.
        Rig fresh;
        Replay replay;
        DataBlock one = message(4, "b", Framework::NEW_READ | Framework::END_OF_READ, kept ? 501 : 500);
        replay.scaling = fresh.module.ReadScaling(extract<Events>(one, "events")->mean, BasecallHMM::ScaleObj());
        fresh.module.Invoke("accept_events", one);
        ASSERT_EQ(fresh.blocks("basecall").size(), 1u);
        EXPECT_FALSE(fresh.blocks("basecall")[0].HasField("scaling"));
        replay.Check(fresh.blocks("basecall")[0], 4, "first read");
        DataBlock two = message(4, "c", Framework::NEW_READ | Framework::END_OF_READ, 300, 9);
        const std::vector<float> means = extract<Events>(two, "events")->mean;
        fresh.module.Invoke("accept_events", two);
        if (kept) {
            replay.scaling = fresh.module.ReadScaling(means, replay.scaling);
        } else {
            replay = Replay();
            replay.scaling = fresh.module.ReadScaling(means, BasecallHMM::ScaleObj());
        }
        replay.Check(fresh.blocks("basecall")[1], kept ? 2 : 4, "next read");
    }
}

TEST(BasecallerHMMModule, ChunkSizesOfTheWorkedExamples) {
    struct Case {
        int maxEvents, kept, events;
        std::vector<int> sizes;
    };
    const std::vector<Case> cases = {
        {1000, 0, 900, {900}},
        {1000, 0, 950, {475, 525}},  // two chunks although 950 would fit
        {1000, 0, 2500, {834, 884, 882}},
        {1000, 50, 100, {150}},
        {76, 50, 2, {51, 51, 50}},  // the last chunk has no new event
    };
    for (const Case& c : cases) {
        DataBlock s = settings(50, c.maxEvents);
        s["min_events"] = 1;
        Rig rig(s);
        if (c.kept) {
            DataBlock first = message(3, "r", Framework::NEW_READ, 400, 5);
            rig.module.Invoke("accept_events", first);
        }
        const size_t before = rig.blocks("basecall").size();
        DataBlock m = message(3, "r", c.kept ? 0u : unsigned(Framework::NEW_READ), c.events, 6);
        rig.module.Invoke("accept_events", m);
        std::vector<DataBlock> chunks = rig.blocks("basecall");
        std::vector<int> sizes;
        for (size_t i = before; i < chunks.size(); ++i) sizes.push_back(int(extract<Events>(chunks[i], "events")->size()));
        EXPECT_EQ(sizes, c.sizes) << c.events;
    }
}
