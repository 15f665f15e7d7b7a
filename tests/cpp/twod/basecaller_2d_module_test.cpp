// The "basecaller_2d" module driven with called strands of simulated reads.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "common/edit_distance.h"
#include "common/seq_utils.h"
#include "decoding/scale_obj.h"
#include "error_of.h"
#include "hmm/sim_model.h"
#include "nn/nn_caller.h"
#include "twod/basecaller_2d_module.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

// Records every invocation, with its function name and a copy of the block, in the order it
// arrives.
class Sink : public Framework::ModuleBase {
public:
    void Invoke(const std::string& function, DataBlock& block) override { received.emplace_back(function, block); }
    std::vector<std::pair<std::string, DataBlock>> received;
};

const HmmTest::Model& model() {
    // Static, so every test and every settings() call share one model with 1024 states.
    static const HmmTest::Model m = HmmTest::make_model(1024, 3);
    return m;
}

std::vector<int> scoreTable() {
    // The table is stored row by row, with entry (i, j) at 64 * i + j.
    std::vector<int> t(64 * 64);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) t[size_t(64 * i + j)] = i == j ? -35 : -534;
    return t;
}

DataBlock settings() {
    // Static, so the table is built once and its storage stays valid for as long as any settings
    // block holding a view onto its data is used.
    static const std::vector<int> table = scoreTable();
    const HmmTest::Model& m = model();
    DataBlock s;
    // Modules built from these settings serve channels 3 and 4; the tests use 9 as an unknown
    // channel.
    s["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{3, 4});
    Common::MatView<int> view;
    view.view(table.data(), 64, 64, 64, 1);
    s["score_matrix"] = view;
    s["gap_penalty"] = 200;
    s["start_end_penalty"] = 1000;
    s["chunksize"] = 120;
    // With chunksize 120, BlockAndSettingErrors shows that overlaps of 60 and 61 are both taken.
    s["overlap"] = 10;
    s["band_size"] = 8;
    s["qscore_adjuster_intercept"] = 0.0f;
    s["qscore_adjuster_slope"] = 1.0f;
    // HMM mode: the level, sigma, noise and lambda vectors below feed the 1D callers, whose 1024
    // states make them callers of 5-mers, and the strand labels must match that length.
    s["use_neural_network"] = false;
    s["ignore_prob"] = 0.0f;
    s["ignore_penalty"] = 0.0f;
    s["1d_iterations"] = 1;
    s["level"] = std::make_shared<std::vector<float>>(m.level);
    s["sigma"] = std::make_shared<std::vector<float>>(m.sigma);
    s["noise"] = std::make_shared<std::vector<float>>(m.noise);
    s["lambda"] = std::make_shared<std::vector<float>>(m.lambda);
    return s;
}

// A read of random 5-mer states (mostly steps): the template strand's events
// and the complement strand's (the reverse complement, read in its own order).
struct Read {
    // One 5-mer state per event, in template order; a stay repeats the previous state.
    std::vector<int> path;  // template states
    // The true sequence: the first state's five bases, then one more base for each step.
    std::string bases;
    Common::EventData<Deep> templ, compl_;
    std::vector<std::string> templLabels, complLabels;
};

// Appends one event for state: its mean is the state's level plus noise scaled by half its sigma,
// its stdv is the state's noise, its length is 8, and it starts where the previous event ended, or
// at 0 for the first.
void addEvent(Common::EventData<Deep>& ev, int state, std::mt19937& rng) {
    std::normal_distribution<float> z(0.0f, 1.0f);
    const HmmTest::Model& m = model();
    ev.mean.push_back(m.level[size_t(state)] + 0.5f * z(rng) * m.sigma[size_t(state)]);
    ev.stdv.push_back(m.noise[size_t(state)]);
    ev.start.push_back(ev.start.empty() ? 0 : ev.start.back() + ev.length.back());
    ev.length.push_back(8);
}

Read simulate(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> labels;
    std::map<std::string, int> index;
    Common::build_labls(labels, index, 5);
    Read r;
    // The first state is drawn uniformly over the 1024 5-mers, and its label gives the read's
    // opening bases.
    int s = int(rng() % 1024);
    r.bases = labels[size_t(s)];
    for (int i = 0; i < n; ++i) {
        // From the second event on, nine times in ten the state steps: (s * 4 + b) % 1024 drops
        // the oldest base and appends b, so s = 1023 with b = 0 gives 1020. Otherwise the state
        // stays the same and no base is added.
        if (i > 0 && rng() % 10 != 0) {
            const int b = int(rng() % 4);
            s = (s * 4 + b) % 1024;
            // The appended base indexes ACGT with the same b as the state update, so bases and
            // path stay in step.
            r.bases += "ACGT"[b];
        }
        r.path.push_back(s);
    }
    for (int st : r.path) {
        addEvent(r.templ, st, rng);
        r.templLabels.push_back(labels[size_t(st)]);
    }
    // The complement walks the path backwards, reverse-complementing each label and mapping it
    // back to its state index, so its events run in the complement's own order.
    for (size_t i = r.path.size(); i > 0; --i) {
        const std::string label = Common::reverse_complement_strand(labels[size_t(r.path[i - 1])]);
        addEvent(r.compl_, index[label], rng);
        r.complLabels.push_back(label);
    }
    return r;
}

// Builds one strand block from events first to first + count - 1 and the matching labels, storing
// a fresh EventData made from that slice.
DataBlock strandBlock(int channel, const std::string& id, Framework::StrandSection section, unsigned flags,
                      const Common::EventData<Deep>& ev, const std::vector<std::string>& labels, size_t first,
                      size_t count) {
    DataBlock b;
    b["channel"] = channel;
    b["flags"] = flags;
    // The fixed start time of 100 and the data id data-<id> let the tests check that both pass
    // through to the 2D call.
    b["read_start_time"] = 100UL;
    b["read_id"] = id;
    b["data_id"] = "data-" + id;
    b["strand_section"] = section;
    b["events"] = std::make_shared<Common::EventData<Deep>>(ev.ShallowCopy().Slice(int(first), int(count)).DeepCopy());
    b["model_state"] = std::make_shared<std::vector<std::string>>(labels.begin() + long(first),
                                                                  labels.begin() + long(first + count));
    // These three sum to 1 on paper; the HMM wrapper test shows that in single precision they sum
    // to a hair above it.
    b["stay_prob"] = 0.1f;
    b["step_prob"] = 0.85f;
    b["skip_prob"] = 0.05f;
    b["sampling_rate"] = 4000.0f;
    b["scaling"] = std::make_shared<BasecallHMM::ScaleObj>();
    return b;
}

// A confirm_2d notice carries only a channel and a read id.
DataBlock confirm(int channel, const std::string& id) {
    DataBlock b;
    b["channel"] = channel;
    b["read_id"] = id;
    return b;
}

struct Rig {
    // With summary false, the summary output is not linked, so only calls reach the sink.
    explicit Rig(DataBlock s = settings(), bool summary = true) : module(s) {
        module.AddLink("accept_2d_call", sink, "call");
        if (summary) module.AddLink("summary", sink, "summary");
    }
    // The strand in two blocks: NEW_READ first, END_OF_READ last.
    void strand(int channel, const std::string& id, Framework::StrandSection section, const Common::EventData<Deep>& ev,
                const std::vector<std::string>& labels) {
        // Split at size / 2: 400 events go as 200 with NEW_READ, then 200 with END_OF_READ, and an
        // odd size puts the extra event in the second block.
        const size_t half = ev.size() / 2;
        DataBlock a = strandBlock(channel, id, section, Framework::NEW_READ, ev, labels, 0, half);
        DataBlock b = strandBlock(channel, id, section, Framework::END_OF_READ, ev, labels, half, ev.size() - half);
        module.Invoke("accept_basecall", a);
        module.Invoke("accept_basecall", b);
    }
    // Picks out the blocks sent under one tag, keeping their order.
    std::vector<DataBlock> blocks(const std::string& kind) const {
        std::vector<DataBlock> out;
        for (const auto& r : sink.received)
            if (r.first == kind) out.push_back(r.second);
        return out;
    }
    Sink sink;
    Modules::Basecaller2D module;
};

// The module sent only the ends of these reads, without data or a summary.
void expectEndsOnly(const Rig& rig, const std::vector<std::string>& readIds) {
    // Exactly one entry per read id and nothing else, so no summary and no called data were sent.
    ASSERT_EQ(rig.sink.received.size(), readIds.size());
    for (size_t i = 0; i < readIds.size(); ++i) {
        const auto& [kind, block] = rig.sink.received[i];
        EXPECT_EQ(kind, "call");
        EXPECT_EQ(extract<unsigned int>(block, "flags"),
                  unsigned(Framework::NEW_READ | Framework::END_OF_READ | Framework::NO_DATA));
        EXPECT_EQ(extract<std::string>(block, "read_id"), readIds[i]);
        EXPECT_EQ(extract<std::string>(block, "data_id"), "data-" + readIds[i]);
    }
}

}  // namespace

TEST(Basecaller2D, ConfirmedReadGivesOne2DReadOfTheTrueSequence) {
    Rig rig;
    const Read r = simulate(400, 5);
    // Invoke takes a non-const reference, so the dereferenced make_unique result gives the
    // temporary notice a place to live; the confirmation comes before either strand.
    rig.module.Invoke("confirm_2d", *std::make_unique<DataBlock>(confirm(3, "r1")));
    rig.strand(3, "r1", Framework::TEMPLATE, r.templ, r.templLabels);
    // The template alone produces nothing: the call waits for the complement.
    EXPECT_TRUE(rig.sink.received.empty());
    rig.strand(3, "r1", Framework::COMPLEMENT, r.compl_, r.complLabels);
    const auto calls = rig.blocks("call");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(rig.blocks("summary").size(), 1u);
    const DataBlock& call = calls[0];
    EXPECT_EQ(extract<unsigned int>(call, "flags"), 3u);
    EXPECT_EQ(extract<Framework::StrandSection>(call, "strand_section"), Framework::TWO_D);
    EXPECT_EQ(extract<std::string>(call, "data_id"), "data-r1");
    EXPECT_EQ(extract<unsigned long>(call, "read_start_time"), 100UL);
    const std::string seq = *extract<std::shared_ptr<std::string>>(call, "sequence");
    // The 2D sequence may differ from the true bases by at most one edit per 50 bases, rounded
    // down.
    EXPECT_LE(Common::edit_distance(seq, r.bases), r.bases.size() / 50) << seq << "\n" << r.bases;
    EXPECT_EQ(extract<std::shared_ptr<std::string>>(call, "qstring")->size(), seq.size());
    const auto alignment = extract<std::shared_ptr<std::vector<std::pair<int, int>>>>(call, "alignment");
    // Per-alignment outputs: one model state and one movement value for each aligned pair, and 20
    // quality values for each.
    EXPECT_EQ(extract<std::shared_ptr<std::vector<std::string>>>(call, "model_state")->size(), alignment->size());
    EXPECT_EQ(extract<std::shared_ptr<std::vector<int8_t>>>(call, "movement")->size(), alignment->size());
    EXPECT_EQ(extract<std::shared_ptr<std::vector<float>>>(call, "quality_data")->size(), alignment->size() * 20);
    const DataBlock summary = rig.blocks("summary")[0];
    EXPECT_EQ(extract<int>(summary, "sequence_length"), int(seq.size()));
    EXPECT_EQ(extract<float>(summary, "mean_qscore"), extract<float>(call, "mean_qscore"));
    // The channel is empty again: more complement data of the read is unexpected.
    DataBlock more = strandBlock(3, "r1", Framework::COMPLEMENT, 0, r.compl_, r.complLabels, 0, 5);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", more); }),
              "Unexpected complement data received for channel.");
}

TEST(Basecaller2D, ChannelRecordFollowsTheReadsAndNotices) {
    const Read r = simulate(40, 6);
    {
        // No notice: the template's last block empties the channel and ends
        // the read without a call.
        Rig rig;
        // A fresh Rig per scenario, so the channel starts empty each time.
        rig.strand(4, "a", Framework::TEMPLATE, r.templ, r.templLabels);
        // Without confirm_2d, channel 4 holds no template for complement data to join, so the
        // complement is refused even though the template has ended.
        DataBlock c = strandBlock(4, "a", Framework::COMPLEMENT, 0, r.compl_, r.complLabels, 0, 5);
        EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", c); }),
                  "Unexpected complement data received for channel.");
        expectEndsOnly(rig, {"a"});
    }
    {
        // A notice for another read discards the stored template; the
        // complement's end then finds no template and ends the read without
        // a call.
        Rig rig;
        DataBlock first = strandBlock(4, "a", Framework::TEMPLATE, Framework::NEW_READ, r.templ, r.templLabels, 0, 20);
        rig.module.Invoke("accept_basecall", first);
        DataBlock notice = confirm(4, "b");
        // The notice names b while a's template is stored, so a's template is dropped.
        rig.module.Invoke("confirm_2d", notice);
        DataBlock end = strandBlock(4, "b", Framework::COMPLEMENT, Framework::END_OF_READ, r.compl_, r.complLabels, 0, 20);
        rig.module.Invoke("accept_basecall", end);
        // The end goes out under b, the complement's read id.
        expectEndsOnly(rig, {"b"});
    }
    {
        // NO_DATA blocks are forwarded; with RESET_CHANNEL every channel is cleared.
        Rig rig;
        DataBlock notice = confirm(3, "c");
        rig.module.Invoke("confirm_2d", notice);
        DataBlock reset;
        reset["channel"] = 4;
        reset["flags"] = unsigned(Framework::NO_DATA | Framework::RESET_CHANNEL);
        // A NO_DATA reset on channel 4 also clears channel 3's confirmation, as the refused
        // complement below shows.
        rig.module.Invoke("accept_basecall", reset);
        ASSERT_EQ(rig.blocks("call").size(), 1u);
        // The reset block itself is passed on once, with its flags unchanged.
        EXPECT_EQ(extract<unsigned int>(rig.blocks("call")[0], "flags"), unsigned(Framework::NO_DATA | Framework::RESET_CHANNEL));
        DataBlock c = strandBlock(3, "c", Framework::COMPLEMENT, 0, r.compl_, r.complLabels, 0, 5);
        EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", c); }),
                  "Unexpected complement data received for channel.");
    }
}

TEST(Basecaller2D, BlockAndSettingErrors) {
    const Read r = simulate(20, 7);
    Rig rig;
    DataBlock block = strandBlock(9, "a", Framework::TEMPLATE, 0, r.templ, r.templLabels, 0, 5);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", block); }), "Channel not recognised by Basecaller2D instance.");
    DataBlock notice = confirm(9, "a");
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("confirm_2d", notice); }), "Channel not recognised by Basecaller2D instance.");
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept", notice); }), "Unrecognized function name 'accept'.");
    // A first template block of 5 events on channel 3 with flags 0; later blocks add to the same
    // read.
    DataBlock first = strandBlock(3, "a", Framework::TEMPLATE, 0, r.templ, r.templLabels, 0, 5);
    rig.module.Invoke("accept_basecall", first);
    DataBlock longer = strandBlock(3, "a", Framework::TEMPLATE, 0, r.templ, r.templLabels, 5, 5);
    (*extract<std::shared_ptr<std::vector<std::string>>>(longer, "model_state"))[0] = "ACGTAC";
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", longer); }),
              "Basecaller2D has been passed different labl lengths: labels of length 6 for 1D callers of 5-mers.");
    // A column shorter than the means (a 1D-squared pair without it) would be read past its end.
    DataBlock noLengths = strandBlock(3, "a", Framework::TEMPLATE, 0, r.templ, r.templLabels, 5, 5);
    // Five means but only two lengths: the mismatch between columns is caught on the block itself.
    extract<std::shared_ptr<Common::EventData<Deep>>>(noLengths, "events")->length.resize(2);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", noLengths); }),
              "Basecaller2D: the template events hold 5 means but 2 length values; the 2D call reads each event's "
              "mean, stdv, start and length.");
    // A 1D-squared pair may leave out what only a 2D caller reads: named as
    // the pair names it.
    DataBlock confirmed = confirm(3, "a");
    rig.module.Invoke("confirm_2d", confirmed);
    // Each case removes one field from one strand; the message names it both as a strand field and
    // as the pair's prefixed field.
    const std::pair<Framework::StrandSection, const char*> strandFields[] = {
        {Framework::TEMPLATE, "model_state"}, {Framework::COMPLEMENT, "stay_prob"},
        {Framework::TEMPLATE, "step_prob"}, {Framework::COMPLEMENT, "skip_prob"}};
    for (const auto& [section, field] : strandFields) {
        DataBlock without = strandBlock(3, "a", section, 0, r.templ, r.templLabels, 5, 5);
        without.erase(field);
        const std::string strand = section == Framework::TEMPLATE ? "template" : "complement";
        EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", without); }),
                  "Basecaller2D: the " + strand + " strand has no '" + field + "' (a 1D-squared pair's field '" +
                      strand + "_" + field + "'); the 2D call reads each strand's k-mer states (model_state) and its "
                      "stay, step and skip probabilities.");
    }

    Sink sink;
    DataBlock s = settings();
    // The module builds without links; the missing accept_2d_call link is only reported at the
    // first block.
    Modules::Basecaller2D unlinked(s);
    EXPECT_EQ(ErrorOf([&] { unlinked.Invoke("accept_basecall", first); }),
              "Basecaller2D has no registered 'accept_2d_call' link.");

    struct Case { const char* field; DataBlock value; const char* message; };
    // Copies the default settings with one key replaced.
    auto with = [](const char* key, auto v) {
        DataBlock b = settings();
        b[key] = v;
        return b;
    };
    DataBlock noIgnore = settings();
    noIgnore.erase("ignore_prob");
    // Settings are read at construction, so a missing ignore_prob fails there.
    EXPECT_NE(ErrorOf([&] { Modules::Basecaller2D m(noIgnore); }).find("Field 'ignore_prob' not found"), std::string::npos);
    // An overlap above half the chunk size is taken: short chunks are decoded
    // again inside the next.
    EXPECT_EQ(ErrorOf([&] { DataBlock b = with("overlap", 61); Modules::Basecaller2D m(b); }), "");
    // A chunk of one and an overlap of zero are both refused at construction; the messages
    // themselves are not checked.
    EXPECT_NE(ErrorOf([&] { DataBlock b = with("chunksize", 1); Modules::Basecaller2D m(b); }), "");
    EXPECT_NE(ErrorOf([&] { DataBlock b = with("overlap", 0); Modules::Basecaller2D m(b); }), "");
    EXPECT_EQ(ErrorOf([&] { DataBlock b = with("overlap", 60); Modules::Basecaller2D m(b); }), "");
}

TEST(Basecaller2D, ScoreTableEntriesAreFlooredAtTheScoreOfTenToTheMinusTen) {
    // Every entry is -100 except three in row 0 that probe the floor: the lowest int, one below
    // -2302, and -2302 itself.
    std::vector<int> table(64 * 64, -100);
    table[1] = std::numeric_limits<int>::min();
    table[2] = -2303;
    table[3] = -2302;
    DataBlock s = settings();
    Common::MatView<int> view;
    view.view(table.data(), 64, 64, 64, 1);
    s["score_matrix"] = view;
    Modules::Basecaller2D m(s);
    EXPECT_EQ(m.ScoreMatrix()(0, 0), -100);
    // Values above the floor stay as given, while -2303 and the lowest int are raised to -2302.
    EXPECT_EQ(m.ScoreMatrix()(0, 1), -2302);
    EXPECT_EQ(m.ScoreMatrix()(0, 2), -2302);
    EXPECT_EQ(m.ScoreMatrix()(0, 3), -2302);
    EXPECT_FALSE(m.HomopolymerCorrect());  // HMM mode: off unless configured
}

TEST(Basecaller2D, HmmWrapperGetsTheRemainderOfTheStrandProbabilitiesNeverBelowZero) {
    DataBlock s = settings();
    Modules::Basecaller2D m(s);
    const HmmTest::Model& hm = model();
    Modules::HMM1DCallerInitData init;
    init.level = hm.level;
    init.sigma = hm.sigma;
    init.noise = hm.noise;
    init.lambda = hm.lambda;
    init.iterations = 1;
    // Stay, step and skip of 0.3, 0.5 and 0.15 leave 0.05 for the fourth transition, the remainder
    // of 1.
    init.trans = {0.3f, 0.5f, 0.15f};
    EXPECT_NEAR(m.MakeCaller(init)->transition_probs[3], 0.05f, 1e-7f);
    // These sum to a hair above 1 in single precision: the remainder would be
    // a negative slip probability, on which the forward-backward can fail.
    init.trans = {0.1f, 0.85f, 0.05f};
    // The remainder is clamped to 0 instead of being left a tiny negative number.
    EXPECT_EQ(m.MakeCaller(init)->transition_probs, (std::vector<float>{0.1f, 0.85f, 0.05f, 0.0f}));
}

namespace {
// A network stub that adds no layers and makes no runners; the test sets only its transducer and
// outputSize fields.
class FakeNetwork : public BasecallNN::NNCaller {
public:
    bool AddLayer(const std::string&, int, BasecallNN::WeightVector&, BasecallNN::WeightVector&,
                  BasecallNN::WeightVector&, rapidjson::Value&) override {
        return false;
    }
    std::shared_ptr<BasecallNN::NNRunner> NewRunnerOverload(std::shared_ptr<NNCaller>, int) const override {
        return nullptr;
    }
};
}  // namespace

TEST(Basecaller2D, NetworkModeHomopolymerFlagDefaultsToTheTransducerFlag) {
    for (bool transducer : {false, true}) {
        auto net = std::make_shared<FakeNetwork>();
        // With no homopolymer_correct setting, network mode copies the network's transducer flag,
        // and an explicit setting overrides it either way.
        net->transducer = transducer;
        net->outputSize = 1025;
        DataBlock s = settings();
        s["use_neural_network"] = true;
        s["network_template"] = std::shared_ptr<BasecallNN::NNCaller>(net);
        s["network_complement"] = std::shared_ptr<BasecallNN::NNCaller>(net);
        s["rel_skip_prob"] = 0.2f;
        Modules::Basecaller2D m(s);
        EXPECT_TRUE(m.NetworkMode());
        EXPECT_EQ(m.HomopolymerCorrect(), transducer);
        s["homopolymer_correct"] = !transducer;
        Modules::Basecaller2D n(s);
        EXPECT_EQ(n.HomopolymerCorrect(), !transducer);
        // rel_skip_prob is range-checked as a probability: 0.2 above passes, and 1.5 does not.
        s["rel_skip_prob"] = 1.5f;
        EXPECT_EQ(ErrorOf([&] { Modules::Basecaller2D m(s); }),
                  "Invalid setting basecaller_2d.rel_skip_prob = 1.5: a probability must lie within [0, 1].");
    }
}

TEST(Basecaller2D, QualityCharactersAndMeanQuality) {
    // Each qscore becomes the character 33 plus its rounded value, capped at ~: 40 gives I, 95 is
    // capped to ~, 10 gives +, 2.5 gives $ (33 + 3), and NaN gives a space.
    const auto [chars, mean] =
        Modules::Basecaller2D::QualityString({40.0f, 95.0f, std::nanf(""), 10.0f, 2.5f});
    EXPECT_EQ(chars, std::string("I~ +$"));
    // (1e-4 + 10^-9.5 + 0 + 0.1 + 10^-0.25) / 5, with the non-finite qscore counted.
    const double sum = 1e-4 + std::pow(10.0, -9.5) + 0.1 + std::pow(10.0, -0.25);
    // The mean is taken over error probabilities 10^(-q/10), not over the qscores, and 95 enters
    // it uncapped.
    EXPECT_NEAR(mean, -10.0 * std::log10(sum / 5.0), 1e-4);
    // An empty list gives a mean of 0.
    EXPECT_EQ(Modules::Basecaller2D::QualityString({}).second, 0.0f);
}

TEST(Basecaller2D, SettingsThatCannotWorkAreRefusedAtConstruction) {
    auto refusal = [](const char* key, auto value) {
        DataBlock s = settings();
        s[key] = value;
        return ErrorOf([&] { Modules::Basecaller2D m(s); });
    };
    // The rough alignment's pieces are ten chunks long, counted in int.
    EXPECT_EQ(refusal("chunksize", 2000000000),
              "Invalid setting basecaller_2d.chunksize = 2000000000: the largest value taken is 214748364.");
    EXPECT_EQ(refusal("chunksize", 214748364), "");
    // The overlap has no such limit.
    EXPECT_EQ(refusal("overlap", 2000000000), "");
    // band_size has the same largest value as chunksize.
    EXPECT_EQ(refusal("band_size", 2147483647),
              "Invalid setting basecaller_2d.band_size = 2147483647: the largest value taken is 214748364.");
    // Without an iteration every re-call fails.
    EXPECT_EQ(refusal("1d_iterations", 0), "Invalid setting basecaller_2d.1d_iterations = 0: must be at least 1.");

    // Score matrices the callers' 5-mer states cannot index.
    const std::vector<int> table(4096 * 4096, -100);
    Common::MatView<int> fourByFour, sixMers;
    fourByFour.view(table.data(), 4, 4, 4, 1);
    sixMers.view(table.data(), 4096, 4096, 4096, 1);
    // Four rows is not an allowed size; 4096 rows is, but it means 6-mers against the 5-mer
    // callers.
    EXPECT_EQ(refusal("score_matrix", fourByFour),
              "Invalid setting basecaller_2d.score_matrix: Full2DCaller: the score matrix must be square with 64, "
              "256, 1024 or 4096 rows, got 4 x 4.");
    EXPECT_EQ(refusal("score_matrix", sixMers),
              "Invalid setting basecaller_2d.score_matrix: Full2DCaller: the score matrix has longer k-mers than the "
              "1D callers.");
    // Models of another state count than 4^k.
    EXPECT_EQ(refusal("level", std::make_shared<std::vector<float>>(1000, 80.0f)),
              "Invalid setting basecaller_2d.score_matrix: Full2DCaller: the 1D callers must have 64, 256, 1024 or "
              "4096 states, got 1000.");
}

TEST(Basecaller2D, LabelsOfAnotherLengthThanTheCallersAreRefusedAtTheFirstBlock) {
    const Read r = simulate(40, 8);
    Rig rig;
    DataBlock notice = confirm(3, "a");
    rig.module.Invoke("confirm_2d", notice);
    std::vector<std::string> fourMers;
    // Every label is cut to four bases, so the very first block of the read is refused.
    for (const std::string& label : r.templLabels) fourMers.push_back(label.substr(0, 4));
    DataBlock first = strandBlock(3, "a", Framework::TEMPLATE, Framework::NEW_READ, r.templ, fourMers, 0, 20);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", first); }),
              "Basecaller2D has been passed different labl lengths: labels of length 4 for 1D callers of 5-mers.");
}

TEST(Basecaller2D, AReadWhoseChunksNeitherStrandCouldRecallIsABadRead) {
    // Strands whose transition probabilities the HMM cannot work with: both
    // re-calls of every chunk fail and leave uniform posteriors, from which
    // the 2D call is no call at all.
    const Read r = simulate(300, 9);
    Rig rig;
    DataBlock notice = confirm(3, "r");
    rig.module.Invoke("confirm_2d", notice);
    for (const auto section : {Framework::TEMPLATE, Framework::COMPLEMENT}) {
        const auto& ev = section == Framework::TEMPLATE ? r.templ : r.compl_;
        const auto& labels = section == Framework::TEMPLATE ? r.templLabels : r.complLabels;
        // Each strand goes whole in one block that both starts and ends the read.
        DataBlock b = strandBlock(3, "r", section, Framework::NEW_READ | Framework::END_OF_READ, ev, labels, 0, ev.size());
        // A NaN stay probability is what makes every chunk's re-call fail.
        b["stay_prob"] = std::nanf("");
        rig.module.Invoke("accept_basecall", b);
    }
    const auto calls = rig.blocks("call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(extract<unsigned int>(calls[0], "flags"),
              unsigned(Framework::NEW_READ | Framework::END_OF_READ | Framework::BAD_READ));
    // No call at all gives a mean qscore of 0, the same as QualityString({}), in both the call and
    // the summary.
    EXPECT_EQ(extract<float>(calls[0], "mean_qscore"), 0.0f);
    EXPECT_EQ(extract<float>(rig.blocks("summary")[0], "mean_qscore"), 0.0f);
}

TEST(Basecaller2D, AnEmptyReadEndsWithoutAConfirmation) {
    // The call handlers end both strands of a read without samples with a
    // block of no events; the splitter never confirmed it.
    const Read r = simulate(10, 10);
    Rig rig;
    for (const auto section : {Framework::TEMPLATE, Framework::COMPLEMENT}) {
        // Zero events from each strand, with END_OF_READ and no confirmation: neither block is an
        // error.
        DataBlock end = strandBlock(3, "empty", section, Framework::END_OF_READ, r.templ, r.templLabels, 0, 0);
        EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", end); }), "");
    }
    // Ended once, so that it comes back also where only the 2D call is taken.
    expectEndsOnly(rig, {"empty"});
    // Complement data of an unconfirmed read is still refused.
    DataBlock c = strandBlock(3, "other", Framework::COMPLEMENT, Framework::END_OF_READ, r.compl_, r.complLabels, 0, 5);
    EXPECT_EQ(ErrorOf([&] { rig.module.Invoke("accept_basecall", c); }),
              "Unexpected complement data received for channel.");
}
