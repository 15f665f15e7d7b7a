#include "hmm/basecaller_hmm_module.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <typeinfo>

#include "common/config.h"
#include "common/quantile.h"
#include "common/setting_checks.h"
#include "common/text_utils.h"
#include "decoding/call_result.h"
#include "decoding/read_stitcher.h"

namespace Modules {

namespace {

const Framework::ModuleBase::RegisterModule<BasecallerHMM> registration(
    "basecaller_hmm", Framework::ModuleInterface()
                        .Takes({"accept_events"})
                        .SendsNodeStrand({"accept_basecall"}, {"accept_template_basecall"},
                                         {"accept_complement_basecall"})
                        .Sends("summary")
                        .Joins()
                        .Makes(Framework::kCallsKind)
                        .Reads({"channel", "flags", "read_id", "data_id", "read_start_time", "sampling_rate",
                                "events"})
                        .Warns(&BasecallerHMM::SettingWarnings));

constexpr float minusInf = -std::numeric_limits<float>::infinity();

// Scaling iterations of a read's or a channel's first chunk beyond which
// construction warns of the time they take.
constexpr int64_t kMostFirstIterations = 100;

// How far a new read's first chunk, called from its channel's values, may
// fall short before the read is called again from its own start. Per-event
// log-likelihood below the channel's last accepted message: the first chunks
// of one channel's good reads differ by up to about 1.5. The fitted scale's
// distance from the spread of the read's own events: within 7% on good calls;
// beyond, the fit has settled in a wrong optimum.
constexpr float farBelow = 2.0f;
constexpr float maxScaleStray = 0.15f;

// A message's fit that moved the level spread factor by more than this factor
// from where the message started has been drawn by events far outside the
// model (a stretch of open pore or hairpin current: the factor grows to ten
// and more), and its scaling describes those events, not the pore. Good reads
// stay within a factor of 2.5.
constexpr float maxVarChange = 4.0f;

// A read's own start lies a few pA from its optimum when its k-mer mix
// differs from the model's (up to 3.4 pA on 1,000-base strands), and from
// beyond about 3 pA the rescaling can settle in a wrong optimum that explains
// the offset with skips (a fitted skip probability of 0.3 where good calls
// stay below 0.03). A first chunk whose fitted skip probability exceeds the
// configured one is called again from its own start moved down and up by
// this fraction of the scaled level spread (about 3 pA), and the best call
// is kept.
constexpr float shiftRetry = 0.05f;

Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

// Mean of the values without the lowest and highest tenth: close to the mean's
// precision as a centre of a read's levels, but not pulled by a tail of
// outlying events (an untrimmed stall, spikes).
float trimmed_mean(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const size_t cut = values.size() / 10;
    double sum = 0.0;
    for (size_t i = cut; i < values.size() - cut; ++i) sum += values[i];
    return float(sum / double(values.size() - 2 * cut));
}

float percentile_spread(std::vector<float> values) {
    return Common::quantile(values, 0.9) - Common::quantile(values, 0.1);
}

float perEvent(const BasecallCommon::CallResult<Deep>& r) {
    return r.size() == 0 ? minusInf : r.score / float(r.size());
}

// A new read's best first-chunk call so far and the start it came from.
struct FirstChunkCall {
    Common::EventData<Deep> events;  // the chunk as its call left it
    BasecallCommon::CallResult<Deep> result;
    BasecallHMM::HMMCallerScaled* caller;  // holds the posteriors result views
    BasecallHMM::ScaleObj scaling;
    std::vector<float> trans;
    float startVar;  // the level spread factor the call started from
    bool ownStart;   // started from the read's own values, not the channel's
};

bool finite(const BasecallHMM::ScaleObj& s, const std::vector<float>& trans) {
    for (float x : {s.shift, s.scale, s.drift, s.var, s.scale_sd, s.var_sd})
        if (!std::isfinite(x)) return false;
    for (float x : trans)
        if (!std::isfinite(x)) return false;
    return true;
}

// Moves the last count events of from into to (all four columns).
void keep_tail(Common::EventData<Deep>& to, const Common::EventData<Deep>& from, int count) {
    const size_t first = from.size() - size_t(count);
    to.mean.assign(from.mean.begin() + long(first), from.mean.end());
    to.stdv.assign(from.stdv.begin() + long(first), from.stdv.end());
    to.start.assign(from.start.begin() + long(first), from.start.end());
    to.length.assign(from.length.begin() + long(first), from.length.end());
}

}  // namespace

void BasecallerHMM::ChannelData::Clear() {
    readStartTime = ~0UL;
    strandStartTime = ~0UL;
    rejected = false;
    keptEvents = Common::EventData<Deep>();
}

BasecallerHMM::BasecallerHMM(Framework::DataBlock& settings) {
    using Framework::extract;
    using FloatVec = std::shared_ptr<std::vector<float>>;
    useCoarseScaling = extract<bool>(settings, "use_coarse_scaling");
    minEvents = extract<int>(settings, "min_events");
    maxEvents = extract<int>(settings, "max_events");
    overlap = extract<int>(settings, "overlap");
    minQuality = extract<float>(settings, "min_quality");
    minScalingQuality = extract<float>(settings, "min_scaling_quality");
    iterations = extract<int>(settings, "iterations");
    newChannelIterations = extract<int>(settings, "new_channel_iterations");
    newReadIterations = extract<int>(settings, "new_read_iterations");
    stayProb = extract<float>(settings, "stay_prob");
    skipProb = extract<float>(settings, "skip_prob");
    slipProb = extract<float>(settings, "slip_prob");
    ignoreProb = extract<float>(settings, "ignore_prob");
    ignorePenalty = extract<float>(settings, "ignore_penalty");
    level = *extract<FloatVec>(settings, "level");
    sigma = *extract<FloatVec>(settings, "sigma");
    noise = *extract<FloatVec>(settings, "noise");
    lambda = *extract<FloatVec>(settings, "lambda");
    strandSection = extract<Framework::StrandSection>(settings, "strand_section");
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    // Settings outside their range would not fail here but make every chunk's
    // call fail later, so they are refused by name.
    for (const auto& [name, p] : {std::pair<const char*, float>{"stay_prob", stayProb}, {"skip_prob", skipProb},
                                  {"slip_prob", slipProb}, {"ignore_prob", ignoreProb}})
        if (!(p >= 0.0f && p <= 1.0f))
            throw std::runtime_error(std::string("Invalid setting basecaller_hmm.") + name + " = " + Common::Sprintf("%g", p) +
                                     ": a probability must lie within [0, 1].");
    if (!(stayProb + skipProb <= 1.0f))
        throw std::runtime_error("Invalid settings basecaller_hmm.stay_prob = " + Common::Sprintf("%g", stayProb) +
                                 " and basecaller_hmm.skip_prob = " + Common::Sprintf("%g", skipProb) +
                                 ": together they must not exceed 1.");
    for (const auto& [name, x] : {std::pair<const char*, float>{"min_quality", minQuality},
                                  {"min_scaling_quality", minScalingQuality}, {"ignore_penalty", ignorePenalty}})
        if (std::isnan(x))
            throw std::runtime_error(std::string("Invalid setting basecaller_hmm.") + name + " = nan.");
    // The ignore weight, ignore_prob x ignore_penalty, stands in for a
    // transition and emission probability, which cannot be negative.
    Common::RequireNotNegative(ignorePenalty, "basecaller_hmm.ignore_penalty");
    if (minEvents < 0)
        throw std::runtime_error("Invalid setting basecaller_hmm.min_events = " + std::to_string(minEvents) +
                                 ": a count must not be negative.");
    // A call of no iteration fails, and so would every read whose first
    // chunk it calls.
    for (const auto& [name, n] : {std::pair<const char*, int>{"iterations", iterations},
                                  {"new_channel_iterations", newChannelIterations},
                                  {"new_read_iterations", newReadIterations}})
        if (n < 1)
            throw std::runtime_error(std::string("Invalid setting basecaller_hmm.") + name + " = " +
                                     std::to_string(n) + ": must be at least 1.");
    BasecallCommon::ReadStitcher::RequireJoinableChunks(maxEvents, overlap, 0, "basecaller_hmm");

    switch (strandSection) {
        case Framework::TEMPLATE: outputLink = "accept_template_basecall"; break;
        case Framework::COMPLEMENT: outputLink = "accept_complement_basecall"; break;
        default: outputLink = "accept_basecall"; break;
    }
    priors = {stayProb, (1.0f - stayProb) - skipProb, skipProb, slipProb};
    channelData.resize(channels->size());
    for (size_t i = 0; i < channels->size(); ++i) {
        channelSlots[(*channels)[i]] = int(i);
        channelData[i].transitions = priors;
    }
    if (!level.empty()) {
        levelCentre = trimmed_mean(level);
        levelSpread = percentile_spread(level);
    }
    caller = std::make_unique<BasecallHMM::HMMCallerScaled>(view(level), view(sigma), view(noise), view(lambda),
                                                            ignoreProb, ignorePenalty);
}

std::vector<std::string> BasecallerHMM::SettingWarnings(const Common::Config& config,
                                                       const Framework::ModuleInterface::NodeTypes&) {
    // Measured on the example's 600-base hairpin reads: 1,000 iterations for
    // each new read made a read take 1.4 s instead of 0.2 s, about 0.6 ms an
    // iteration and strand.
    std::vector<std::string> out;
    for (const auto& [key, what] : {std::pair<const char*, const char*>{"basecaller_hmm.new_read_iterations",
                                                                        "the first chunk of every read"},
                                    {"basecaller_hmm.new_channel_iterations", "the first chunk of every channel"}}) {
        if (!config.Exists(key)) continue;
        const int64_t n = config.Get(key).as<int>();
        if (n <= kMostFirstIterations) continue;
        out.push_back("Setting " + std::string(key) + " = " + std::to_string(n) + " is above " +
                      std::to_string(kMostFirstIterations) + ": " + what +
                      " is called that many times. Measured on the example's 600-base hairpin reads, an iteration "
                      "takes about 0.6 ms a strand, so this takes about " +
                      Common::Sprintf("%.3g", double(n) * 0.6e-3) + " s for such a strand, longer chunks more.");
    }
    return out;
}

void BasecallerHMM::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.requiredOptions.add_options()                                                              //
        ("basecaller_hmm.model_path", po::value<std::string>(), "Path to HMM or NN model.")             //
        ("basecaller_hmm.min_events", po::value<int>(), "Minimum number of events to attempt a basecall.")  //
        ("basecaller_hmm.max_events", po::value<int>(), "Largest number of events to call as a single block.")  //
        ("basecaller_hmm.overlap", po::value<int>(), "Overlap between output basecalls.")               //
        ("basecaller_hmm.min_quality", po::value<float>(), "Quality threshold for accepting the basecall.");
    config.optionalOptions.add_options()                                                             //
        ("basecaller_hmm.model", po::value<std::string>(), "File containing the HMM model.")            //
        ("basecaller_hmm.template_model", po::value<std::string>(), "File containing the HMM template model.")  //
        ("basecaller_hmm.complement_model", po::value<std::string>(), "File containing the HMM complement model.")  //
        ("basecaller_hmm.skip_prob", po::value<float>(), "HMM prior skip probability.")                 //
        ("basecaller_hmm.stay_prob", po::value<float>(), "HMM prior stay probability.")                 //
        ("basecaller_hmm.min_scaling_quality", po::value<float>(), "HMM quality threshold for updating scaling.")  //
        ("basecaller_hmm.slip_prob", po::value<float>(), "HMM slip probability.")                       //
        ("basecaller_hmm.ignore_prob", po::value<float>(), "HMM ignore probability.")                   //
        ("basecaller_hmm.ignore_penalty", po::value<float>(), "HMM ignore penalty.")                    //
        ("basecaller_hmm.iterations", po::value<int>(), "Normal HMM scaling iterations to do.")         //
        ("basecaller_hmm.new_channel_iterations", po::value<int>(), "Number of HMM scaling iterations for new channel.")  //
        ("basecaller_hmm.new_read_iterations", po::value<int>(), "Number of HMM scaling iterations for new read.")  //
        ("basecaller_hmm.use_coarse_scaling", po::value<bool>(), "Apply HMM coarse scaling before basecalling.")  //
        ("basecaller_hmm.reverse_direction", po::value<bool>(), "Reverse the direction of the output fastq in pipeline")  //
        ("basecaller_hmm.u_substitution", po::value<bool>(), "Substitutes U for T in output fastq for RNA")  //
        ("basecaller_hmm.homopolymer_correct", po::value<bool>(), "Correct homopolymer deletions");
    config.thresholdOptions.insert({"basecaller_hmm.min_quality", "basecaller_hmm.min_scaling_quality"});
}

std::string BasecallerHMM::Name() const {
    return Framework::printStrandSection(strandSection) + "/" + Common::demangle(typeid(*this).name());
}

BasecallerHMM::ChannelData& BasecallerHMM::Record(int channel) {
    const auto it = channelSlots.find(channel);
    if (it == channelSlots.end()) throw std::runtime_error("Channel not recognized by Basecaller instance.");
    return channelData[size_t(it->second)];
}

void BasecallerHMM::Invoke(const std::string& function, Framework::DataBlock& block) {
    if (function == "accept_events")
        AcceptEvents(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

void BasecallerHMM::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    auto& that = dynamic_cast<BasecallerHMM&>(other);
    const auto mine = channelSlots.find(channel), theirs = that.channelSlots.find(otherChannel);
    if (mine == channelSlots.end() || theirs == that.channelSlots.end())
        throw std::runtime_error("Channel not recognized by Basecaller instance.");
    const int p = mine->second, q = theirs->second;
    if (&channelData[size_t(p)] != &that.channelData[size_t(q)])
        std::swap(channelData[size_t(p)], that.channelData[size_t(q)]);
    // Erased by key, both before re-keying: the two maps may be one (a swap
    // within this instance), where an iterator would not survive the first erase.
    channelSlots.erase(channel);
    that.channelSlots.erase(otherChannel);
    channelSlots[otherChannel] = p;
    that.channelSlots[channel] = q;
}

void BasecallerHMM::AcceptEvents(Framework::DataBlock& block) {
    using Framework::extract;
    if (!CheckLink(outputLink)) throw std::runtime_error("Basecaller has no registered '" + outputLink + "' link.");
    const int channel = extract<int>(block, "channel");
    ChannelData& record = Record(channel);
    const unsigned int flags = extract<unsigned int>(block, "flags");
    bool newRead = (flags & Framework::NEW_READ) != 0;
    const bool endOfRead = (flags & Framework::END_OF_READ) != 0;
    int firstIterations = iterations;
    if (newRead) {
        record.Clear();
        firstIterations = newReadIterations;
    }
    if (flags & Framework::NO_DATA) {
        if (flags & Framework::RESET_CHANNEL) {
            for (ChannelData& r : channelData) {
                r.Clear();
                r.scalingSet = false;
                r.channelScaling = BasecallHMM::ScaleObj();
            }
        }
        CallLink(outputLink, block);
        return;
    }
    if (record.readStartTime == ~0UL) {
        newRead = true;
        firstIterations = newReadIterations;
    }
    const std::string readId = extract<std::string>(block, "read_id");
    const unsigned long readStart = extract<unsigned long>(block, "read_start_time");
    record.samplingRate = extract<float>(block, "sampling_rate");
    const auto events = extract<std::shared_ptr<Common::EventData<Deep>>>(block, "events");
    if (events->size() == 0) throw std::runtime_error("BasecallerHMM received chunk with 0 events");
    if (!newRead) {
        if (readId != record.readId)
            throw std::runtime_error("BasecallerHMM: Received data from read " + readId + " while processing read " +
                                     record.readId);
        if (readStart != record.readStartTime)
            throw std::runtime_error("BasecallerHMM: Read " + readId + " was previously reported to start at sample " +
                                     std::to_string(record.readStartTime) + ", but now received start time " +
                                     std::to_string(readStart));
    }
    record.readId = readId;
    record.readStartTime = readStart;
    if (newRead) record.strandStartTime = events->start[0];
    AnnounceStartWorking(block, 0, events->size(), 0);
    if (int(record.keptEvents.size() + events->size()) < minEvents) record.rejected = true;

    Framework::DataBlock badRead;
    badRead["channel"] = channel;
    badRead["read_id"] = record.readId;
    badRead["data_id"] = block.at("data_id");
    badRead["read_start_time"] = record.readStartTime;
    badRead["strand_start_time"] = record.strandStartTime;
    badRead["strand_section"] = strandSection;
    Framework::DataBlock summaryBlock;
    Framework::DataBlock* summary = nullptr;
    if (CheckLink("summary")) {
        summary = &summaryBlock;
        summaryBlock["channel"] = channel;
        summaryBlock["read_id"] = readId;
        summaryBlock["data_id"] = block.at("data_id");
        summaryBlock["strand_section"] = strandSection;
        summaryBlock["num_events"] = int(events->size());
    }

    if (record.rejected) {
        badRead["flags"] = Framework::BAD_READ | Framework::NO_DATA | (newRead ? Framework::NEW_READ : 0u) |
                           (endOfRead ? Framework::END_OF_READ : 0u);
        if (summary != nullptr) {
            summaryBlock["called_events"] = 0;
            summaryBlock["status"] = -1;
            summaryBlock["score"] = 0.0f;
            summaryBlock["overlap"] = 0;
            CallLink("summary", summaryBlock);
        }
        CallLink(outputLink, badRead);
        return;
    }
    CallMessage(record, channel, block, *events, newRead, endOfRead, firstIterations, badRead, summary);
}

void BasecallerHMM::CallMessage(ChannelData& record, int channel, const Framework::DataBlock& message,
                                const Common::EventData<Deep>& events, bool newRead, bool endOfRead,
                                int firstIterations, Framework::DataBlock& badRead, Framework::DataBlock* summary) {
    BasecallHMM::ScaleObj scaling = record.channelScaling;
    const bool carriedStart = newRead && record.scalingSet;
    // A pore's offset moves from read to read by several pA and its gain by up
    // to a fifth. From scale 1, or from the last read's scale and shift, the
    // rescaling settles in a wrong optimum after such a step, so every read
    // takes both from its own events; a later read keeps the channel's
    // spreads and transitions.
    if (!record.scalingSet) {
        if (useCoarseScaling) scaling = ReadScaling(events.mean, scaling);
        firstIterations = newChannelIterations;
    } else if (useCoarseScaling && newRead) {
        scaling = ReadScaling(events.mean, scaling);
    }
    std::vector<float> trans = record.transitions;
    float startVar = scaling.var;
    const std::string dataId = Framework::extract<std::string>(message, "data_id");

    const int keptCount = int(record.keptEvents.size()), newCount = int(events.size());
    const int total = keptCount + newCount;
    const int ov = std::max(overlap, keptCount);
    const int q = total / (maxEvents - ov);
    const int per = int(std::ceil(float(newCount) / float(q + 1)));
    chunk = Common::EventData<Deep>();
    chunk.mean.reserve(size_t(ov + per));
    chunk.stdv.reserve(size_t(ov + per));
    chunk.start.reserve(size_t(ov + per));
    chunk.length.reserve(size_t(ov + per));

    float scoreSum = 0.0f;
    int called = 0, calledEvents = keptCount, lastCount = 0, start = 0;
    for (int i = 0; i <= q; ++i) {
        const int end = i == q ? newCount : std::min(newCount, start + per);
        int carried = keptCount;
        if (i > 0) {
            carried = std::min(overlap, lastCount);
            keep_tail(record.keptEvents, chunk, carried);
        }
        chunk.resize(size_t(carried + end - start));
        merge_data(chunk.mean, record.keptEvents.mean, events.mean, start);
        merge_data(chunk.stdv, record.keptEvents.stdv, events.stdv, start);
        merge_data(chunk.start, record.keptEvents.start, events.start, start);
        merge_data(chunk.length, record.keptEvents.length, events.length, start);
        const bool last = i == q && endOfRead;
        const auto [n, score] =
            i == 0 && newRead
                ? CallFirstChunk(record, carriedStart, channel, dataId, events.mean, scaling, trans, startVar,
                                 firstIterations, last, carried, scoreSum, called)
                : CallEvents(channel, dataId, chunk, scaling, trans, i == 0 ? firstIterations : 1, newRead, last,
                             carried, scoreSum, called);
        if (!(score > minusInf)) {
            // A failed last chunk of the read still ends it: without END_OF_READ
            // nothing downstream would ever finish the read and it would be lost.
            badRead["flags"] = Framework::BAD_READ | Framework::NO_DATA | (newRead ? Framework::NEW_READ : 0u) |
                               (last ? Framework::END_OF_READ : 0u);
            CallLink(outputLink, badRead);
        }
        calledEvents += n - carried;
        newRead = false;
        lastCount = n;
        start = end;
    }

    const float mean = scoreSum / float(called);
    if (!endOfRead) {
        record.keptEvents = Common::EventData<Deep>();
        keep_tail(record.keptEvents, chunk, std::min(overlap, lastCount));
    }
    record.rejected = !(mean >= minQuality) && !endOfRead;
    // Non-finite estimates would poison every later message of the channel,
    // and so would a fit drawn away by events outside the model.
    const float varChange = scaling.var / startVar;
    if (mean >= minScalingQuality && called > 500 && finite(scaling, trans) && varChange <= maxVarChange &&
        varChange >= 1.0f / maxVarChange) {
        record.channelScaling = scaling;
        record.transitions = trans;
        record.scalingSet = true;
        record.scalingScore = mean;
    }
    if (summary != nullptr) {
        (*summary)["called_events"] = calledEvents;
        (*summary)["status"] = mean >= minQuality ? 1 : 0;
        (*summary)["score"] = mean;
        (*summary)["overlap"] = keptCount;
        CallLink("summary", *summary);
    }
    if (endOfRead) record.Clear();
}

std::pair<int, float> BasecallerHMM::CallEvents(int channel, const std::string& dataId,
                                                Common::EventData<Deep>& events, BasecallHMM::ScaleObj& scaling,
                                                std::vector<float>& trans, int iters, bool newRead, bool last,
                                                int carried, float& scoreSum, int& called) {
    BasecallCommon::CallResult<Deep> result = caller->Call(events, scaling, trans, iters, carried, true, true);
    return SendChunk(channel, dataId, events, result, scaling, trans, newRead, last, carried, scoreSum, called);
}

// A channel must not keep a scaling its next reads cannot be called from (one
// odd read, such as a strand followed by a stretch far outside the model,
// leaves a fitted scaling that no later read converges from). So the first
// chunk of a new read started from the channel's values is called again from
// the read's own start, as on a new channel (with the read's own scale when
// coarse scaling is on), when its call fails, scores far below the channel's
// last accepted message or fits a scale far from the read's own. A first
// chunk that fits too many skips is called again from its own start moved
// down and up (see shiftRetry). The best call is sent; when a call from the
// read's own start replaces one from the channel's values, the channel drops
// its scaling and transitions.
std::pair<int, float> BasecallerHMM::CallFirstChunk(ChannelData& record, bool carriedStart, int channel,
                                                    const std::string& dataId, const std::vector<float>& means,
                                                    BasecallHMM::ScaleObj& scaling, std::vector<float>& trans,
                                                    float& startVar, int iters, bool last, int carried,
                                                    float& scoreSum, int& called) {
    const Common::EventData<Deep> original = chunk;  // a call may remove events
    BasecallCommon::CallResult<Deep> first = caller->Call(chunk, scaling, trans, iters, carried, true, true);
    FirstChunkCall best{std::move(chunk), std::move(first), caller.get(), scaling, std::move(trans), startVar, false};
    const auto tryStart = [&](BasecallHMM::ScaleObj start) {
        if (!restartCaller)
            restartCaller = std::make_unique<BasecallHMM::HMMCallerScaled>(view(level), view(sigma), view(noise),
                                                                           view(lambda), ignoreProb, ignorePenalty);
        // The best call views the posteriors of its caller: this start runs
        // on the other one.
        BasecallHMM::HMMCallerScaled* other = best.caller == caller.get() ? restartCaller.get() : caller.get();
        Common::EventData<Deep> events = original;
        std::vector<float> startTrans = priors;
        const float var = start.var;
        BasecallCommon::CallResult<Deep> result =
            other->Call(events, start, startTrans, newChannelIterations, carried, true, true);
        if (perEvent(result) > perEvent(best.result))
            best = {std::move(events), std::move(result), other, start, std::move(startTrans), var, true};
    };
    const BasecallHMM::ScaleObj own =
        useCoarseScaling ? ReadScaling(means, BasecallHMM::ScaleObj()) : BasecallHMM::ScaleObj();
    if (carriedStart) {
        const bool strayed = useCoarseScaling && !(std::fabs(best.scaling.scale / own.scale - 1.0f) <= maxScaleStray);
        if (strayed || !(perEvent(best.result) >= record.scalingScore - farBelow)) tryStart(own);
    }
    if (useCoarseScaling && best.trans[2] > priors[2]) {
        for (const float direction : {-1.0f, 1.0f}) {
            BasecallHMM::ScaleObj moved = own;
            moved.shift += direction * shiftRetry * levelSpread * own.scale;
            tryStart(moved);
        }
    }
    if (best.ownStart && carriedStart) {
        record.channelScaling = BasecallHMM::ScaleObj();
        record.transitions = priors;
        record.scalingSet = false;
    }
    chunk = std::move(best.events);
    scaling = best.scaling;
    trans = std::move(best.trans);
    startVar = best.startVar;
    return SendChunk(channel, dataId, chunk, best.result, scaling, trans, true, last, carried, scoreSum, called);
}

std::pair<int, float> BasecallerHMM::SendChunk(int channel, const std::string& dataId, Common::EventData<Deep>& events,
                                               BasecallCommon::CallResult<Deep>& result,
                                               const BasecallHMM::ScaleObj& scaling, const std::vector<float>& trans,
                                               bool newRead, bool last, int carried, float& scoreSum, int& called) {
    if (result.size() == 0 || !(result.score > minusInf)) return {0, minusInf};
    ChannelData& record = Record(channel);
    const int n = int(result.size());
    const float score = result.score;
    Framework::DataBlock out;
    out["channel"] = channel;
    out["read_id"] = record.readId;
    out["data_id"] = dataId;
    out["events"] = std::make_shared<Common::EventData<Deep>>(events.DeepCopy());
    auto callResult = std::make_shared<BasecallCommon::CallResult<Deep>>(result.labllen);
    swap(*callResult, result);
    out["call_result"] = callResult;
    out["score"] = score / float(n);
    out["read_start_time"] = record.readStartTime;
    out["strand_start_time"] = record.strandStartTime;
    out["duration"] = events.start.back() + events.length.back() - record.strandStartTime;
    out["sampling_rate"] = record.samplingRate;
    out["overlap"] = carried;
    out["flags"] = (newRead ? Framework::NEW_READ : 0u) | (last ? Framework::END_OF_READ : 0u);
    out["strand_section"] = strandSection;
    out["stay_prob"] = trans[0];
    out["step_prob"] = trans[1];
    out["skip_prob"] = trans[2];
    if (called > 500 && scoreSum / float(called) >= minScalingQuality)
        out["scaling"] = std::make_shared<BasecallHMM::ScaleObj>(scaling);
    CallLink(outputLink, out);
    called += n;
    scoreSum += score;
    return {n, score};
}

float BasecallerHMM::ScaledCoarseShift(const std::vector<float>& means, float scale) const {
    return trimmed_mean(means) - scale * levelCentre;
}

BasecallHMM::ScaleObj BasecallerHMM::ReadScaling(const std::vector<float>& means, BasecallHMM::ScaleObj base) const {
    const float scale = percentile_spread(means) / levelSpread;
    // Too few or equal means, or a flat model, give no spread to go by.
    if (std::isfinite(scale) && scale > 0.0f) base.scale = scale;
    base.shift = ScaledCoarseShift(means, base.scale);
    return base;
}

template <typename T>
void BasecallerHMM::merge_data(std::vector<T>& destination, const std::vector<T>& kept, const std::vector<T>& data,
                               int start) {
    const int d = int(destination.size()), k = int(kept.size());
    std::copy(kept.begin(), kept.end(), destination.begin());
    int count = d - k;
    if (int(data.size()) < start + count) {
        std::cout << "ERROR: merge_data(): passed data vector is too short (destLen = " << d << ", padLen = " << k
                  << ", start = " << start << ", data.size() = " << data.size() << ")" << std::endl;
        count = std::max(0, int(data.size()) - start);  // copy what there is
    }
    std::copy(data.begin() + start, data.begin() + start + count, destination.begin() + k);
}

template void BasecallerHMM::merge_data<float>(std::vector<float>&, const std::vector<float>&,
                                               const std::vector<float>&, int);
template void BasecallerHMM::merge_data<unsigned long>(std::vector<unsigned long>&, const std::vector<unsigned long>&,
                                                       const std::vector<unsigned long>&, int);

}  // namespace Modules

int _check_unit_basecaller_hmm() { return 0; }
