// The "basecaller_hmm" module driven with messages of simulated events.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "decoding/call_result.h"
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

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(BasecallerHMMModule, RefusesMaxEventsNotAboveOverlap) {
    DataBlock s = settings(100, 100);
    EXPECT_EQ(error_of([&] { Modules::BasecallerHMM m(s); }),
              "Invalid settings basecaller_hmm.max_events = 100 and basecaller_hmm.overlap = 100: max_events must be "
              "greater than overlap.");
    // A negative overlap would carry a negative number of events.
    DataBlock n = settings(-1, 1000);
    EXPECT_EQ(error_of([&] { Modules::BasecallerHMM m(n); }),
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
    EXPECT_EQ(error_of([&] { rig.module.Invoke("accept_events", other); }),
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
}

TEST(BasecallerHMMModule, ResetsForwardingAndErrors) {
    DataBlock s = settings();
    s["strand_section"] = Framework::TEMPLATE;
    Modules::BasecallerHMM module(s);
    Sink sink;
    DataBlock m = message(3, "r", Framework::NEW_READ, 40);
    EXPECT_EQ(error_of([&] { module.Invoke("accept_events", m); }),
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
    EXPECT_EQ(error_of([&] { module.Invoke("accept_events", stranger); }),
              "Channel not recognized by Basecaller instance.");
    EXPECT_EQ(error_of([&] { module.Invoke("accept_raw_read", m); }), "Unrecognized function name 'accept_raw_read'.");
    DataBlock empty = message(3, "r", Framework::NEW_READ, 0);
    EXPECT_EQ(error_of([&] { module.Invoke("accept_events", empty); }), "BasecallerHMM received chunk with 0 events");
    module.Invoke("accept_events", m);
    DataBlock moved = message(3, "r", 0, 40);
    moved["read_start_time"] = 900UL;
    EXPECT_EQ(error_of([&] { module.Invoke("accept_events", moved); }),
              "BasecallerHMM: Read r was previously reported to start at sample 500, but now received start time 900");
}

TEST(BasecallerHMMModule, MergeDataAndCoarseShift) {
    std::vector<float> dest(5), kept = {1, 2}, data = {10, 11, 12, 13, 14};
    Modules::BasecallerHMM::merge_data(dest, kept, data, 2);
    EXPECT_EQ(dest, (std::vector<float>{1, 2, 12, 13, 14}));

    DataBlock s = settings();
    std::vector<float> lv(1024);
    for (int i = 0; i < 1024; ++i) lv[size_t(i)] = float(i);
    s["level"] = std::make_shared<std::vector<float>>(lv);
    Modules::BasecallerHMM module(s);
    // Medians: (511 + 512) / 2 for the levels, 30 for {10, 50, 30}, 25 for {10, 20, 30, 40}.
    EXPECT_FLOAT_EQ(module.CoarseShift({10, 50, 30}), 30.0f - 511.5f);
    EXPECT_FLOAT_EQ(module.CoarseShift({40, 10, 30, 20}), 25.0f - 511.5f);
    // A tenth cut at each end: 2..9 of the means (the outlier 1000 is cut),
    // 102..921 of the levels.
    EXPECT_FLOAT_EQ(module.ScaledCoarseShift({1000, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2.0f), 5.5f - 2.0f * 511.5f);
}

TEST(BasecallerHMMModule, NewReadFindsItsOwnShiftUnderTheCarriedScale) {
    // The second read's pore offset moved by 12 pA: it must be called as well
    // as on a fresh channel, not from the first read's shift.
    auto shifted = [](const std::string& id, float by, unsigned seed) {
        DataBlock m = message(3, id, Framework::NEW_READ | Framework::END_OF_READ, 600, seed);
        for (float& x : extract<std::shared_ptr<Common::EventData<Deep>>>(m, "events")->mean) x += by;
        return m;
    };
    auto score = [](Rig& rig) { return extract<float>(rig.blocks("summary").back(), "score"); };
    Rig fresh, carried;
    DataBlock alone = shifted("b", 12.0f, 12);
    fresh.module.Invoke("accept_events", alone);
    DataBlock a = shifted("a", 0.0f, 11), b = shifted("b", 12.0f, 12);
    carried.module.Invoke("accept_events", a);
    carried.module.Invoke("accept_events", b);
    EXPECT_GT(score(carried), score(fresh) - 0.05f) << score(carried) << " vs " << score(fresh);
}

TEST(BasecallerHMMModule, SwapsChannelsWithinOneInstance) {
    Rig rig;
    DataBlock first = message(3, "r", Framework::NEW_READ, 40);
    rig.module.Invoke("accept_events", first);
    // Within one instance each channel keeps its own state and both stay served.
    rig.module.SwapChannelData(3, 4, rig.module);
    rig.module.SwapChannelData(4, 4, rig.module);
    DataBlock more = message(3, "r", 0, 40, 12);
    EXPECT_EQ(error_of([&] { rig.module.Invoke("accept_events", more); }), "no exception");
    DataBlock other = message(4, "s", 0, 40, 13);
    EXPECT_EQ(error_of([&] { rig.module.Invoke("accept_events", other); }), "no exception");
}
