/*
 * Turns per-channel blocks of events, or of raw samples, into network basecalls. BeginBlock runs
 * first on every block: it forwards empty blocks and closes any read still held when a new one
 * starts. AcceptEvents, or AcceptRawRead after averaging samples into pseudo-events, then cuts the
 * channel's carried rows plus the block's rows into overlapping chunks no longer than max_events.
 * CallEvents sends each chunk on the one output link chosen by strand_section. Each channel's
 * ChannelData holds the open read's identity, start times, whether any block went out, and the
 * last overlap rows carried to the next block; it is cleared when the read ends.
 */
#include "nn/basecaller_nn_module.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "common/config.h"
#include "common/glitch_mend.h"
#include "common/setting_checks.h"
#include "common/text_utils.h"
#include "decoding/call_result.h"
#include "decoding/read_stitcher.h"

namespace Modules {

namespace {

// Events and raw reads come in on separate links; the second and third Reads lists name fields
// read only from blocks of that link.
const Framework::ModuleBase::RegisterModule<BasecallerNN> registration(
    "basecaller", Framework::ModuleInterface()
                    .Takes({"accept_events", "accept_raw_read"})
                    .SendsNodeStrand({"accept_basecall"}, {"accept_template_basecall"}, {"accept_complement_basecall"})
                    .Sends("summary")
                    .Joins()
                    .Makes(Framework::kCallsKind)
                    .Reads({"channel", "flags", "read_id", "data_id", "read_start_time", "sampling_rate"})
                    .Reads({"events"}, {"accept_events"})
                    .Reads({"chunk_start_time", "raw"}, {"accept_raw_read"})
                    .Warns(&BasecallerNN::SettingWarnings));

// The score of a chunk whose decoding failed. Added into a block's score sum, it makes that
// block's mean score -inf.
constexpr float minusInf = -std::numeric_limits<float>::infinity();
// Rows the runner reserves for a chunk: beyond this its buffers would need
// gigabytes for a wide model.
constexpr int largestMaxEvents = 1000000;

// A read that sent no chunk block is opened by its end marker, so that the
// call handler still returns it, as an empty read.
unsigned int EndMarkerFlags(const BasecallerNN::ChannelData& record) {
    return Framework::END_OF_READ | Framework::NO_DATA | (record.sent ? 0u : Framework::NEW_READ);
}

// Positions [from, to) of the stream made of kept followed by data.
template <typename T>
void CopyRange(std::vector<T>& dest, const std::vector<T>& kept, const std::vector<T>& data, int from, int to) {
    // Precondition 0 <= from <= to <= kept.size() + data.size(). Example: kept of 3, data of 10,
    // from 1, to 6 gives kept[1..3) then data[0..3), five values.
    const int K = int(kept.size());
    dest.clear();
    if (from < K) dest.insert(dest.end(), kept.begin() + from, kept.begin() + std::min(to, K));
    if (to > K) dest.insert(dest.end(), data.begin() + std::max(from - K, 0), data.begin() + (to - K));
}

// The same range is taken from all four columns, so row i of dest stays one event in every column.
void CopyEvents(Common::EventData<Deep>& dest, const Common::EventData<Deep>& kept,
                const Common::EventData<Deep>& data, int from, int to) {
    CopyRange(dest.mean, kept.mean, data.mean, from, to);
    CopyRange(dest.stdv, kept.stdv, data.stdv, from, to);
    CopyRange(dest.start, kept.start, data.start, from, to);
    CopyRange(dest.length, kept.length, data.length, from, to);
}

// The mean and the root of the summed squared deviations of a row whose
// float sums overflow (samples near the float range, such as glitches so
// dense that they widen the spread the mend bounds them by): summed in
// double, the root held at the largest float, so that finite samples never
// give an infinite event.
std::pair<float, float> WideRow(const float* x, int stride) {
    double sum = 0.0, sq = 0.0;
    for (int j = 0; j < stride; ++j) sum += x[j];
    const double mean = sum / stride;
    for (int j = 0; j < stride; ++j) sq += (x[j] - mean) * (x[j] - mean);
    // The double mean lies within the samples' range and so converts to a finite float; only the
    // root needs the clamp.
    return {float(mean), float(std::min(std::sqrt(sq), double(std::numeric_limits<float>::max())))};
}

// One pseudo-event per stride samples: their mean, the root of their summed
// squared deviations, their first sample and the stride.
void PseudoEvents(const std::vector<float>& samples, int stride, unsigned long firstSample,
                  Common::EventData<Deep>& events) {
    // A trailing partial row is dropped: 10 samples at stride 4 give 2 rows, and the last 2
    // samples are left out.
    const size_t rows = samples.size() / size_t(stride);
    events.resize(rows);
    const float r = 1.0f / float(stride);
    for (size_t row = 0; row < rows; ++row) {
        const float* x = samples.data() + row * size_t(stride);
        float sum = 0.0f;
        for (int j = 0; j < stride; ++j) sum += x[j];
        float mean = sum * r;
        float sq = 0.0f;
        for (int j = 0; j < stride; ++j) sq += (x[j] - mean) * (x[j] - mean);
        float stdv = std::sqrt(sq);
        // An infinite mean makes the root infinite too.
        if (std::isinf(stdv)) std::tie(mean, stdv) = WideRow(x, stride);
        events.mean[row] = mean;
        events.stdv[row] = stdv;
        // firstSample may lie before the block's first sample (carried samples); the unsigned sum
        // then steps back from there.
        events.start[row] = firstSample + row * size_t(stride);
        events.length[row] = (unsigned long)stride;
    }
}

}  // namespace

BasecallerNN::BasecallerNN(Framework::DataBlock& settings) {
    using Framework::extract;
    minEvents = extract<int>(settings, "min_events");
    maxEvents = extract<int>(settings, "max_events");
    overlap = extract<int>(settings, "overlap");
    // Checked before the runner is made, because NewRunnerOverload sizes its buffers by maxEvents.
    if (maxEvents > largestMaxEvents)
        throw std::runtime_error("Invalid setting basecaller.max_events = " + std::to_string(maxEvents) +
                                 ": the largest value taken is " + std::to_string(largestMaxEvents) + ".");
    Common::RequireCount(minEvents, "basecaller.min_events");
    minQuality = extract<float>(settings, "min_quality");
    Common::RequireNumber(minQuality, "basecaller.min_quality");
    // Fixed priors need both: stay_prob alone is refused by skip_prob's name,
    // and skip_prob alone is not used (SettingWarnings says so).
    if (settings.HasField("stay_prob")) {
        stayProb = extract<float>(settings, "stay_prob");
        skipProb = extract<float>(settings, "skip_prob");
        Common::RequireProbability(stayProb, "basecaller.stay_prob");
        Common::RequireProbability(skipProb, "basecaller.skip_prob");
        // A negative step prior would make every transition score of a step invalid.
        if (!(stayProb + skipProb <= 1.0f))
            throw std::runtime_error("Invalid settings basecaller.stay_prob = " + Common::Sprintf("%g", stayProb) +
                                     " and basecaller.skip_prob = " + Common::Sprintf("%g", skipProb) +
                                     ": together they must not exceed 1.");
        // Only a given stay_prob turns on fixed priors; step takes the remainder, e.g. stay 0.1
        // and skip 0.3 give step 0.6.
        fixedPriors = true;
        stepProb = 1.0f - stayProb - skipProb;
    }
    minProb = extract<float>(settings, "min_prob");
    Common::RequireProbability(minProb, "basecaller.min_prob");
    const auto network = extract<std::shared_ptr<BasecallNN::NNCaller>>(settings, "network");
    if (!network) throw std::runtime_error("BasecallerNN: the setting 'network' holds no model.");
    // Rows of raw samples round up: a chunk holds one more.
    const long rawRow = network->featureKind == BasecallNN::RawSampleFeatures ? 1 : 0;
    // Checked before the runner is built, so a bad max_events and overlap pair fails at setup
    // rather than on the first long block.
    BasecallCommon::ReadStitcher::RequireJoinableChunks(maxEvents, overlap, rawRow, "basecaller");
    runner = network->NewRunnerOverload(network, maxEvents);
    runner->simpleDecoding = extract<bool>(settings, "simple_decoding", false);
    // Without an explicit setting, homopolymer correction follows whether the network is a
    // transducer.
    homopolymerCorrect = extract<bool>(settings, "homopolymer_correct", network->transducer);
    strandSection = extract<Framework::StrandSection>(settings, "strand_section");
    // Every basecall and end marker goes to this one link; BeginBlock refuses blocks when it is
    // not connected.
    switch (strandSection) {
        case Framework::TEMPLATE: outputLink = "accept_template_basecall"; break;
        case Framework::COMPLEMENT: outputLink = "accept_complement_basecall"; break;
        default: outputLink = "accept_basecall"; break;
    }
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    channelData.resize(channels->size());
    // channelIndex maps a channel number to its slot in channelData; a channel listed twice keeps
    // only its last slot.
    for (size_t i = 0; i < channels->size(); ++i) channelIndex[(*channels)[i]] = int(i);
    scalingStart = extract<float>(settings, "scaling_start", 0.0f);
    scalingEnd = extract<float>(settings, "scaling_end", 1.0f);
    // The feature statistics are taken over this fraction of every chunk; an
    // empty fraction would make every feature not a number.
    if (!(0.0f <= scalingStart && scalingStart < scalingEnd && scalingEnd <= 1.0f))
        throw std::runtime_error("Invalid settings basecaller.scaling_start = " + std::to_string(scalingStart) +
                                 " and basecaller.scaling_end = " + std::to_string(scalingEnd) +
                                 ": 0 <= scaling_start < scaling_end <= 1 is required.");
    // Passed on to the runner, so every chunk's feature statistics use the checked fraction.
    runner->SetScalingRegion(scalingStart, scalingEnd);
}

std::vector<std::string> BasecallerNN::SettingWarnings(const Common::Config& config) {
    // The only combination that warns; every other combination is either valid or refused by the
    // constructor.
    if (config.Exists("basecaller.skip_prob") && !config.Exists("basecaller.stay_prob"))
        return {"Setting basecaller.skip_prob is not used without basecaller.stay_prob: the network caller then has "
                "no fixed priors and estimates them for each chunk."};
    return {};
}

void BasecallerNN::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.requiredOptions.add_options()                                                                   //
        ("basecaller.model_path", po::value<std::string>(), "Path to NN model.")                             //
        ("basecaller.min_events", po::value<int>(), "Minimum number of events to attempt a basecall.")       //
        ("basecaller.max_events", po::value<int>(), "Largest number of events to call as a single block.")   //
        ("basecaller.overlap", po::value<int>(), "Overlap between output basecalls.")                        //
        ("basecaller.min_quality", po::value<float>(), "Quality threshold for accepting the basecall.");
    // min_quality is marked as a threshold option besides being required.
    config.thresholdOptions.insert("basecaller.min_quality");
    config.optionalOptions.add_options()                                                                   //
        ("basecaller.model", po::value<std::string>(), "File containing the NN model.")                     //
        ("basecaller.template_model", po::value<std::string>(), "File containing the NN template model.")   //
        ("basecaller.complement_model", po::value<std::string>(), "File containing the NN complement model.")  //
        ("basecaller.skip_prob", po::value<float>(), "NN prior skip probability.")                           //
        ("basecaller.stay_prob", po::value<float>(), "NN prior stay probability.")                           //
        ("basecaller.min_prob", po::value<float>(), "NN probability lower bound.")                           //
        ("basecaller.simple_decoding", po::value<bool>(), "Use simple decoding for NN basecalling.")         //
        ("basecaller.scaling_start", po::value<float>(), "The start pct that the scaling params are estimated from")  //
        ("basecaller.scaling_end", po::value<float>(), "The end pct that the scaling params are estimated from")      //
        ("basecaller.reverse_direction", po::value<bool>(), "Reverse the direction of the output fastq in pipeline")  //
        ("basecaller.u_substitution", po::value<bool>(), "Substitutes U for T in output fastq for RNA")      //
        ("basecaller.homopolymer_correct", po::value<bool>(), "Correct homopolymer deletions")               //
        ("basecaller.implementation", po::value<std::string>(),
         "Specify implementation of RNN basecaller (eigen, cblas, or auto).");
}

std::string BasecallerNN::Name() const {
    // The strand section prefix tells apart instances of the same class that serve different
    // sections.
    return Framework::printStrandSection(strandSection) + "/" + Common::demangle(typeid(*this).name());
}

BasecallerNN::ChannelData& BasecallerNN::Record(int channel) {
    const auto it = channelIndex.find(channel);
    // Any channel missing from the constructor's channel list is refused here rather than given
    // fresh state.
    if (it == channelIndex.end()) throw std::runtime_error("Channel not recognized by BasecallerNN instance.");
    return channelData[size_t(it->second)];
}

void BasecallerNN::Invoke(const std::string& function, Framework::DataBlock& block) {
    if (function == "accept_events")
        AcceptEvents(block);
    else if (function == "accept_raw_read")
        AcceptRawRead(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

// Each slot's data keeps its channel number and moves to the other instance; the maps are
// rewritten so that each channel number finds the data it owned. Within one instance, channels 5
// and 7 in slots 0 and 1 end with 7 mapped to slot 0 and 5 to slot 1, their data swapped with
// them.
void BasecallerNN::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    auto& that = dynamic_cast<BasecallerNN&>(other);
    const auto mine = channelIndex.find(channel), theirs = that.channelIndex.find(otherChannel);
    if (mine == channelIndex.end() || theirs == that.channelIndex.end())
        throw std::runtime_error("Channel not recognized by BasecallerNN instance.");
    // A swap of a slot with itself would leave everything unchanged, so it returns after the
    // lookups have checked the channel.
    if (&that == this && channel == otherChannel) return;
    const int a = mine->second, b = theirs->second;
    std::swap(channelData[size_t(a)], that.channelData[size_t(b)]);
    // Both keys go before either is re-added, so that equal channel numbers
    // keep their entries.
    channelIndex.erase(channel);
    that.channelIndex.erase(otherChannel);
    channelIndex[otherChannel] = a;
    that.channelIndex[channel] = b;
}

BasecallerNN::ChannelData* BasecallerNN::BeginBlock(Framework::DataBlock& block, int& channel, bool& newRead,
                                                    bool& endOfRead) {
    using Framework::extract;
    // Checked on every block, so a module left without its output link fails on first use.
    if (!CheckLink(outputLink)) throw std::runtime_error("BasecallerNN has no registered '" + outputLink + "' link.");
    channel = extract<int>(block, "channel");
    ChannelData& record = Record(channel);
    const unsigned int flags = extract<unsigned int>(block, "flags");
    endOfRead = (flags & Framework::END_OF_READ) != 0;
    if (flags & Framework::NO_DATA) {
        // A reset clears every channel's record, not only the block's own channel.
        if (flags & Framework::RESET_CHANNEL)
            for (ChannelData& r : channelData) r.Clear();
        CallLink(outputLink, block);
        // nullptr tells the caller that the block has been forwarded and nothing is left to call.
        return nullptr;
    }
    // A new read while another is still held: the held read is closed with a marker first, so the
    // call handler never sees two reads open on one channel.
    if ((flags & Framework::NEW_READ) && record.readStartTime != ~0UL) {
        Framework::DataBlock marker;
        marker["channel"] = channel;
        marker["read_id"] = record.readId;
        marker["data_id"] = block.at("data_id");
        marker["read_start_time"] = record.readStartTime;
        marker["strand_section"] = strandSection;
        marker["flags"] = EndMarkerFlags(record);
        CallLink(outputLink, marker);
        record.Clear();
    }
    // A record with readStartTime ~0UL holds no read, so the block starts one even without the
    // NEW_READ flag.
    newRead = (flags & Framework::NEW_READ) != 0 || record.readStartTime == ~0UL;
    return &record;
}

void BasecallerNN::CheckContinuation(const ChannelData& record, const std::string& readId,
                                     unsigned long readStart) const {
    // A continuing block must name the read and start time the record holds; any mismatch stops
    // the pipeline.
    if (readId != record.readId)
        throw std::runtime_error("BasecallerNN: Received data from read " + readId + " while processing read " +
                                 record.readId);
    if (readStart != record.readStartTime)
        throw std::runtime_error("BasecallerNN: Read " + readId + " was previously reported to start at sample " +
                                 std::to_string(record.readStartTime) + ", but now received start time " +
                                 std::to_string(readStart));
}

// Unlike the marker BeginBlock sends, this one carries strand_start_time, because the read had
// blocks accepted.
void BasecallerNN::SendEndMarker(const ChannelData& record, int channel, const Framework::DataBlock& block) {
    Framework::DataBlock marker;
    marker["channel"] = channel;
    marker["read_id"] = record.readId;
    marker["data_id"] = block.at("data_id");
    marker["read_start_time"] = record.readStartTime;
    marker["strand_start_time"] = record.strandStartTime;
    marker["strand_section"] = strandSection;
    marker["flags"] = EndMarkerFlags(record);
    CallLink(outputLink, marker);
}

void BasecallerNN::ShortBlock(ChannelData& record, int channel, const Framework::DataBlock& block, bool endOfRead) {
    // Too few rows, counting carried ones, is only allowed on a read's last block.
    if (!endOfRead) throw std::runtime_error("Less than minimum events received by basecaller, but end flag not set.");
    // Also a read that arrived whole in this block ends now: held, it would
    // wait for the channel's next read, which may never come.
    SendEndMarker(record, channel, block);
    record.Clear();
}

void BasecallerNN::SendSummary(int channel, const Framework::DataBlock& block, const std::string& readId,
                               int numEvents, int calledEvents, float meanScore) {
    if (!CheckLink("summary")) return;
    Framework::DataBlock summary;
    summary["channel"] = channel;
    summary["read_id"] = readId;
    summary["data_id"] = block.at("data_id");
    summary["strand_section"] = strandSection;
    summary["num_events"] = numEvents;
    summary["called_events"] = calledEvents;
    // status is 1 only when the mean score reaches min_quality; a block with a failed chunk has a
    // mean of -inf and gets 0.
    summary["status"] = meanScore >= minQuality ? 1 : 0;
    summary["score"] = meanScore;
    CallLink("summary", summary);
}

void BasecallerNN::AcceptEvents(Framework::DataBlock& block) {
    using Framework::extract;
    int channel = 0;
    bool newRead = false, endOfRead = false;
    ChannelData* held = BeginBlock(block, channel, newRead, endOfRead);
    if (held == nullptr) return;
    ChannelData& record = *held;
    const std::string readId = extract<std::string>(block, "read_id");
    const unsigned long readStart = extract<unsigned long>(block, "read_start_time");
    record.samplingRate = extract<float>(block, "sampling_rate");
    const auto eventsPtr = extract<std::shared_ptr<Common::EventData<Deep>>>(block, "events");
    if (!eventsPtr || eventsPtr->size() == 0) throw std::runtime_error("BasecallerNN received chunk with 0 events");
    const Common::EventData<Deep>& events = *eventsPtr;
    if (!newRead) CheckContinuation(record, readId, readStart);
    record.readId = readId;
    record.readStartTime = readStart;
    // The strand's start is the first event's start, and every chunk's duration is measured from
    // it.
    if (newRead) record.strandStartTime = events.start[0];
    AnnounceStartWorking(block, 0, events.size(), 0);

    const int K = int(record.keptEvents.size()), N = int(events.size());
    // Total rows, carried and new, decide; on a short last block the read is closed and its
    // carried events dropped.
    if (K + N < minEvents) {
        ShortBlock(record, channel, block, endOfRead);
        return;
    }

    const std::string dataId = extract<std::string>(block, "data_id");
    // The first chunk holds all K carried events, so chunk count is set by the larger of overlap
    // and K.
    const int O = std::max(overlap, K);
    // Q + 1 chunks share the N new events in lengths L = ceil(N / (Q + 1)). Example: overlap 50,
    // max_events 1000, K 50, N 2500: Q is 2, L is 834, and the chunks cover new events [0,834),
    // [834,1668), [1668,2500).
    const int Q = (K + N) / (maxEvents - O);
    const int n = Q + 1;
    const int L = int(std::ceil(float(N) / float(n)));
    Common::EventData<Deep> chunk;
    chunk.mean.reserve(size_t(O + L));
    chunk.stdv.reserve(size_t(O + L));
    chunk.start.reserve(size_t(O + L));
    chunk.length.reserve(size_t(O + L));

    // The tally counts the events delivered: a chunk's carried events were
    // delivered already unless the chunk before it failed.
    int sumCalled = 0, calledTally = 0;
    bool previousSent = false;
    float scoreSum = 0.0f;
    int s = 0, e = 0;
    for (int i = 0; i <= Q; ++i) {
        s = e;
        // The last chunk always ends at N, taking any remainder the rounded L leaves.
        e = i == Q ? N : (i == 0 ? L : std::min(N, e + L));
        int carried;
        if (i == 0) {
            carried = K;
            chunk.resize(size_t(K + e));
            merge_data(chunk.mean, record.keptEvents.mean, events.mean, 0);
            merge_data(chunk.stdv, record.keptEvents.stdv, events.stdv, 0);
            merge_data(chunk.start, record.keptEvents.start, events.start, 0);
            merge_data(chunk.length, record.keptEvents.length, events.length, 0);
        } else {
            // The overlap events before the chunk's first new event, reaching
            // into the carried events when this block holds too few.
            const int from = std::max(K + s - overlap, 0);
            // Continuing the example: chunk 1 starts at combined position 834, events[784..), so
            // 50 events are carried from chunk 0.
            carried = K + s - from;
            CopyEvents(chunk, record.keptEvents, events, from, K + e);
        }
        // From the strand's start to the end of this chunk's last new event, in the units of the
        // events' start column.
        const unsigned long duration =
            events.start[size_t(e - 1)] + events.length[size_t(e - 1)] - record.strandStartTime;
        // Only the final chunk of a read's last block may end the read; only chunk 0 of a new read
        // is its first.
        const bool last = i == Q && endOfRead;
        const auto [called, score] =
            CallEvents(chunk, nullptr, channel, dataId, duration, i == 0 && newRead, last);
        // A failed last chunk sent nothing with END_OF_READ, so a marker closes the read instead.
        if (called == 0 && last) SendEndMarker(record, channel, block);
        sumCalled += called;
        scoreSum += score;
        // Carried events are subtracted only when the previous chunk went out; in the example,
        // chunk 1 calling 884 adds 834.
        if (called > 0) calledTally += called - (previousSent ? carried : 0);
        previousSent = called > 0;
    }
    // Every failed chunk adds -inf to scoreSum, so the mean is -inf when any chunk failed.
    const float meanScore = scoreSum / float(sumCalled);

    if (!endOfRead) {
        // The read's last overlap events, from this block and, when it is
        // shorter than the overlap, from the events carried into it.
        Common::EventData<Deep> kept;
        // Example: K + N = 2550 and overlap 50 keep combined positions [2500, 2550) for the next
        // block.
        CopyEvents(kept, record.keptEvents, events, std::max(K + N - overlap, 0), K + N);
        record.keptEvents = std::move(kept);
    }
    SendSummary(channel, block, readId, N, calledTally, meanScore);
    // Cleared after the summary, which still needs the read id.
    if (endOfRead) record.Clear();
}

void BasecallerNN::AcceptRawRead(Framework::DataBlock& block) {
    using Framework::extract;
    int channel = 0;
    bool newRead = false, endOfRead = false;
    ChannelData* held = BeginBlock(block, channel, newRead, endOfRead);
    if (held == nullptr) return;
    ChannelData& record = *held;
    const std::string readId = extract<std::string>(block, "read_id");
    const unsigned long readStart = extract<unsigned long>(block, "read_start_time");
    record.samplingRate = extract<float>(block, "sampling_rate");
    const unsigned long chunkStart = extract<unsigned long>(block, "chunk_start_time");
    const auto rawPtr = extract<std::shared_ptr<std::vector<float>>>(block, "raw");
    if (!rawPtr || rawPtr->empty()) throw std::runtime_error("BasecallerNN received chunk with 0 raw samples");
    // The network takes the block's samples as the event detector would take
    // them (glitch_mend.h); the carried samples come from earlier blocks taken so.
    std::vector<float> mended;
    // The mended copy is used only when mend_glitches returns less than the sample count;
    // otherwise the block's own vector is read directly.
    const bool glitched = Common::mend_glitches(rawPtr->data(), rawPtr->size(), mended) < rawPtr->size();
    const std::vector<float>& raw = glitched ? mended : *rawPtr;
    if (!newRead) CheckContinuation(record, readId, readStart);
    record.readId = readId;
    record.readStartTime = readStart;
    // For raw reads the strand starts at the block's first sample.
    if (newRead) record.strandStartTime = chunkStart;
    AnnounceStartWorking(block, raw.size(), 0, 0);

    const int stride = runner->GetCaller()->stride;
    const int K = int(record.keptRaw.size()), N = int(raw.size());
    // Compared as long, so minEvents times stride cannot overflow int.
    if (long(K) + N < long(minEvents) * stride) {
        ShortBlock(record, channel, block, endOfRead);
        return;
    }

    // Positions count from the block's first sample; kept samples lie before it.
    const std::string dataId = extract<std::string>(block, "data_id");
    // Carried samples sit at positions -K to -1. R counts whole rows of all samples, kR the whole
    // carried rows, nR the rows this block adds.
    const int R = (K + N) / stride, kR = K / stride, nR = R - kR;
    // Example: stride 5, overlap 10, max_events 100, K 0, N 1000: R = nR = 200, Q = 189 / 90 = 2
    // and L = (200 + 2) / 3 = 67 rows, 335 samples.
    const int Q = std::max((R - overlap - 1) / (maxEvents - overlap), 0);
    const int L = ((R + Q) / (Q + 1)) * stride;
    // Later chunks start c rows before the previous chunk's end, fewer when the block adds fewer
    // rows than the overlap.
    const int c = std::min(overlap, nR);
    const int limit = nR * stride;
    std::vector<float> samples;
    samples.reserve(size_t(L + c * stride));
    Common::EventData<Deep> chunk;

    // Delivered rows, counted as for events.
    int sumCalled = 0, calledTally = 0;
    bool previousSent = false;
    float scoreSum = 0.0f;
    int from = -K, to = -K;
    for (int i = 0; i <= Q; ++i) {
        int carriedRows;
        if (i == 0) {
            to = L - K;
            carriedRows = kR;
        } else {
            // Never before the first kept sample.
            from = std::max(to - c * stride, -K);
            // In the example, chunk 1 covers samples [285, 670), 77 rows with 10 carried; chunk 2
            // covers [620, 1000), 76 rows.
            carriedRows = (to - from) / stride;
            to = std::min(to + L, limit);
        }
        CopyRange(samples, record.keptRaw, raw, from + K, to + K);
        // from is negative while the chunk starts in carried samples; the casts let the unsigned
        // sum step back before chunkStart.
        PseudoEvents(samples, stride, chunkStart + (unsigned long)(long)from, chunk);
        const int rows = int(chunk.size());
        // From the strand's start to the end of the chunk's last whole row, in samples.
        const unsigned long duration =
            chunkStart + (unsigned long)(long)from + (unsigned long)rows * (unsigned long)stride - record.strandStartTime;
        const bool last = i == Q && endOfRead;
        // The samples go with the pseudo-events, so the runner has both.
        const auto [called, score] = CallEvents(chunk, &samples, channel, dataId, duration, i == 0 && newRead, last);
        if (called == 0 && last) SendEndMarker(record, channel, block);
        sumCalled += called;
        scoreSum += score;
        // Carried rows are subtracted only after a chunk that went out, as for events.
        if (called > 0) calledTally += called - (previousSent ? carriedRows : 0);
        previousSent = called > 0;
    }
    const float meanScore = scoreSum / float(sumCalled);

    if (!endOfRead) {
        // The last overlap rows and any partial row after them; when this
        // block gives fewer rows than the overlap, rows carried into it too.
        const int keepRows = std::min(overlap, R);
        std::vector<float> kept;
        CopyRange(kept, record.keptRaw, raw, K + (nR - keepRows) * stride, K + N);
        record.keptRaw = std::move(kept);
    }
    // Only rows this block adds are counted, not carried ones.
    SendSummary(channel, block, readId, nR, calledTally, meanScore);
    if (endOfRead) record.Clear();
}

std::pair<int, float> BasecallerNN::CallEvents(Common::EventData<Deep>& events, std::vector<float>* raw, int channel,
                                               const std::string& dataId, unsigned long duration, bool first,
                                               bool last) {
    ChannelData& record = Record(channel);
    const int n = int(events.size());
    // A chunk that is not the read's first gives up its first overlap / 2 rows, and one that is
    // not its last its final overlap / 2; e.g. overlap 50 on 884 rows passes start 25, end 859.
    const int start = first ? 0 : overlap / 2;
    const int end = last ? n : n - overlap / 2;
    BasecallNN::TransProbs trans;
    trans.fixed = fixedPriors;
    trans.stay = stayProb;
    trans.step = stepProb;
    trans.skip = skipProb;
    runner->Call(events, raw, record.samplingRate, trans, minProb, start, end, true, true, homopolymerCorrect);
    // The runner empties events when decoding fails; nothing is sent and record.sent stays as it
    // was.
    if (events.size() == 0) {
        std::cerr << record.readId << "\n" << "Decoding failed." << "\n";
        return {0, minusInf};
    }
    // The count is taken after the runner's call, which leaves the chunk's events in place.
    const int called = int(events.size());
    const BasecallCommon::CallResult<Deep>& result = runner->result;
    const float score = result.score;
    Framework::DataBlock out;
    out["channel"] = channel;
    out["read_id"] = record.readId;
    out["data_id"] = dataId;
    out["read_start_time"] = record.readStartTime;
    out["strand_start_time"] = record.strandStartTime;
    out["called_events"] = called;
    out["events"] = std::make_shared<Common::EventData<Deep>>(std::move(events));
    // A copy, so the runner's next call cannot change a result already sent.
    out["call_result"] = std::make_shared<BasecallCommon::CallResult<Deep>>(result);
    // The block's score is per element of the result; the returned score is the total.
    out["score"] = score / float(result.size());
    out["duration"] = duration;
    out["sampling_rate"] = record.samplingRate;
    out["scaling_start"] = scalingStart;
    out["scaling_end"] = scalingEnd;
    // The first block sent opens the read at the call handler, whether or not
    // the read's first chunk decoded.
    out["flags"] = (record.sent ? 0u : Framework::NEW_READ) | (last ? Framework::END_OF_READ : 0u);
    out["strand_section"] = strandSection;
    out["stay_prob"] = trans.stay;
    out["step_prob"] = trans.step;
    out["skip_prob"] = trans.skip;
    // Reassigned so the caller's chunk is empty rather than left in a moved-from state.
    events = Common::EventData<Deep>();
    // Set after the first block sent, so only that block carries NEW_READ.
    record.sent = true;
    CallLink(outputLink, out);
    return {called, score};
}

// dest must already have its final size of at least kept.size(): kept fills its front and
// data[start, start + d - k) the rest. It throws when data is too short and is instantiated for
// the float and unsigned long columns.
template <typename T>
void BasecallerNN::merge_data(std::vector<T>& dest, const std::vector<T>& kept, const std::vector<T>& data,
                              int start) {
    const int d = int(dest.size()), k = int(kept.size());
    std::copy(kept.begin(), kept.end(), dest.begin());
    if (int(data.size()) < start + d - k)
        throw std::runtime_error("ERROR: merge_data(): passed data vector is too short (destLen = " +
                                 std::to_string(d) + ", padLen = " + std::to_string(k) + ", start = " +
                                 std::to_string(start) + ", data.size() = " + std::to_string(data.size()) + ")");
    std::copy(data.begin() + start, data.begin() + start + (d - k), dest.begin() + k);
}

template void BasecallerNN::merge_data<float>(std::vector<float>&, const std::vector<float>&,
                                              const std::vector<float>&, int);
template void BasecallerNN::merge_data<unsigned long>(std::vector<unsigned long>&, const std::vector<unsigned long>&,
                                                      const std::vector<unsigned long>&, int);

}  // namespace Modules

// Returns 0 and has no other effect.
int _check_unit_basecaller() { return 0; }
