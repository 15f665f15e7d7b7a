// The "basecaller" module driven with event and raw-sample blocks over a
// scripted transducer model whose every chunk decodes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decoding/call_result.h"
#include "nn/basecaller_nn_module.h"
#include "scripted_model.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

class Sink : public Framework::ModuleBase {
public:
    void Invoke(const std::string& function, DataBlock& block) override { received.emplace_back(function, block); }
    std::vector<std::pair<std::string, DataBlock>> received;
};

std::shared_ptr<ScriptedModel> WalkModel(int featureKind = 1, int stride = 1) {
    auto m = std::make_shared<ScriptedModel>(65, true, [](int rows) { return OneHotRows(StepWalk(rows), 65, 0.9f); });
    m->featureKind = featureKind;
    m->stride = stride;
    if (featureKind == 2) {
        m->windowOffsets = {0};
        m->leftContext = m->rightContext = 0;
    }
    return m;
}

DataBlock Settings(int overlap, int maxEvents, std::shared_ptr<BasecallNN::NNCaller> model = WalkModel(),
                   int minEvents = 5) {
    DataBlock s;
    s["min_events"] = minEvents;
    s["max_events"] = maxEvents;
    s["overlap"] = overlap;
    s["min_quality"] = -100.0f;
    s["min_prob"] = 1e-5f;
    s["network"] = model;
    s["strand_section"] = Framework::ONE_D;
    s["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{1, 2});
    return s;
}

// Events numbered from `first`, each of 4 samples.
DataBlock EventBlock(const std::string& readId, unsigned flags, int n, int first = 0, int channel = 1) {
    auto events = std::make_shared<Common::EventData<Deep>>();
    for (int i = first; i < first + n; ++i) {
        events->mean.push_back(80.0f + float(i % 9));
        events->stdv.push_back(1.0f);
        events->start.push_back(1000UL + 4UL * unsigned(i));
        events->length.push_back(4UL);
    }
    DataBlock b;
    b["channel"] = channel;
    b["flags"] = flags;
    b["read_id"] = readId;
    b["data_id"] = std::string("d-") + readId;
    b["read_start_time"] = 7UL;
    b["sampling_rate"] = 4000.0f;
    b["events"] = events;
    return b;
}

DataBlock RawBlock(const std::string& readId, unsigned flags, int n, unsigned long chunkStart) {
    auto raw = std::make_shared<std::vector<float>>();
    for (int i = 0; i < n; ++i) raw->push_back(float((unsigned(i) + chunkStart) % 11));
    DataBlock b;
    b["channel"] = 1;
    b["flags"] = flags;
    b["read_id"] = readId;
    b["data_id"] = std::string("d-") + readId;
    b["read_start_time"] = 7UL;
    b["sampling_rate"] = 4000.0f;
    b["chunk_start_time"] = chunkStart;
    b["raw"] = raw;
    return b;
}

struct Rig {
    explicit Rig(DataBlock s) : module(s) {
        module.AddLink("accept_basecall", sink, "basecall");
        module.AddLink("summary", sink, "summary");
    }
    std::vector<DataBlock> Blocks(const std::string& kind) const {
        std::vector<DataBlock> out;
        for (const auto& r : sink.received)
            if (r.first == kind) out.push_back(r.second);
        return out;
    }
    std::vector<DataBlock> Chunks() const {
        std::vector<DataBlock> out;
        for (const DataBlock& b : Blocks("basecall"))
            if (b.HasField("events")) out.push_back(b);
        return out;
    }
    std::vector<int> ChunkSizes() const {
        std::vector<int> out;
        for (const DataBlock& b : Chunks()) out.push_back(extract<int>(b, "called_events"));
        return out;
    }
    Sink sink;
    Modules::BasecallerNN module;
};

std::string ErrorOf(DataBlock s) {
    try {
        Modules::BasecallerNN m(s);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(BasecallerNN, SettingsAndTheirRefusals) {
    DataBlock s = Settings(50, 1000);
    s["stay_prob"] = 0.1f;
    EXPECT_EQ(ErrorOf(s).rfind("Field 'skip_prob' not found in DataBlock object. ", 0), 0u);
    s = Settings(50, 1000);
    s["skip_prob"] = 0.2f;  // without stay_prob: no priors
    EXPECT_EQ(ErrorOf(s), "");
    s.erase("min_prob");
    EXPECT_EQ(ErrorOf(s).rfind("Field 'min_prob' not found", 0), 0u);

    // Chunk arithmetic divides by max_events - overlap.
    EXPECT_EQ(ErrorOf(Settings(50, 50)),
              "Invalid settings basecaller.max_events = 50 and basecaller.overlap = 50: max_events must be greater "
              "than overlap.");
    EXPECT_NE(ErrorOf(Settings(-1, 50)), "");
    // The feature statistics must stay inside each chunk.
    for (const auto& [start, end] : {std::make_pair(-0.1f, 1.0f), std::make_pair(0.6f, 0.5f),
                                     std::make_pair(0.0f, 1.5f), std::make_pair(NAN, 1.0f)}) {
        s = Settings(50, 1000);
        s["scaling_start"] = start;
        s["scaling_end"] = end;
        EXPECT_NE(ErrorOf(s).find("0 <= scaling_start <= scaling_end <= 1"), std::string::npos) << start;
    }

    s = Settings(50, 1000);
    s["strand_section"] = Framework::COMPLEMENT;
    Modules::BasecallerNN complement(s);
    EXPECT_EQ(complement.Name(), "complement/Modules::BasecallerNN");
    DataBlock block = EventBlock("r", Framework::NEW_READ, 10);
    try {
        complement.Invoke("accept_events", block);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "BasecallerNN has no registered 'accept_complement_basecall' link.");
    }
    EXPECT_THROW(complement.Invoke("accept_template_events", block), std::runtime_error);
}

TEST(BasecallerNN, EventChunksOverlapAndCarryTheLastEvents) {
    Rig rig(Settings(50, 1000));
    DataBlock first = EventBlock("r", Framework::NEW_READ, 100);
    rig.module.Invoke("accept_events", first);
    DataBlock second = EventBlock("r", Framework::END_OF_READ, 1850, 100);
    rig.module.Invoke("accept_events", second);
    // 50 carried + 617 new, then 50 + 617, then 50 + 616.
    EXPECT_EQ(rig.ChunkSizes(), (std::vector<int>{100, 667, 667, 666}));
    const auto chunks = rig.Chunks();
    EXPECT_EQ(extract<unsigned int>(chunks[0], "flags"), Framework::NEW_READ);
    EXPECT_EQ(extract<unsigned int>(chunks[1], "flags"), 0u);
    EXPECT_EQ(extract<unsigned int>(chunks[3], "flags"), Framework::END_OF_READ);
    const auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[1], "events");
    EXPECT_EQ(ev->start.front(), 1000UL + 4UL * 50);  // the last 50 events of the first block
    // From the strand start to the end of the read's last event.
    EXPECT_EQ(extract<unsigned long>(chunks[3], "duration"), 4UL * 1950);
    const auto result = extract<std::shared_ptr<BasecallCommon::CallResult<Deep>>>(chunks[3], "call_result");
    EXPECT_EQ(result->size(), 666u);
    EXPECT_FLOAT_EQ(extract<float>(chunks[3], "score"), result->score / 666.0f);

    const auto summaries = rig.Blocks("summary");
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(extract<int>(summaries[1], "num_events"), 1850);
    EXPECT_EQ(extract<int>(summaries[1], "called_events"), 1900);
    EXPECT_EQ(extract<int>(summaries[1], "status"), 1);
}

TEST(BasecallerNN, BlocksShorterThanTheOverlapCarryEventsOfEarlierBlocks) {
    Rig rig(Settings(50, 1000));
    DataBlock a = EventBlock("r", Framework::NEW_READ, 100);
    DataBlock b = EventBlock("r", 0, 20, 100);
    DataBlock c = EventBlock("r", Framework::END_OF_READ, 100, 120);
    for (DataBlock* block : {&a, &b, &c}) rig.module.Invoke("accept_events", *block);
    const auto chunks = rig.Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    // The block of 20 is called with the 50 events before it; the next block
    // again starts from the read's last 50 events, 30 of them from the first block.
    EXPECT_EQ(rig.ChunkSizes(), (std::vector<int>{100, 70, 150}));
    const auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[2], "events");
    EXPECT_EQ(ev->start.front(), 1000UL + 4UL * 70);
    for (size_t i = 1; i < ev->start.size(); ++i) ASSERT_EQ(ev->start[i], ev->start[i - 1] + 4) << i;
}

TEST(BasecallerNN, SmallChunksNeverReachBeforeTheirBlock) {
    // max_events below four times the overlap: later chunks carry what the block holds.
    Rig rig(Settings(40, 60));
    DataBlock block = EventBlock("r", Framework::NEW_READ | Framework::END_OF_READ, 100);
    rig.module.Invoke("accept_events", block);
    const std::vector<int> sizes = rig.ChunkSizes();
    EXPECT_EQ(sizes.size(), 6u);
    for (int n : sizes) EXPECT_LE(n, 60);
    EXPECT_EQ(extract<int>(rig.Blocks("summary")[0], "called_events"), 100);
}

TEST(BasecallerNN, ShortReadsMarkersAndResets) {
    Rig rig(Settings(2, 100, WalkModel(), 10));
    DataBlock shortOpen = EventBlock("a", Framework::NEW_READ, 5, 0, 2);
    EXPECT_THROW(rig.module.Invoke("accept_events", shortOpen), std::runtime_error);

    // A whole short read sends nothing; the next read closes it with a marker.
    DataBlock whole = EventBlock("b", Framework::NEW_READ | Framework::END_OF_READ, 5);
    rig.module.Invoke("accept_events", whole);
    EXPECT_TRUE(rig.sink.received.empty());
    DataBlock next = EventBlock("c", Framework::NEW_READ, 20);
    rig.module.Invoke("accept_events", next);
    ASSERT_GE(rig.sink.received.size(), 1u);
    const DataBlock& marker = rig.sink.received[0].second;
    EXPECT_EQ(extract<unsigned int>(marker, "flags"), Framework::END_OF_READ | Framework::NO_DATA);
    EXPECT_EQ(extract<std::string>(marker, "read_id"), "b");
    EXPECT_EQ(extract<std::string>(marker, "data_id"), "d-c");

    // A continuing read ending short gets its marker at once.
    rig.sink.received.clear();
    DataBlock tail = EventBlock("c", Framework::END_OF_READ, 1, 20);
    rig.module.Invoke("accept_events", tail);  // 2 carried + 1 < 10
    ASSERT_EQ(rig.sink.received.size(), 1u);
    EXPECT_EQ(extract<std::string>(rig.sink.received[0].second, "read_id"), "c");
    EXPECT_TRUE(rig.sink.received[0].second.HasField("strand_start_time"));

    // NO_DATA is forwarded; with RESET_CHANNEL every channel forgets its read.
    DataBlock open1 = EventBlock("d", Framework::NEW_READ, 20, 0, 1);
    DataBlock open2 = EventBlock("e", Framework::NEW_READ, 20, 0, 2);
    rig.module.Invoke("accept_events", open1);
    rig.module.Invoke("accept_events", open2);
    rig.sink.received.clear();
    DataBlock reset;
    reset["channel"] = 1;
    reset["flags"] = Framework::NO_DATA | Framework::RESET_CHANNEL;
    rig.module.Invoke("accept_events", reset);
    ASSERT_EQ(rig.sink.received.size(), 1u);
    DataBlock other = EventBlock("f", 0, 20, 0, 2);  // continues nothing: a new read, no mismatch
    rig.module.Invoke("accept_events", other);
    EXPECT_EQ(extract<unsigned int>(rig.Chunks().back(), "flags"), Framework::NEW_READ);

    DataBlock wrong = EventBlock("g", 0, 20, 20, 2);
    EXPECT_THROW(rig.module.Invoke("accept_events", wrong), std::runtime_error);
}

TEST(BasecallerNN, RawSamplesBecomeRowsOfTheModelsStride) {
    Rig rig(Settings(2, 10, WalkModel(2, 2), 2));
    DataBlock first = RawBlock("r", Framework::NEW_READ, 40, 500);
    rig.module.Invoke("accept_raw_read", first);
    // Chunks [0, 14), [10, 28), [24, 40) of the block: 7, 9 and 8 rows.
    EXPECT_EQ(rig.ChunkSizes(), (std::vector<int>{7, 9, 8}));
    const auto chunks = rig.Chunks();
    const auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[1], "events");
    EXPECT_EQ(ev->start.front(), 510UL);
    EXPECT_EQ(ev->length.front(), 2UL);
    // Samples 10 and 11 of the block: (510 % 11, 511 % 11) = (4, 5).
    EXPECT_FLOAT_EQ(ev->mean.front(), 4.5f);
    EXPECT_FLOAT_EQ(ev->stdv.front(), std::sqrt(0.5f));
    EXPECT_EQ(extract<int>(rig.Blocks("summary")[0], "num_events"), 20);

    // The next block starts from the 4 kept samples [36, 40).
    DataBlock second = RawBlock("r", Framework::END_OF_READ, 40, 540);
    rig.module.Invoke("accept_raw_read", second);
    const auto later = rig.Chunks();
    const auto ev2 = extract<std::shared_ptr<Common::EventData<Deep>>>(later[3], "events");
    EXPECT_EQ(ev2->start.front(), 536UL);
    EXPECT_EQ(extract<unsigned int>(later.back(), "flags"), Framework::END_OF_READ);
}

TEST(BasecallerNN, RawPartialRowsStayForTheNextBlock) {
    Rig rig(Settings(0, 10, WalkModel(2, 5), 2));
    DataBlock block = RawBlock("r", Framework::NEW_READ, 12, 0);
    rig.module.Invoke("accept_raw_read", block);
    EXPECT_EQ(rig.ChunkSizes(), std::vector<int>{2});
    DataBlock empty = RawBlock("r", 0, 0, 12);
    try {
        rig.module.Invoke("accept_raw_read", empty);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "BasecallerNN received chunk with 0 raw samples");
    }
}

TEST(BasecallerNN, SwappingChannels) {
    Rig a(Settings(2, 100)), b(Settings(2, 100));
    DataBlock open = EventBlock("x", Framework::NEW_READ, 20, 0, 1);
    a.module.Invoke("accept_events", open);
    // With itself: nothing changes, the channel stays served.
    a.module.SwapChannelData(1, 1, a.module);
    DataBlock more = EventBlock("x", 0, 20, 20, 1);
    EXPECT_NO_THROW(a.module.Invoke("accept_events", more));
    // Equal numbers on two instances: the read moves and both keep channel 1.
    a.module.SwapChannelData(1, 1, b.module);
    DataBlock cont = EventBlock("x", 0, 20, 40, 1);
    EXPECT_NO_THROW(b.module.Invoke("accept_events", cont));
    DataBlock fresh = EventBlock("y", 0, 20, 0, 1);
    EXPECT_NO_THROW(a.module.Invoke("accept_events", fresh));
    EXPECT_THROW(a.module.SwapChannelData(9, 1, b.module), std::runtime_error);
}
