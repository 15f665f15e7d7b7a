#include "twod/basecaller_2d_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "common/config.h"
#include "common/mat_view.h"
#include "common/pair_alignment.h"
#include "common/seq_utils.h"
#include "common/setting_checks.h"
#include "common/text_utils.h"
#include "framework/flags.h"
#include "nn/nn_caller.h"
#include "nn/nn_runner.h"
#include "twod/callers_2d.h"
#include "twod/full_2d_caller.h"
#include "twod/scaling_fit.h"

namespace Modules {

namespace {

const Framework::ModuleBase::RegisterModule<Basecaller2D> registration(
    "basecaller_2d", Framework::ModuleInterface()
                       .Takes({"accept_basecall", "confirm_2d"})
                       .SendsStrand("accept_2d_call", Framework::TWO_D, {"basecall_2d_callback"})
                       .Sends("summary")
                       // Both strands of a read meet on accept_basecall.
                       .Joins({"accept_basecall"})
                       .Needs("confirm_2d", "notify_2d", "every read with a complement would fail")
                       .Makes(Framework::k2DCallKind)
                       .Reads({"channel", "flags", "read_id", "data_id", "read_start_time", "strand_section",
                               "sampling_rate", "events", "model_state", "stay_prob", "step_prob", "skip_prob"},
                              {"accept_basecall"})
                       // A strand's HMM scaling, where its call handler sent one.
                       .ReadsWhenGiven({"scaling"}, {"accept_basecall"})
                       .TakesStrands({Framework::TEMPLATE, Framework::COMPLEMENT}, {"accept_basecall"})
                       // Of a block on confirm_2d it reads the read's id and
                       // channel: a caller's calls serve as notices too.
                       .Reads({"channel", "read_id"}, {"confirm_2d"})
                       .Warns(&Basecaller2D::SettingWarnings));

// The score of a probability of 1e-10: the floor of the decoder's scores. A
// zero probability in the score table loads as the lowest int, which the
// aligner's sums would overflow.
constexpr int kScoreFloor = -2302;

const char* kNoChannel = "Channel not recognised by Basecaller2D instance.";

// Where the warnings of SettingWarnings start (docs/settings.md has the
// measured calls on either side).
constexpr int64_t kLargestGapPenalty = 1000;
constexpr int64_t kLeastGoodChunkSize = 200;
constexpr int64_t kLargestBandCells = int64_t(1) << 20;  // 1 GB of a 5-mer decode
constexpr int64_t kMostIterations = 100;

void requireAtMost(int value, int largest, const std::string& key) {
    if (value > largest)
        throw std::runtime_error("Invalid setting " + key + " = " + std::to_string(value) +
                                 ": the largest value taken is " + std::to_string(largest) + ".");
}

Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

// The 1D re-calls read every event's mean, stdv, start and length; a shorter
// column (a 1D-squared pair record without one of them) would be read past
// its end.
void requireFullColumns(const Common::EventData<Deep>& events, Framework::StrandSection section) {
    const size_t n = events.mean.size();
    const std::pair<const char*, size_t> columns[] = {
        {"stdv", events.stdv.size()}, {"start", events.start.size()}, {"length", events.length.size()}};
    for (const auto& [name, size] : columns)
        if (size != n)
            throw std::runtime_error("Basecaller2D: the " + Framework::printStrandSection(section) + " events hold " +
                                     std::to_string(n) + " means but " + std::to_string(size) + " " + name +
                                     " values; the 2D call reads each event's mean, stdv, start and length.");
}

// The 1D callers give each strand's k-mer states and transition
// probabilities; a 1D-squared pair gives them under the strand's prefix, and
// may leave them out where no 2D caller reads them.
void requireStrandCall(const Framework::DataBlock& block, Framework::StrandSection section) {
    const std::string strand = Framework::printStrandSection(section);
    for (const char* field : {"model_state", "stay_prob", "step_prob", "skip_prob"})
        if (!block.HasField(field))
            throw std::runtime_error("Basecaller2D: the " + strand + " strand has no '" + field +
                                     "' (a 1D-squared pair's field '" + strand + "_" + field +
                                     "'); the 2D call reads each strand's k-mer states (model_state) and its stay, "
                                     "step and skip probabilities.");
}

}  // namespace

void Basecaller2D::ChannelData::Clear() {
    readStartTime = ~0UL;
    readId.clear();
    stitchers = std::vector<Basecall2D::ReadStitcher2D>(2);
    confirmed = false;
}

Basecaller2D::Basecaller2D(Framework::DataBlock& settings) {
    using Framework::extract;
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    const auto scores = extract<Common::MatView<int>>(settings, "score_matrix");
    scoreMatrix.resize(size_t(scores.rows), size_t(scores.cols));
    for (int64_t i = 0; i < scores.rows; ++i)
        for (int64_t j = 0; j < scores.cols; ++j) scoreMatrix(size_t(i), size_t(j)) = std::max(scores(i, j), kScoreFloor);
    gapPenalty = extract<int>(settings, "gap_penalty");
    startEndPenalty = extract<int>(settings, "start_end_penalty");
    chunkSize = extract<int>(settings, "chunksize");
    overlap = extract<int>(settings, "overlap");
    bandSize = extract<int>(settings, "band_size");
    qscoreAdjuster.intercept = extract<float>(settings, "qscore_adjuster_intercept");
    qscoreAdjuster.slope = extract<float>(settings, "qscore_adjuster_slope");
    // A chunk needs a first and a last pair, and consecutive chunks share at
    // least one event. An overlap above half the chunk size is taken: chunks
    // too short to be cut are decoded again inside the next.
    if (chunkSize < 2 || overlap < 1)
        throw std::runtime_error("Invalid settings basecaller_2d.chunksize = " + std::to_string(chunkSize) +
                                 " and basecaller_2d.overlap = " + std::to_string(overlap) +
                                 ": chunksize must be at least 2 and overlap at least 1.");
    requireAtMost(chunkSize, Basecall2D::Full2DCaller::kMaxChunkSize, "basecaller_2d.chunksize");
    if (bandSize < 0)
        throw std::runtime_error("Invalid setting basecaller_2d.band_size = " + std::to_string(bandSize) +
                                 ": band_size must not be negative.");
    // Band edges are chunk positions plus or minus the band size, in int.
    requireAtMost(bandSize, Basecall2D::Full2DCaller::kMaxChunkSize, "basecaller_2d.band_size");
    BasecallCommon::RequireUsableAdjuster(qscoreAdjuster, "basecaller_2d");
    // Both are costs the aligner adds to a path's score: at 0 or below a gap
    // is as good as a match or better.
    Common::RequireAtLeast(gapPenalty, 1, "basecaller_2d.gap_penalty");
    Common::RequireAtLeast(startEndPenalty, 1, "basecaller_2d.start_end_penalty");
    if (extract<bool>(settings, "use_neural_network"))
        CollectNNInitData(settings);
    else
        CollectHMMInitData(settings);
    // A score matrix or models that cannot work together would fail every
    // read inside its 2D call.
    callerStates = NetworkMode() ? nnInitData[0].network->outputSize - 1 : int(hmmInitData[0].level.size());
    if (NetworkMode() && nnInitData[1].network->outputSize - 1 != callerStates)
        throw std::runtime_error("Basecaller2D: the template network has " + std::to_string(callerStates) +
                                 " states and the complement network " +
                                 std::to_string(nnInitData[1].network->outputSize - 1) + "; they must be equal.");
    try {
        Basecall2D::Full2DCaller::CheckShapes(scoreMatrix, callerStates);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Invalid setting basecaller_2d.score_matrix: " + std::string(e.what()));
    }
    channelData.resize(channels->size());
    for (size_t i = 0; i < channels->size(); ++i) channelIndex[(*channels)[i]] = int(i);
}

void Basecaller2D::CollectNNInitData(Framework::DataBlock& settings) {
    using Framework::extract;
    using Network = std::shared_ptr<BasecallNN::NNCaller>;
    const Network templ = extract<Network>(settings, "network_template");
    const Network compl_ = extract<Network>(settings, "network_complement");
    const float relSkip = extract<float>(settings, "rel_skip_prob");
    // The skip share of a step or skip: skip / (step + skip) for other networks.
    Common::RequireProbability(relSkip, "basecaller_2d.rel_skip_prob");
    if (!templ || !compl_) throw std::runtime_error("Basecaller2D needs a template and a complement network model.");
    nnInitData.push_back({templ, {0.0f, 0.0f, 0.0f}, relSkip});
    nnInitData.push_back({compl_, {0.0f, 0.0f, 0.0f}, relSkip});
    homopolymerCorrect = settings.HasField("homopolymer_correct") ? extract<bool>(settings, "homopolymer_correct")
                                                                   : templ->transducer;
}

void Basecaller2D::CollectHMMInitData(Framework::DataBlock& settings) {
    using Framework::extract;
    using FloatVec = std::shared_ptr<std::vector<float>>;
    HMM1DCallerInitData init;
    init.ignoreProb = extract<float>(settings, "ignore_prob");
    init.ignorePenalty = extract<float>(settings, "ignore_penalty");
    init.iterations = extract<int>(settings, "1d_iterations");
    Common::RequireProbability(init.ignoreProb, "basecaller_2d.ignore_prob");
    // The ignore weight, ignore_prob x ignore_penalty, stands in for a probability.
    Common::RequireNotNegative(init.ignorePenalty, "basecaller_2d.ignore_penalty");
    // Without an iteration every re-call fails and leaves uniform posteriors.
    if (init.iterations < 1)
        throw std::runtime_error("Invalid setting basecaller_2d.1d_iterations = " + std::to_string(init.iterations) +
                                 ": must be at least 1.");
    init.level = *extract<FloatVec>(settings, "level");
    init.sigma = *extract<FloatVec>(settings, "sigma");
    init.noise = *extract<FloatVec>(settings, "noise");
    init.lambda = *extract<FloatVec>(settings, "lambda");
    hmmInitData = {init, init};
    homopolymerCorrect = settings.HasField("homopolymer_correct") && extract<bool>(settings, "homopolymer_correct");
}

namespace {

// A setting read as an int for a warning, or nothing when it is not given.
std::optional<int64_t> intSetting(const Common::Config& config, const std::string& key) {
    if (!config.Exists(key)) return std::nullopt;
    return config.Get(key).as<int>();
}

std::string said(const std::string& key, int64_t value) { return key + " = " + std::to_string(value); }

// The chunks' and penalties' warnings; each names its settings and what they
// do to the calls. Figures: bench/twod_settings.py (docs/settings.md).
void penaltyWarnings(int64_t gap, int64_t startEnd, std::optional<int64_t> chunkSize, std::vector<std::string>& out) {
    const std::string gapSaid = said("basecaller_2d.gap_penalty", gap);
    const std::string endSaid = said("basecaller_2d.start_end_penalty", startEnd);
    // The rough alignment pays start_end_penalty per overhanging position and
    // gap_penalty per interior gap position. Measured on hairpin reads whose
    // complement covers part of the template (bench/twod_partial_strands.py),
    // the short strand pairs with the stretch it came from up to three
    // quarters of gap_penalty and is spread over more of the other above.
    if (startEnd * 4 > gap * 3)
        out.push_back("Setting " + endSaid + " is above three quarters of " + gapSaid +
                      ": a strand that covers only part of the other (a short complement) may then be spread over more "
                      "of the other than it read, its 2D call reaching into the stretch only one strand read. Measured "
                      "on hairpin reads whose complement covers 20-70% of the template, with gap_penalty 200 and 400: "
                      "at 75% of it no 2D call reaches more than 6 bases beyond the stretch both strands read; at "
                      "81-88% some reach up to 30, at 94% up to 191, and at 99.5-100% most are spread over the whole "
                      "template (1.1-5.0 times the stretch's length, identity down to 0).");
    // Leaving a position of each strand as an overhang costs 2 x
    // start_end_penalty; where that is no more than a gap, pairing the
    // strands through their noisy stretches costs more than leaving them
    // apart, and the rough alignment pairs nothing.
    if (startEnd * 2 <= gap)
        out.push_back("Setting " + endSaid + " is at most half of " + gapSaid +
                      ": leaving both strands apart as overhangs then costs less than pairing them where they differ, "
                      "and the rough alignment may pair nothing, which gives the read an empty 2D call (0 bases). "
                      "Measured on the example roads' hairpin reads: at half of gap_penalty 200 2 of 6 network 2D "
                      "calls come back empty, at a quarter and below (start_end_penalty 100 or 10 with gap_penalty "
                      "400) 5-6 of 6 on both roads; from five eighths on none.");
    // A gap scored as a probability: 100 x ln p. Above 1000 (p below 5e-5)
    // the strands' state paths, which differ by a gap every few dozen
    // positions, are paired by mismatches instead, and the band around that
    // rough alignment misses where the strands pair.
    if (gap > kLargestGapPenalty)
        out.push_back("Setting " + gapSaid + " is above " + std::to_string(kLargestGapPenalty) +
                      " (scored as a probability, a gap rarer than 1 in 22,000 positions): the rough alignment then "
                      "pairs the strands' state paths by mismatches where they need a gap, and the 2D call strays from "
                      "where the strands pair. Measured on the example roads' hairpin reads: identity 0.99-1.00 up to "
                      "gap_penalty 1000; 0.82-1.00 (HMM) and 0.87-0.99 (network) at 1500; 0.59-0.90 and 0.82-0.99 "
                      "from 10000 on, calls up to 40% longer than the read.");
    // Unreachable cells of the rough alignment score -1,000,000,000. A piece
    // holds under 10 x chunksize positions of the longer strand and, from its
    // junction on, at most half as many again; its paths then have fewer than
    // 4 x 10 x chunksize + 2 terms. Where that many of the largest penalty
    // reach the floor, a path's sum can fall to it and the floor, not the
    // cost, ranks the alignments.
    if (chunkSize) {
        const int64_t terms = 40 * *chunkSize + 2;
        if (std::max(gap, startEnd) > (int64_t(-PairAlignment::kNoAlignment) - std::max(gap, startEnd)) / terms)
            out.push_back("Settings " + gapSaid + " and " + endSaid + " with " +
                          said("basecaller_2d.chunksize", *chunkSize) +
                          ": a piece of the rough alignment (up to 10 x chunksize positions of each strand) can sum "
                          "its penalties to -1,000,000,000, the score of unreachable cells, and there that bound "
                          "instead of the cost decides the alignment. Measured on the example roads' 600-base hairpin "
                          "reads: gap_penalty 1e8 with start_end_penalty 7.5e7 gives HMM 2D calls of 708-940 bases "
                          "(identity 0.41-0.81) where 1e5 with 7.5e4 gives 736-843 (0.59-0.75).");
    }
}

}  // namespace

std::vector<std::string> Basecaller2D::SettingWarnings(const Common::Config& config,
                                                      const Framework::ModuleInterface::NodeTypes& nodes) {
    std::vector<std::string> out;
    const auto gap = intSetting(config, "basecaller_2d.gap_penalty");
    const auto startEnd = intSetting(config, "basecaller_2d.start_end_penalty");
    const auto chunkSize = intSetting(config, "basecaller_2d.chunksize");
    const auto overlap = intSetting(config, "basecaller_2d.overlap");
    const auto band = intSetting(config, "basecaller_2d.band_size");
    if (gap && startEnd) penaltyWarnings(*gap, *startEnd, chunkSize, out);
    if (chunkSize && *chunkSize < kLeastGoodChunkSize)
        out.push_back("Setting " + said("basecaller_2d.chunksize", *chunkSize) + " is below " +
                      std::to_string(kLeastGoodChunkSize) +
                      ": each chunk's events are called again without the events around it, and the calls of "
                      "short chunks lose identity at their ends. Measured on the example roads' 600-base hairpin "
                      "reads: with overlap 5, network 2D calls at identity 0.45-0.56 with chunksize 10, 0.88-0.93 "
                      "with 100 and 0.96-1.00 with 200 (0.99-1.00 with the example's 500), HMM calls 0.98-1.00 down "
                      "to 10; with overlap 1, network calls at 0.33-0.44 and HMM calls at 0.39-0.93 with chunksize 4 "
                      "to 10, at mean qscores of 12-18 (23-34 with the example's settings), and with chunksize 2 or "
                      "3 two to five reads of six get an empty 2D call.");
    if (chunkSize && overlap && 2 * *overlap > *chunkSize)
        out.push_back("Setting " + said("basecaller_2d.overlap", *overlap) + " is above half of " +
                      said("basecaller_2d.chunksize", *chunkSize) +
                      ": a chunk is cut at least overlap positions before its end and in its second half, so a chunk "
                      "of fewer than 2 x overlap positions adds nothing and is decoded again inside the next one, "
                      "the last spanning the whole read at the worst. Measured on the example roads' 600-base hairpin "
                      "reads: with chunksize 500 and overlap 250 to 2000 the same identity (0.99-1.00), the 2D call "
                      "taking up to 3 times as long; with chunks of a few events and an overlap several times as "
                      "large, empty 2D calls: every read with chunksize 2 to 6 and overlap 30, or 8 and 100, one to "
                      "three reads of six with 7 or 8 and 30, none with 9 and 30.");
    if (chunkSize && band) {
        // Each cell of a chunk's band keeps one byte per state (1,024 for
        // 5-mers, 4,096 for 6-mers); a chunk's band spans at most
        // min(2 x band_size + 1, chunksize) events of one strand for each of
        // up to chunksize events of the other.
        const int64_t cells = std::min<int64_t>(2 * *band + 1, *chunkSize) * *chunkSize;
        if (cells > kLargestBandCells)
            out.push_back("Settings " + said("basecaller_2d.band_size", *band) + " and " +
                          said("basecaller_2d.chunksize", *chunkSize) + ": a chunk's band may hold up to " +
                          std::to_string(cells) + " cells, and the 2D decode keeps one byte per cell and state (" +
                          Common::Sprintf("%.3g", double(cells) * 1024 / 1e9) +
                          " GB for 5-mer models, 4 times as much for 6-mers), as much as the read's events allow: "
                          "measured, 1.2 GB for one 600-base hairpin read at the largest values; a read whose decode "
                          "cannot be allocated comes back as an error.");
    }
    // Network re-calls do not read the setting.
    const auto iterations = intSetting(config, "basecaller_2d.1d_iterations");
    if (iterations && *iterations > kMostIterations && Basecall2D::FindCallers2D(nodes).Hmm())
        out.push_back("Setting " + said("basecaller_2d.1d_iterations", *iterations) + " is above " +
                      std::to_string(kMostIterations) +
                      ": every chunk of a 2D call re-calls both strands that many times. Measured on the example's "
                      "600-base hairpin reads, each iteration adds about 2 ms to a read's 2D call (0.2 s with 1), so "
                      "this takes about " + Common::Sprintf("%.3g", double(*iterations) * 2e-3) +
                      " s for such a read, longer reads more.");
    return out;
}

void Basecaller2D::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.requiredOptions.add_options()  //
        ("basecaller_2d.score_matrix", po::value<std::string>(), "File containing mismatch scores for condition.")  //
        ("basecaller_2d.chunksize", po::value<int>(),
         "Chunksize to use for alignment of template to complement sequences.")                                     //
        ("basecaller_2d.overlap", po::value<int>(), "Overlap of chunks to use.")                                   //
        ("basecaller_2d.gap_penalty", po::value<int>(), "Gap penalty to use within the alignment.")                //
        ("basecaller_2d.start_end_penalty", po::value<int>(), "Gap penalty to use outside of the alignment.")      //
        ("basecaller_2d.band_size", po::value<int>(),
         "band width around initial rough alignment in which the final template-complement alignment is searched "
         "(only full 2D caller).")  //
        ("basecaller_2d.qscore_adjuster_intercept", po::value<float>(),
         "Regression parameter (formerly c01) for QScore adjustment (only full 2D caller).")  //
        ("basecaller_2d.qscore_adjuster_slope", po::value<float>(),
         "Regression parameter (formerly c03) for QScore adjustment (only full 2D caller).");
    config.optionalOptions.add_options()                                                                 //
        ("basecaller_2d.model_path", po::value<std::string>(), "Path to model files.")                    //
        ("basecaller_2d.template_model", po::value<std::string>(), "File containing the NN template model.")  //
        ("basecaller_2d.complement_model", po::value<std::string>(), "File containing the NN complement model.")  //
        ("basecaller_2d.rel_skip_prob", po::value<float>(), "Relative probability of skipping (compared to step only).")  //
        ("basecaller_2d.1d_iterations", po::value<int>(),
         "Iterations of 1D HMM caller to be performed (only full 2D caller with HMM).")  //
        ("basecaller_2d.ignore_prob", po::value<float>(),
         "HMM ignore probability of the 1D re-calls (only full 2D caller with HMM; default: the template "
         "caller's).")  //
        ("basecaller_2d.ignore_penalty", po::value<float>(),
         "HMM ignore penalty of the 1D re-calls (only full 2D caller with HMM; default: the template caller's).")  //
        ("basecaller_2d.homopolymer_correct", po::value<bool>(), "Attempt to correct homopolymer deletions.");
}

void Basecaller2D::Invoke(const std::string& function, Framework::DataBlock& block) {
    if (function == "accept_basecall")
        AcceptBasecall(block);
    else if (function == "confirm_2d")
        Confirm2D(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

Basecaller2D::ChannelData& Basecaller2D::Record(int channel) {
    const auto it = channelIndex.find(channel);
    if (it == channelIndex.end()) throw std::runtime_error(kNoChannel);
    return channelData[size_t(it->second)];
}

void Basecaller2D::AcceptBasecall(Framework::DataBlock& block) {
    using Framework::extract;
    if (!CheckLink("accept_2d_call")) throw std::runtime_error("Basecaller2D has no registered 'accept_2d_call' link.");
    const int channel = extract<int>(block, "channel");
    ChannelData& cd = Record(channel);
    const unsigned flags = extract<unsigned int>(block, "flags");
    if (flags & Framework::NO_DATA) {
        if (flags & Framework::RESET_CHANNEL) {
            if (cd.stitchers.size() != 2)
                throw std::runtime_error("Basecall2DFull::AcceptBasecall(): channel data for channel" +
                                         std::to_string(channel) + "does not have exactly two ReadStitcher2D's.");
            for (auto& record : channelData) record.Clear();
        }
        CallLink("accept_2d_call", block);
        return;
    }
    const auto readStartTime = extract<unsigned long>(block, "read_start_time");
    const auto readId = extract<std::string>(block, "read_id");
    if (readId != cd.readId) {
        cd.Clear();
        cd.readId = readId;
        cd.readStartTime = readStartTime;
    } else if (cd.readStartTime == ~0UL) {
        cd.readStartTime = readStartTime;
    }
    const auto section = extract<Framework::StrandSection>(block, "strand_section");
    if (section != Framework::TEMPLATE && section != Framework::COMPLEMENT)
        throw std::runtime_error("Basecaller2D accepts template and complement reads only, got a " +
                                 Framework::printStrandSection(section) + " read.");
    const bool endOfRead = (flags & Framework::END_OF_READ) != 0;
    using Events = std::shared_ptr<Common::EventData<Deep>>;
    // An unconfirmed read ends at its template's last block; an empty read's
    // call handlers end both strands with a block of no events, the template
    // first.
    if (!cd.confirmed && endOfRead &&
        (section == Framework::TEMPLATE || extract<Events>(block, "events")->size() == 0)) {
        if (section == Framework::TEMPLATE) EndWithoutCall(channel, extract<std::string>(block, "data_id"), readId);
        cd.Clear();
        return;
    }
    if (section == Framework::COMPLEMENT && !cd.confirmed)
        throw std::runtime_error("Unexpected complement data received for channel.");
    const auto events = extract<Events>(block, "events");
    requireFullColumns(*events, section);
    requireStrandCall(block, section);
    const auto modelState = extract<std::shared_ptr<std::vector<std::string>>>(block, "model_state");
    const auto scaling = block.HasField("scaling") ? extract<std::shared_ptr<BasecallHMM::ScaleObj>>(block, "scaling")
                                                   : std::shared_ptr<BasecallHMM::ScaleObj>();
    const Basecall2D::TransProbs trans{extract<float>(block, "stay_prob"), extract<float>(block, "step_prob"),
                                       extract<float>(block, "skip_prob")};
    samplingRate = extract<float>(block, "sampling_rate");

    std::vector<int> states;
    if (!modelState->empty()) {
        const size_t k = modelState->front().size();
        if (k == 0) throw std::runtime_error("Basecaller2D has been passed an empty k-mer label.");
        // The 2D states index the callers' k-mers and are spelled with this table.
        const size_t callerK = size_t(Common::kmer_length(callerStates));
        if (k != callerK)
            throw std::runtime_error("Basecaller2D has been passed different labl lengths: labels of length " +
                                     std::to_string(k) + " for 1D callers of " + std::to_string(callerK) + "-mers.");
        if (labels.empty()) Common::build_labls(labels, labelIndex, int(k));
        states.reserve(modelState->size());
        for (const auto& label : *modelState) {
            const auto it = labelIndex.find(label);
            states.push_back(it == labelIndex.end() ? 0 : it->second);
        }
    }
    cd.stitchers[size_t(section)].Append(*events, states, trans, scaling);

    if (endOfRead && section == Framework::COMPLEMENT) {
        if (NetworkMode()) {
            if (!nnInitData[0].network->transducer)
                for (size_t s = 0; s < 2; ++s) nnInitData[s].trans = cd.stitchers[s].TransitionProbs();
        } else {
            for (size_t s = 0; s < 2; ++s) {
                const Basecall2D::ReadStitcher2D& strand = cd.stitchers[s];
                HMM1DCallerInitData& init = hmmInitData[s];
                init.scaling = strand.HasScaling() ? strand.Scaling()
                                                   : Basecall2D::FitScaling(strand.Evts(), strand.States(), init.level,
                                                                            init.sigma, init.noise, init.lambda);
                hmmInitData[s].trans = cd.stitchers[s].TransitionProbs();
            }
        }
        const auto dataId = extract<std::string>(block, "data_id");
        Make2DCall(channel, dataId);
        Record(channel).Clear();
    }
}

void Basecaller2D::Confirm2D(Framework::DataBlock& block) {
    // A block of no read (a caller's end-of-stream flush, where its calls
    // serve as notices) confirms nothing.
    if (!block.HasField("read_id")) return;
    const int channel = Framework::extract<int>(block, "channel");
    ChannelData& cd = Record(channel);
    const auto readId = Framework::extract<std::string>(block, "read_id");
    if (readId != cd.readId) {
        cd.Clear();
        cd.readId = readId;
    }
    cd.confirmed = true;
}

std::shared_ptr<Basecall2D::CallerWrapperBase> Basecaller2D::MakeCaller(NN1DCallerInitData& init) {
    auto runner = init.network->NewRunnerOverload(init.network, 0);
    const float skip = init.network->transducer ? init.relSkipProb : init.trans.skip / (init.trans.step + init.trans.skip);
    return std::make_shared<Basecall2D::NNCallerWrapper>(runner, std::vector<float>{init.trans.stay, 0.0f, skip},
                                                         samplingRate);
}

std::shared_ptr<Basecall2D::CallerWrapperBase> Basecaller2D::MakeCaller(HMM1DCallerInitData& init) {
    // The averaged probabilities can sum to a hair above 1 in single
    // precision; a negative remainder would enter the HMM as a negative slip
    // probability and make its forward-backward fail.
    const float rest = std::max(0.0f, 1.0f - init.trans.stay - init.trans.step - init.trans.skip);
    // The HMM views the record's model columns, which never change after
    // construction; it keeps nothing from one call to the next but buffers.
    auto& hmm = hmmCallers[&init == &hmmInitData[0] ? 0 : 1];
    if (!hmm)
        hmm = std::make_shared<BasecallHMM::HMMCallerScaled>(view(init.level), view(init.sigma), view(init.noise),
                                                             view(init.lambda), init.ignoreProb, init.ignorePenalty);
    return std::make_shared<Basecall2D::HMMCallerWrapper>(
        hmm, init.scaling, std::vector<float>{init.trans.stay, init.trans.step, init.trans.skip, rest}, init.iterations);
}

void Basecaller2D::Make2DCall(int channel, const std::string& dataId) {
    ChannelData& cd = Record(channel);
    const Basecall2D::ReadStitcher2D& templ = cd.stitchers[0];
    const Basecall2D::ReadStitcher2D& compl_ = cd.stitchers[1];
    if (templ.Empty() || compl_.Empty()) {
        EndWithoutCall(channel, dataId, cd.readId);
        cd.Clear();
        return;
    }
    AnnounceStartWorking(Framework::DataBlock(), 0, templ.NumEvents() + compl_.NumEvents(), 0);
    std::shared_ptr<Basecall2D::CallerWrapperBase> templateCaller, complementCaller;
    if (NetworkMode()) {
        templateCaller = MakeCaller(nnInitData[0]);
        complementCaller = MakeCaller(nnInitData[1]);
    } else {
        templateCaller = MakeCaller(hmmInitData[0]);
        complementCaller = MakeCaller(hmmInitData[1]);
    }
    Basecall2D::Full2DCaller caller(templateCaller, complementCaller, scoreMatrix, gapPenalty, startEndPenalty, chunkSize,
                                    overlap, bandSize, qscoreAdjuster, workspace);
    std::vector<int> states;
    auto quality = std::make_shared<std::vector<float>>();
    auto moves = std::make_shared<std::vector<int8_t>>();
    auto alignment = std::make_shared<std::vector<std::pair<int, int>>>();
    BasecallCommon::ScoredSeq scored;
    caller.Call(templ.Evts(), compl_.Evts(), templ.States(), compl_.States(), states, *quality, *moves, *alignment,
                scored, homopolymerCorrect);

    unsigned flags = Framework::NEW_READ | Framework::END_OF_READ;
    auto qstring = std::make_shared<std::string>(scored.qscores.size(), ' ');
    float meanQscore = 0.0f;
    if (!alignment->empty()) std::tie(*qstring, meanQscore) = QualityString(scored.qscores);
    // A chunk that neither strand's re-call could score was decoded from no
    // evidence: the read is not a good call.
    if (alignment->empty() || caller.UninformedChunks() > 0) {
        flags |= Framework::BAD_READ;
        meanQscore = 0.0f;
    }
    auto modelState = std::make_shared<std::vector<std::string>>();
    modelState->reserve(states.size());
    for (int s : states) modelState->push_back(labels.at(size_t(s)));

    Framework::DataBlock out;
    out["flags"] = flags;
    out["channel"] = channel;
    out["data_id"] = dataId;
    out["read_id"] = cd.readId;
    out["strand_section"] = Framework::TWO_D;
    out["read_start_time"] = cd.readStartTime;
    out["model_state"] = modelState;
    out["quality_data"] = quality;
    const auto sequence = std::make_shared<std::string>(std::move(scored.sequence));
    out["sequence"] = sequence;
    out["qstring"] = qstring;
    out["alignment"] = alignment;
    out["movement"] = moves;
    out["mean_qscore"] = meanQscore;
    CallLink("accept_2d_call", out);
    if (CheckLink("summary")) {
        Framework::DataBlock summary;
        summary["channel"] = channel;
        summary["read_id"] = cd.readId;
        summary["data_id"] = dataId;
        summary["mean_qscore"] = meanQscore;
        summary["sequence_length"] = int(sequence->size());
        CallLink("summary", summary);
    }
}

void Basecaller2D::EndWithoutCall(int channel, const std::string& dataId, const std::string& readId) {
    Framework::DataBlock end;
    end["flags"] = Framework::NEW_READ | Framework::END_OF_READ | Framework::NO_DATA;
    end["channel"] = channel;
    end["data_id"] = dataId;
    end["read_id"] = readId;
    CallLink("accept_2d_call", end);
}

std::pair<std::string, float> Basecaller2D::QualityString(const std::vector<float>& qscores) {
    const size_t n = qscores.size();
    std::string qstring(n, ' ');
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float q = qscores[i];
        if (!std::isfinite(q)) continue;
        sum += float(std::pow(10.0, double(-0.1f * q)));
        qstring[i] = char(std::min(126L, std::lround(q) + 33));
    }
    // Non-finite qscores add nothing to the sum but count in the mean.
    return {qstring, n > 0 ? -10.0f * std::log10(sum / float(n)) : 0.0f};
}

void Basecaller2D::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& otherBase) {
    Basecaller2D& other = dynamic_cast<Basecaller2D&>(otherBase);
    const auto mine = channelIndex.find(channel);
    const auto theirs = other.channelIndex.find(otherChannel);
    if (mine == channelIndex.end() || theirs == other.channelIndex.end()) throw std::runtime_error(kNoChannel);
    const int slotA = mine->second, slotB = theirs->second;
    // Erased by key before re-keying: the two maps may be one.
    channelIndex.erase(channel);
    other.channelIndex.erase(otherChannel);
    channelIndex[otherChannel] = slotA;
    other.channelIndex[channel] = slotB;
    ChannelData& a = channelData[size_t(slotA)];
    ChannelData& b = other.channelData[size_t(slotB)];
    if (&a != &b) std::swap(a, b);
}

}  // namespace Modules

int _check_unit_basecaller_2d() { return 0; }
int check_unit_basecaller_2d() { return 0; }
