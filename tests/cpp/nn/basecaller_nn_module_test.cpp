// The "basecaller" module driven with event and raw-sample blocks over a
// scripted transducer model whose every chunk decodes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoding/call_handler_module.h"
#include "decoding/call_result.h"
#include "error_of.h"
#include "nn/basecaller_nn_module.h"
#include "scripted_model.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

// Records each invocation's function name and a copy of the block, in arrival order.
class Sink : public Framework::ModuleBase {
public:
    void Invoke(const std::string& function, DataBlock& block) override { received.emplace_back(function, block); }
    std::vector<std::pair<std::string, DataBlock>> received;
};

// Sets the input a scripted model takes: event features, or raw samples
// (kind 2) at the given stride with no window.
std::shared_ptr<ScriptedModel> WithInput(std::shared_ptr<ScriptedModel> m, int featureKind, int stride) {
    m->featureKind = featureKind;
    m->stride = stride;
    // Raw input (kind 2) uses a single window offset and no left or right context.
    if (featureKind == 2) {
        m->windowOffsets = {0};
        m->leftContext = m->rightContext = 0;
    }
    return m;
}

std::shared_ptr<ScriptedModel> WalkModel(int featureKind = 1, int stride = 1) {
    return WithInput(
        std::make_shared<ScriptedModel>(65, true, [](int rows) { return OneHotRows(StepWalk(rows), 65, 0.9f); }),
        featureKind, stride);
}

// Defaults used by most tests: min_events 5 and channels 1 and 2, so any other channel number is
// unknown to the module.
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
        // Means cycle through nine values. Starts are contiguous in steps of 4 samples, so start
        // 1000 + 4*i identifies event i.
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
    // Each value depends on the sample's absolute position. For example, sample 10 of a block
    // starting at 500 has value 510 % 11 = 4, so tests can work out expected values.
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
        // Both module outputs go to one sink, which tells them apart by the function name given
        // here.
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

std::string ConstructionError(DataBlock s) {
    // Returns the constructor's error message, or an empty string when construction succeeds.
    return ErrorOf([&] { Modules::BasecallerNN m(s); });
}

}  // namespace

TEST(BasecallerNN, SettingsAndTheirRefusals) {
    DataBlock s = Settings(50, 1000);
    s["stay_prob"] = 0.1f;
    // stay_prob given alone makes skip_prob required, while skip_prob alone is accepted.
    EXPECT_EQ(ConstructionError(s).rfind("Field 'skip_prob' not found in DataBlock object. ", 0), 0u);
    s = Settings(50, 1000);
    s["skip_prob"] = 0.2f;  // without stay_prob: no priors
    EXPECT_EQ(ConstructionError(s), "");
    s = Settings(50, 1000);
    EXPECT_EQ(ConstructionError(s), "");
    s.erase("min_prob");
    EXPECT_EQ(ConstructionError(s).rfind("Field 'min_prob' not found", 0), 0u);

    // Chunk arithmetic divides by max_events - overlap.
    EXPECT_EQ(ConstructionError(Settings(50, 50)),
              "Invalid settings basecaller.max_events = 50 and basecaller.overlap = 50: max_events must be greater "
              "than overlap.");
    EXPECT_EQ(ConstructionError(Settings(-1, 50)),
              "Invalid setting basecaller.overlap = -1: overlap must not be negative.");
    // The runner reserves max_events rows up front.
    EXPECT_EQ(ConstructionError(Settings(50, 2000000000)),
              "Invalid setting basecaller.max_events = 2000000000: the largest value taken is 1000000.");
    EXPECT_EQ(ConstructionError(Settings(50, 1000000)), "");
    // The feature statistics need a non-empty region inside each chunk.
    for (const auto& [start, end] : {std::make_pair(-0.1f, 1.0f), std::make_pair(0.6f, 0.5f),
                                     std::make_pair(0.5f, 0.5f), std::make_pair(0.0f, 1.5f),
                                     std::make_pair(NAN, 1.0f)}) {
        s = Settings(50, 1000);
        s["scaling_start"] = start;
        s["scaling_end"] = end;
        const std::string error = ConstructionError(s);
        EXPECT_EQ(error.rfind("Invalid settings basecaller.scaling_start = ", 0), 0u) << start;
        EXPECT_NE(error.find(" and basecaller.scaling_end = "), std::string::npos) << start;
        EXPECT_NE(error.find(": 0 <= scaling_start < scaling_end <= 1 is required."), std::string::npos) << start;
    }

    s = Settings(50, 1000);
    s["strand_section"] = Framework::COMPLEMENT;
    Modules::BasecallerNN complement(s);
    // The complement section prefixes the name and changes which outgoing link the module looks
    // for.
    EXPECT_EQ(complement.Name(), "complement/Modules::BasecallerNN");
    DataBlock block = EventBlock("r", Framework::NEW_READ, 10);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { complement.Invoke("accept_events", block); }),
              "BasecallerNN has no registered 'accept_complement_basecall' link.");
    // The function name must match the section, so the template-named function is unknown here.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { complement.Invoke("accept_template_events", block); }),
              "Unrecognized function name 'accept_template_events'.");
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
    // Start 1000 + 4*50 is event 50, the first of the 50 carried events.
    EXPECT_EQ(ev->start.front(), 1000UL + 4UL * 50);  // the last 50 events of the first block
    // From the strand start to the end of the read's last event.
    EXPECT_EQ(extract<unsigned long>(chunks[3], "duration"), 4UL * 1950);
    const auto result = extract<std::shared_ptr<BasecallCommon::CallResult<Deep>>>(chunks[3], "call_result");
    EXPECT_EQ(result->size(), 666u);
    // The chunk's score is the call result's score per called event.
    EXPECT_FLOAT_EQ(extract<float>(chunks[3], "score"), result->score / 666.0f);

    const auto summaries = rig.Blocks("summary");
    ASSERT_EQ(summaries.size(), 2u);
    // One summary per block: num_events counts the block's 1850 events, and called_events also
    // includes the 50 carried ones.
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
    // Start 1000 + 4*70 is event 70, which is 120 - 50: the chunk begins 50 events before the
    // third block.
    EXPECT_EQ(ev->start.front(), 1000UL + 4UL * 70);
    // Consecutive starts differ by 4, so carried and new events join with no gap or repeat.
    for (size_t i = 1; i < ev->start.size(); ++i) ASSERT_EQ(ev->start[i], ev->start[i - 1] + 4) << i;
}

TEST(BasecallerNN, SmallChunksNeverReachBeforeTheirBlock) {
    // max_events below four times the overlap: later chunks carry what the block holds.
    Rig rig(Settings(40, 61));
    DataBlock block = EventBlock("r", Framework::NEW_READ | Framework::END_OF_READ, 100);
    rig.module.Invoke("accept_events", block);
    const std::vector<int> sizes = rig.ChunkSizes();
    EXPECT_EQ(sizes.size(), 5u);
    for (int n : sizes) EXPECT_LE(n, 61);
    // However the block is cut, the summary counts all 100 events called once.
    EXPECT_EQ(extract<int>(rig.Blocks("summary")[0], "called_events"), 100);
}

TEST(BasecallerNN, ShortReadsMarkersAndResets) {
    Rig rig(Settings(2, 100, WalkModel(), 10));
    DataBlock shortOpen = EventBlock("a", Framework::NEW_READ, 5, 0, 2);
    // A block below min_events that does not end its read is refused.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { rig.module.Invoke("accept_events", shortOpen); }),
              "Less than minimum events received by basecaller, but end flag not set.");

    // A whole short read ends at once, with a marker that also opens it:
    // nothing else was sent for it.
    DataBlock whole = EventBlock("b", Framework::NEW_READ | Framework::END_OF_READ, 5);
    rig.module.Invoke("accept_events", whole);
    ASSERT_EQ(rig.sink.received.size(), 1u);
    const DataBlock& marker = rig.sink.received[0].second;
    // The marker carries the block's own flags plus NO_DATA, with its ids.
    EXPECT_EQ(extract<unsigned int>(marker, "flags"), Framework::NEW_READ | Framework::END_OF_READ | Framework::NO_DATA);
    EXPECT_EQ(extract<std::string>(marker, "read_id"), "b");
    EXPECT_EQ(extract<std::string>(marker, "data_id"), "d-b");
    DataBlock next = EventBlock("c", Framework::NEW_READ, 20);
    rig.module.Invoke("accept_events", next);
    EXPECT_EQ(rig.sink.received[1].first, "basecall");
    // Read c on the other channel is called normally, and its first chunk opens it.
    EXPECT_EQ(extract<unsigned int>(rig.sink.received[1].second, "flags"), Framework::NEW_READ);

    // A continuing read ending short gets its marker at once.
    rig.sink.received.clear();
    DataBlock tail = EventBlock("c", Framework::END_OF_READ, 1, 20);
    rig.module.Invoke("accept_events", tail);  // 2 carried + 1 < 10
    ASSERT_EQ(rig.sink.received.size(), 1u);
    EXPECT_EQ(extract<std::string>(rig.sink.received[0].second, "read_id"), "c");
    EXPECT_EQ(extract<unsigned int>(rig.sink.received[0].second, "flags"), Framework::END_OF_READ | Framework::NO_DATA);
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
    // A reset block is forwarded as a single block, with nothing called from it.
    rig.module.Invoke("accept_events", reset);
    ASSERT_EQ(rig.sink.received.size(), 1u);
    DataBlock other = EventBlock("f", 0, 20, 0, 2);  // continues nothing: a new read, no mismatch
    rig.module.Invoke("accept_events", other);
    EXPECT_EQ(extract<unsigned int>(rig.Chunks().back(), "flags"), Framework::NEW_READ);

    DataBlock wrong = EventBlock("g", 0, 20, 20, 2);
    // Read f is still open on channel 2, so a block for another read without NEW_READ is rejected.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { rig.module.Invoke("accept_events", wrong); }),
              "BasecallerNN: Received data from read g while processing read f");
}

TEST(BasecallerNN, RawSamplesBecomeRowsOfTheModelsStride) {
    // With stride 2 the 40 samples make 20 rows, and overlap and max_events count rows.
    Rig rig(Settings(2, 10, WalkModel(2, 2), 2));
    DataBlock first = RawBlock("r", Framework::NEW_READ, 40, 500);
    rig.module.Invoke("accept_raw_read", first);
    // Chunks [0, 14), [10, 28), [24, 40) of the block: 7, 9 and 8 rows.
    EXPECT_EQ(rig.ChunkSizes(), (std::vector<int>{7, 9, 8}));
    const auto chunks = rig.Chunks();
    const auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(chunks[1], "events");
    // 500 + 10: the row starts at the chunk's sample 10 and spans stride 2 samples.
    EXPECT_EQ(ev->start.front(), 510UL);
    EXPECT_EQ(ev->length.front(), 2UL);
    // Samples 10 and 11 of the block: (510 % 11, 511 % 11) = (4, 5).
    EXPECT_FLOAT_EQ(ev->mean.front(), 4.5f);
    // Samples 4 and 5 give mean 4.5 and, with the n - 1 divisor, variance (0.25 + 0.25) / 1 = 0.5.
    EXPECT_FLOAT_EQ(ev->stdv.front(), std::sqrt(0.5f));
    // num_events counts rows: 40 samples / stride 2 = 20.
    EXPECT_EQ(extract<int>(rig.Blocks("summary")[0], "num_events"), 20);

    // The next block starts from the 4 kept samples [36, 40).
    DataBlock second = RawBlock("r", Framework::END_OF_READ, 40, 540);
    rig.module.Invoke("accept_raw_read", second);
    const auto later = rig.Chunks();
    const auto ev2 = extract<std::shared_ptr<Common::EventData<Deep>>>(later[3], "events");
    // 540 - 4: the chunk starts at the four samples kept from the first block.
    EXPECT_EQ(ev2->start.front(), 536UL);
    EXPECT_EQ(extract<unsigned int>(later.back(), "flags"), Framework::END_OF_READ);
}

TEST(BasecallerNN, RawGlitchSamplesReachTheNetworkAtTheirNeighboursValue) {
    // One sample of any size in a block is taken as the event detector
    // takes it (at the sample before it), in the chunk's rows and in the
    // samples the network reads alike; no row gets an infinite deviation.
    const auto rows = [](float value) {
        Rig rig(Settings(2, 10, WalkModel(2, 2), 2));
        DataBlock block = RawBlock("r", Framework::NEW_READ | Framework::END_OF_READ, 40, 500);
        auto& raw = *extract<std::shared_ptr<std::vector<float>>>(block, "raw");
        raw[15] = value;
        rig.module.Invoke("accept_raw_read", block);
        std::vector<float> out;
        for (const DataBlock& chunk : rig.Chunks()) {
            const auto ev = extract<std::shared_ptr<Common::EventData<Deep>>>(chunk, "events");
            out.insert(out.end(), ev->mean.begin(), ev->mean.end());
            out.insert(out.end(), ev->stdv.begin(), ev->stdv.end());
        }
        return out;
    };
    const auto mended = rows(8.0f);  // the value of sample 14, (500 + 14) % 11
    // Extremes of both signs must all give the same rows as the mended value.
    for (float value : {1e4f, -1e4f, 1e20f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()})
        EXPECT_EQ(rows(value), mended) << value;
}

TEST(BasecallerNN, RawPartialRowsStayForTheNextBlock) {
    // With stride 5 and no overlap, 12 samples give 2 whole rows, and the 2 leftover samples are
    // held back.
    Rig rig(Settings(0, 10, WalkModel(2, 5), 2));
    DataBlock block = RawBlock("r", Framework::NEW_READ, 12, 0);
    rig.module.Invoke("accept_raw_read", block);
    EXPECT_EQ(rig.ChunkSizes(), std::vector<int>{2});
    DataBlock empty = RawBlock("r", 0, 0, 12);
    // An empty raw block is refused even while a read is open.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { rig.module.Invoke("accept_raw_read", empty); }),
              "BasecallerNN received chunk with 0 raw samples");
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
    // Channel 9 is not among the configured channels 1 and 2.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.module.SwapChannelData(9, 1, b.module); }),
              "Channel not recognized by BasecallerNN instance.");
}

namespace {

// A walk of one-base steps through the 1024 five-base states, the k-mer
// length the read stitcher assembles.
std::vector<int> StepWalk5(int rows) {
    std::vector<int> states(static_cast<size_t>(rows));
    int s = Kmer("CATGA");
    for (int t = 0; t < rows; ++t) {
        states[size_t(t)] = s;
        // Each next state shifts one new base into the five-base state: s * 4 + base, kept below
        // 1024.
        s = (s * 4 + (t * 7 + 1) % 4) % 1024;
    }
    return states;
}

// A five-base walk model whose listed chunk calls (numbered from 0) get rows
// without state mass, which fail to decode.
std::shared_ptr<ScriptedModel> FailingModel(std::set<int> failing, int featureKind = 1, int stride = 1) {
    // One counter shared by every call of the lambda numbers the chunk calls across all reads fed
    // to the model.
    auto calls = std::make_shared<int>(0);
    auto m = std::make_shared<ScriptedModel>(1025, true, [calls, failing](int rows) {
        const bool fail = failing.count((*calls)++) != 0;
        // A failing call gets -1 for every row, which OneHotRows is relied on to turn into rows
        // without state mass.
        return OneHotRows(fail ? std::vector<int>(size_t(rows), -1) : StepWalk5(rows), 1025, 0.9f);
    });
    return WithInput(m, featureKind, stride);
}

DataBlock HandlerSettings(int overlap) {
    DataBlock s;
    s["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{1, 2});
    s["record_base"] = std::string("test");
    s["labllen"] = 5;
    s["overlap"] = overlap;
    s["strand_section"] = Framework::ONE_D;
    s["qscore_adjuster_intercept"] = 0.0f;
    s["qscore_adjuster_slope"] = 1.0f;
    return s;
}

// Basecaller and call handler as the pipeline joins them.
struct Road {
    // handlerSettings is declared before handler, so it is initialised first and is ready when
    // passed here.
    explicit Road(DataBlock s) : handler(handlerSettings), module(s) {
        module.AddLink("accept_basecall", handler, "accept_basecall");
        module.AddLink("summary", sink, "summary");
        handler.AddLink("accept_fastq", sink, "read");
    }
    // The read blocks that end a read, by read id in order.
    std::vector<std::pair<std::string, DataBlock>> Finished() const {
        std::vector<std::pair<std::string, DataBlock>> out;
        for (const auto& [kind, b] : sink.received)
            if (kind == "read" && (extract<unsigned int>(b, "flags") & Framework::END_OF_READ))
                out.emplace_back(extract<std::string>(b, "read_id"), b);
        return out;
    }
    std::string Sequence(const std::string& readId) const {
        std::string seq;
        for (const auto& [kind, b] : sink.received) {
            if (kind != "read" || extract<std::string>(b, "read_id") != readId) continue;
            // Each read block's trim drops that many bases already assembled before its sequence
            // is appended.
            seq.resize(seq.size() - size_t(extract<int>(b, "trim")));
            seq += *extract<std::shared_ptr<std::string>>(b, "sequence");
        }
        return seq;
    }
    DataBlock handlerSettings = HandlerSettings(10);
    Sink sink;
    Modules::CallHandler handler;
    Modules::BasecallerNN module;
};

}  // namespace

TEST(BasecallerNN, EveryReadComesBackOnceWhateverChunksFail) {
    // A read of 250 events in one block: chunks [0, 84), [74, 168) and [158, 250).
    struct Case {
        std::set<int> failing;
        int delivered;  // the summary's called events
    } cases[] = {
        {{}, 250}, {{0}, 94 + 82}, {{1}, 84 + 92}, {{2}, 84 + 84}, {{0, 2}, 94}, {{0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        std::string name = "failing";
        for (int i : c.failing) name += " " + std::to_string(i);
        Road road(Settings(10, 100, FailingModel(c.failing)));
        DataBlock read = EventBlock("r", Framework::NEW_READ | Framework::END_OF_READ, 250);
        // A second read follows, to show r is finished and comes back once without waiting for
        // anything else.
        DataBlock after = EventBlock("s", Framework::NEW_READ | Framework::END_OF_READ, 50);
        road.module.Invoke("accept_events", read);
        road.module.Invoke("accept_events", after);
        const auto finished = road.Finished();
        ASSERT_EQ(finished.size(), 2u) << name;
        EXPECT_EQ(finished[0].first, "r") << name;
        EXPECT_EQ(finished[1].first, "s") << name;
        // Bases from every chunk that decoded: about one per called event.
        const size_t bases = road.Sequence("r").size();
        // When every chunk fails, r still comes back but with no bases.
        if (c.failing.size() == 3) EXPECT_EQ(bases, 0u) << name;
        else EXPECT_GT(bases, size_t(c.delivered) / 2) << name;
        const auto summaries = [&] {
            std::vector<DataBlock> out;
            for (const auto& [kind, b] : road.sink.received)
                if (kind == "summary") out.push_back(b);
            return out;
        }();
        ASSERT_EQ(summaries.size(), 2u) << name;
        EXPECT_EQ(extract<int>(summaries[0], "called_events"), c.delivered) << name;
    }
}

TEST(BasecallerNN, ReadsBelowMinEventsComeBackAtOnce) {
    // Whole reads on both inputs, and a continuing read that ends short.
    Road events(Settings(2, 100, FailingModel({}), 10));
    DataBlock whole = EventBlock("short", Framework::NEW_READ | Framework::END_OF_READ, 9);
    events.module.Invoke("accept_events", whole);
    DataBlock open = EventBlock("long", Framework::NEW_READ, 20);
    DataBlock tail = EventBlock("long", Framework::END_OF_READ, 1, 20);
    events.module.Invoke("accept_events", open);
    events.module.Invoke("accept_events", tail);
    const auto finished = events.Finished();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].first, "short");
    // A whole read below min_events 10 comes back at once with an empty sequence.
    EXPECT_TRUE(extract<std::shared_ptr<std::string>>(finished[0].second, "sequence")->empty());
    EXPECT_EQ(finished[1].first, "long");
    EXPECT_FALSE(events.Sequence("long").empty());

    Road raw(Settings(2, 10, FailingModel({}, 2, 5), 4));
    // 19 samples at stride 5 give 3 rows, below min_events 4, so the read comes back without being
    // called.
    DataBlock samples = RawBlock("raw", Framework::NEW_READ | Framework::END_OF_READ, 19, 0);  // 3 rows of 5
    raw.module.Invoke("accept_raw_read", samples);
    ASSERT_EQ(raw.Finished().size(), 1u);
    EXPECT_EQ(raw.Finished()[0].first, "raw");
}

TEST(BasecallerNN, ReadsWhoseFirstBlockFailedComeBackOnce) {
    // "a" fails in its one block and is interrupted by "b"; "c" fails in its
    // first block and is called from its second.
    Road road(Settings(10, 100, FailingModel({0, 2})));
    DataBlock a = EventBlock("a", Framework::NEW_READ, 50);
    DataBlock b = EventBlock("b", Framework::NEW_READ | Framework::END_OF_READ, 50);
    DataBlock c1 = EventBlock("c", Framework::NEW_READ, 50);
    DataBlock c2 = EventBlock("c", Framework::END_OF_READ, 50, 50);
    for (DataBlock* block : {&a, &b, &c1, &c2}) road.module.Invoke("accept_events", *block);
    const auto finished = road.Finished();
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_EQ(finished[0].first, "a");
    // A's only block failed, so it comes back with an empty sequence when b opens on the same
    // channel.
    EXPECT_EQ(road.Sequence("a"), "");
    EXPECT_EQ(finished[1].first, "b");
    EXPECT_EQ(finished[2].first, "c");
    EXPECT_GT(road.Sequence("c").size(), 25u);
}
