/*
 * Joins the called chunks of each channel's read through a per-channel read stitcher and sends
 * downstream every part that has become final, ending each read with a block flagged END_OF_READ.
 * AcceptBasecall drives the flow: it decodes the block's flags, flushes or closes the stored read,
 * checks that a continuing chunk belongs to that read, feeds the chunk to the stitcher and calls
 * OutputResults. OutputResults copies the stitcher's current window into a new block, keeps the
 * read's FASTQ text, writes the files when the read ends and then resets the channel's record.
 * Each channel's state lives in channelData, reached through channelSlots, so SwapChannelData can
 * move a channel's state between instances by re-keying the maps and exchanging slot contents.
 */
#include "decoding/call_handler_module.h"

#include <cmath>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "common/config.h"
#include "common/seq_utils.h"
#include "common/text_utils.h"
#include "decoding/kmer_lengths.h"
#include "decoding/qscore_adjuster.h"

namespace Modules {

namespace {

// Every input name is served: each block is a chunk of a call.
const Framework::ModuleBase::RegisterModule<CallHandler> registration(
    "call_handler", Framework::ModuleInterface()
                      .SendsNodeStrand({"accept_fastq", {"basecall_1d_callback"}},
                                       {"accept_template_fastq", {"basecall_template_callback"}},
                                       {"accept_complement_fastq", {"basecall_complement_callback"}})
                      .Joins()
                      .Makes(Framework::kCalledReadKind)
                      .Reads({"channel", "flags", "read_id", "data_id", "read_start_time", "strand_start_time",
                              "strand_section", "duration", "sampling_rate", "events", "call_result", "score",
                              "stay_prob", "step_prob", "skip_prob"})
                      // The HMM caller's scaling, which goes on with the read.
                      .ReadsWhenGiven({"scaling"}));

// Picks the output link from the configured strand section; UNKNOWN and any other section fall to
// the 1D link "accept_fastq".
std::string output_link_for(Framework::StrandSection section) {
    switch (section) {
        case Framework::TEMPLATE: return "accept_template_fastq";
        case Framework::COMPLEMENT: return "accept_complement_fastq";
        default: return "accept_fastq";
    }
}

// The finished read's mean qscore and per-event call score. A read without
// bases or events has no quality: both are reported as 0, as for a bad read.
std::pair<float, float> ReadScores(BasecallCommon::ReadStitcher& stitcher) {
    // The guards keep an empty read from reaching MeanQscore or a division by zero; for example a
    // callScore of 120 over 40 events gives 3.
    const float meanQscore = stitcher.numBases > 0 ? stitcher.MeanQscore() : 0.0f;
    const float callScore = stitcher.numEvents != 0 ? stitcher.callScore / float(stitcher.numEvents) : 0.0f;
    return {meanQscore, callScore};
}

// Makes a shared vector of n value-initialised elements, so OutputResults can fill it by index.
template <typename T>
std::shared_ptr<std::vector<T>> shared_vector(size_t n) {
    return std::make_shared<std::vector<T>>(n);
}

}  // namespace

// skipData, samplingRate and the three probabilities are left as they are; ~0UL marks a start time
// that has not been seen yet.
void CallHandler::ChannelData::EndRead() {
    stitcher.Clear();
    readId.clear();
    fastqSequence.clear();
    fastqQstring.clear();
    readStartTime = ~0UL;
    strandStartTime = ~0UL;
    strandDuration = 0;
    readOpen = false;
}

// The k-mer length and the adjuster are checked before the prototype stitcher is built, so a bad
// setting fails here and not on the first read.
CallHandler::CallHandler(Framework::DataBlock& settings) {
    using Framework::extract;
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    recordBase = extract<std::string>(settings, "record_base");
    labllen = extract<int>(settings, "labllen");
    RequireJoinableKmerLength(labllen, "CallHandler: the model of the caller before it");
    overlap = extract<int>(settings, "overlap");
    const std::string pattern = settings.get<std::string>("pattern", "");
    fastqOut = settings.get<bool>("fastq_out", false);
    strandSection = extract<Framework::StrandSection>(settings, "strand_section");
    outputLink = output_link_for(strandSection);
    const BasecallCommon::QScoreAdjuster adjuster{extract<float>(settings, "qscore_adjuster_intercept"),
                                                  extract<float>(settings, "qscore_adjuster_slope")};
    BasecallCommon::RequireUsableAdjuster(adjuster, "call_handler");

    // One stitcher is built and copied into every slot, so each channel stitches on its own copy.
    const ChannelData prototype(BasecallCommon::ReadStitcher(adjuster, overlap, labllen));
    channelData.assign(channels->size(), prototype);
    for (size_t i = 0; i < channels->size(); ++i) {
        const int channel = (*channels)[i];
        // channelSlots maps a channel number to its index in channelData; a repeated channel
        // number ends up keyed to its last slot.
        channelSlots[channel] = int(i);
        const std::string base = Substitute(pattern, channel);
        channelData[i].fastqFile = base + ".fastq";
        channelData[i].summaryFile = base + "_summary.txt";
    }
    // The labels turn called and most probable state indices into k-mer text in OutputResults.
    labels = Common::kmer_labels(labllen);
}

void CallHandler::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    // Only these three options are registered as required, all under the "call_handler." prefix.
    config.requiredOptions.add_options()                                                                  //
        ("call_handler.record_base", po::value<std::string>(), "Base name for fastq records.")             //
        ("call_handler.qscore_adjuster_intercept", po::value<float>(), "QScore adjuster intercept.")       //
        ("call_handler.qscore_adjuster_slope", po::value<float>(), "QScore adjuster slope.");
}

void CallHandler::RequireJoinableKmerLength(int k, const std::string& model) {
    // Returns quietly for a length the stitcher joins; any other length throws with a message that
    // lists the accepted lengths.
    if (BasecallCommon::IsCalledKmerLength(k)) return;
    throw std::runtime_error(model + " has k-mer length " + std::to_string(k) +
                             "; a call handler joins calls of k-mer lengths " + BasecallCommon::KmerLengthsText() +
                             " only, so every read that got a call would fail.");
}

std::string CallHandler::Name() const {
    // Uses the dynamic type's demangled name, so a subclass reports its own name after the strand
    // section.
    return Framework::printStrandSection(strandSection) + "/" + Common::demangle(typeid(*this).name());
}

// The input name is ignored: all three input links carry the same kind of block.
void CallHandler::Invoke(const std::string&, Framework::DataBlock& block) { AcceptBasecall(block); }

CallHandler::ChannelData& CallHandler::Record(int channel) {
    const auto slot = channelSlots.find(channel);
    // An unknown channel throws instead of creating a record, so every record comes from the
    // constructor or from a swap.
    if (slot == channelSlots.end()) throw std::runtime_error("Channel not recognized by CallHandler instance.");
    return channelData[size_t(slot->second)];
}

void CallHandler::AcceptBasecall(Framework::DataBlock& block) {
    using Framework::extract;
    const int channel = extract<int>(block, "channel");
    ChannelData& record = Record(channel);
    const unsigned int flags = extract<unsigned int>(block, "flags");
    const bool newRead = (flags & Framework::NEW_READ) != 0;
    const bool endOfRead = (flags & Framework::END_OF_READ) != 0;
    const bool badRead = (flags & Framework::BAD_READ) != 0;
    const bool noData = (flags & Framework::NO_DATA) != 0;

    // A pure no-data block, neither bad nor ending a read, is passed on unchanged; RESET_CHANNEL
    // idles every channel of this instance, not only the block's own channel.
    if (noData && !badRead && !endOfRead) {
        if ((flags & Framework::RESET_CHANNEL) != 0)
            for (ChannelData& r : channelData) r.EndRead();
        if (CheckLink(outputLink)) CallLink(outputLink, block);
        return;
    }

    // Every block past this point must carry "data_id".
    const std::string dataId = extract<std::string>(block, "data_id");

    // A stored read is flushed when a bad read, a no-data end or a new read arrives; trim -1 sends
    // no new bases, only the final scores.
    if ((badRead || (noData && endOfRead) || newRead) && !record.stitcher.Empty()) {
        record.stitcher.Finalize();
        const auto [meanQscore, callScore] = ReadScores(record.stitcher);
        // A no-data block may lack a section, so the module's own section stands in.
        const Framework::StrandSection section =
            noData ? strandSection : extract<Framework::StrandSection>(block, "strand_section");
        OutputResults(channel, dataId, record.strandDuration, -1, meanQscore, callScore, section, nullptr,
                      Framework::END_OF_READ);
    }
    // A stored read whose chunks added no base is never flushed: the next read
    // must not inherit its events, score, error sums and statistics.
    // (A data block of another read without NEW_READ is refused further down.)
    const bool otherRead = (badRead || noData) && block.HasField("read_id") && !record.readId.empty() &&
                           extract<std::string>(block, "read_id") != record.readId;
    // The record is reset before the new read's chunk is stitched; readOpen marks that a finished
    // read is still owed.
    if (newRead || otherRead) {
        record.EndRead();
        record.readOpen = true;
    }
    // A read that ends with no base called (every chunk failed or it was
    // rejected) still comes out as an empty finished read, so that it is
    // reported instead of never completing.
    if (endOfRead && (badRead || noData) && record.readOpen) EndEmptyRead(channel, dataId, block);

    // A bad read drops all later chunks of its read until a NEW_READ arrives; a no-data block
    // returns here after its end-of-read handling.
    if (badRead)
        record.skipData = true;
    else if (newRead)
        record.skipData = false;
    if (record.skipData || noData) return;

    const auto section = extract<Framework::StrandSection>(block, "strand_section");
    // A module whose section is UNKNOWN accepts chunks of any section.
    if (strandSection != Framework::UNKNOWN && section != strandSection)
        throw std::runtime_error("CallHandler received wrong strand section.");

    const auto readStartTime = extract<unsigned long>(block, "read_start_time");
    const auto strandStartTime = extract<unsigned long>(block, "strand_start_time");
    const auto readId = extract<std::string>(block, "read_id");
    const auto duration = extract<unsigned long>(block, "duration");
    const auto samplingRate = extract<float>(block, "sampling_rate");
    const auto score = extract<float>(block, "score");
    const auto stayProb = extract<float>(block, "stay_prob");
    const auto stepProb = extract<float>(block, "step_prob");
    const auto skipProb = extract<float>(block, "skip_prob");
    const auto events = extract<std::shared_ptr<Common::EventData<Deep>>>(block, "events");
    const auto result = extract<std::shared_ptr<BasecallCommon::CallResult<Deep>>>(block, "call_result");
    const auto scaling = block.HasField("scaling") ? extract<std::shared_ptr<BasecallHMM::ScaleObj>>(block, "scaling")
                                                   : std::shared_ptr<BasecallHMM::ScaleObj>();

    // A continuing chunk must match the stored read exactly; the first chunk instead sets the
    // values that the following chunks are checked against.
    if (!newRead) {
        if (readId != record.readId)
            throw std::runtime_error("CallHandler: Received data from read " + readId + " while processing read " +
                                     record.readId);
        if (readStartTime != record.readStartTime)
            throw std::runtime_error("CallHandler: Read " + readId + " was previously reported to start at sample " +
                                     std::to_string(record.readStartTime) + ", but now received start time " +
                                     std::to_string(readStartTime));
        if (strandStartTime != record.strandStartTime)
            throw std::runtime_error("CallHandler: Strand " + Framework::printStrandSection(strandSection) +
                                     " of read " + readId + " was previously reported to start at sample " +
                                     std::to_string(record.strandStartTime) + ", but now received start time " +
                                     std::to_string(strandStartTime));
    }

    // Work is announced as the number of events in this chunk.
    AnnounceStartWorking(block, 0, events->size(), 0);
    // trim is the number of bases sent earlier that this chunk replaces; OutputResults cuts them
    // from the kept FASTQ text before it appends the new bases.
    const int trim = record.stitcher.Accept(*events, *result, score);

    // These are stored only after Accept succeeds, so a chunk that throws leaves the record as it
    // was.
    record.readStartTime = readStartTime;
    record.strandStartTime = strandStartTime;
    record.strandDuration = duration;
    record.samplingRate = samplingRate;
    record.readId = readId;
    record.stayProb = stayProb;
    record.stepProb = stepProb;
    record.skipProb = skipProb;

    // A read's first chunk of at most overlap / 2 events releases no events
    // but its bases are final: they are sent as well.
    bool partialSent = false;
    // The partial block has END_OF_READ cleared so that OutputResults does not close the read
    // before the final scores exist.
    if (record.stitcher.NumEvents() != 0 || !record.stitcher.Empty()) {
        OutputResults(channel, dataId, duration, trim, 0.0f, 0.0f, section, scaling, flags & ~Framework::END_OF_READ);
        partialSent = true;
    }

    if (endOfRead) {
        record.stitcher.Finalize();
        const auto [meanQscore, callScore] = ReadScores(record.stitcher);
        // After a partial block the last block must not repeat NEW_READ and carries no bases (trim
        // -1); otherwise a single block carries every flag and the finalized bases.
        if (partialSent)
            OutputResults(channel, dataId, duration, -1, meanQscore, callScore, section, scaling,
                          flags & ~Framework::NEW_READ);
        else
            OutputResults(channel, dataId, duration, 0, meanQscore, callScore, section, scaling, flags);
    }
}

void CallHandler::EndEmptyRead(int channel, const std::string& dataId, const Framework::DataBlock& block) {
    ChannelData& record = Record(channel);
    // Missing fields fall back to an empty id and to ~0UL for the start time when neither start
    // field is present.
    record.readId = block.get<std::string>("read_id", std::string());
    // A read without samples reaches here as it was passed in, with only its
    // "start_time". As for every read, the read starts at that sample and the
    // strand's start is its offset in the read: it has no strand, so 0.
    record.readStartTime = block.get<unsigned long>("read_start_time", block.get<unsigned long>("start_time", ~0UL));
    record.strandStartTime = block.get<unsigned long>("strand_start_time", 0UL);
    record.strandDuration = 0;
    // Nothing was called: scores and probabilities are reported as 0, as for a
    // read without bases.
    record.stayProb = record.stepProb = record.skipProb = 0.0f;
    // The block is sent with the module's own section and no scaling, since no chunk supplied
    // them.
    OutputResults(channel, dataId, 0, -1, 0.0f, 0.0f, strandSection, nullptr, Framework::END_OF_READ);
}

void CallHandler::OutputResults(int channel, const std::string& dataId, unsigned long duration, int trim,
                                float meanQscore, float callScore, Framework::StrandSection section,
                                const std::shared_ptr<BasecallHMM::ScaleObj>& scaling, unsigned int flags) {
    ChannelData& record = Record(channel);
    BasecallCommon::ReadStitcher& stitcher = record.stitcher;

    auto sequence = std::make_shared<std::string>();
    auto qstring = std::make_shared<std::string>();
    // trim -1 means no bases, and 0 is reported; any other value sends the stitcher's current
    // chunk of bases and qualities.
    if (trim == -1) {
        trim = 0;
    } else {
        *sequence = stitcher.chunkSequence;
        *qstring = stitcher.chunkQstring;
    }

    // A negative window length is clamped to 0 so that the size_t conversions below cannot wrap.
    const int n = std::max(stitcher.windowLength, 0);
    // Slice yields views into the stitcher; DeepCopy gives the block its own storage, which later
    // stitching does not change.
    auto events = std::make_shared<Common::EventData<Deep>>(stitcher.chunkEvents.Slice(stitcher.windowStart, n).DeepCopy());
    auto result = std::make_shared<BasecallCommon::CallResult<Deep>>(
        stitcher.chunkResult.Slice(stitcher.windowStart, n).DeepCopy());
    auto pA = shared_vector<float>(size_t(n)), pC = shared_vector<float>(size_t(n)),
         pG = shared_vector<float>(size_t(n)), pT = shared_vector<float>(size_t(n));
    auto modelState = shared_vector<std::string>(size_t(n)), mpState = shared_vector<std::string>(size_t(n));
    // baseProbs holds four values per event in A, C, G, T order; with windowStart 10 the window
    // begins at offset 40.
    const float* probs = stitcher.baseProbs.data() + 4 * size_t(stitcher.windowStart);
    for (size_t i = 0; i < size_t(n); ++i) {
        (*pA)[i] = probs[4 * i];
        (*pC)[i] = probs[4 * i + 1];
        (*pG)[i] = probs[4 * i + 2];
        (*pT)[i] = probs[4 * i + 3];
        (*modelState)[i] = labels.at(size_t(result->called.state[i]));
        (*mpState)[i] = labels.at(size_t(result->mp.state[i]));
    }

    // Without events there are no statistics: they are reported as 0.
    float medianCurrent = 0.0f, medianSd = 0.0f, range = 0.0f;
    stitcher.AveragedStats(medianCurrent, medianSd, range);

    if (fastqOut) {
        // The trim is clamped to the kept length; "ACGTAC" with trim 2 and new bases "GGT" becomes
        // "ACGTGGT".
        record.fastqSequence.resize(record.fastqSequence.size() - std::min(size_t(trim), record.fastqSequence.size()));
        record.fastqQstring.resize(record.fastqQstring.size() - std::min(size_t(trim), record.fastqQstring.size()));
        record.fastqSequence += *sequence;
        record.fastqQstring += *qstring;
        if ((flags & Framework::END_OF_READ) != 0) {
            WriteFastq(channel, meanQscore, callScore);
            // The length written is the whole read's kept sequence, not just this chunk.
            WriteSummary(channel, meanQscore, callScore, stitcher.NumEvents(), int(record.fastqSequence.size()),
                         duration);
        }
    }

    // The block is built only when the link is connected; the FASTQ text is still kept and the
    // record still reset.
    if (CheckLink(outputLink)) {
        Framework::DataBlock out;
        out["flags"] = flags;
        out["channel"] = channel;
        out["data_id"] = dataId;
        out["read_id"] = record.readId;
        out["read_start_time"] = record.readStartTime;
        out["strand_start_time"] = record.strandStartTime;
        out["duration"] = duration;
        out["sampling_rate"] = record.samplingRate;
        out["strand_section"] = section;
        out["events"] = events;
        out["sequence"] = sequence;
        out["qstring"] = qstring;
        out["trim"] = trim;
        out["mean_qscore"] = meanQscore;
        out["call_score"] = callScore;
        out["model_state"] = modelState;
        out["call_result"] = result;
        out["mp_state"] = mpState;
        out["p_A"] = pA;
        out["p_C"] = pC;
        out["p_G"] = pG;
        out["p_T"] = pT;
        out["stay_prob"] = record.stayProb;
        out["step_prob"] = record.stepProb;
        out["skip_prob"] = record.skipProb;
        out["median_current"] = medianCurrent;
        out["median_sd"] = medianSd;
        out["range"] = range;
        // The field is left out when no scaling was given, matching the "scaling" input that is
        // read only when present.
        if (scaling) out["scaling"] = scaling;
        CallLink(outputLink, out);
    }

    // Closing after sending lets the block carry the read's id and times; this also clears
    // readOpen.
    if ((flags & Framework::END_OF_READ) != 0) record.EndRead();
}

void CallHandler::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& otherBase) {
    // Throws std::bad_cast when the other module is not a CallHandler.
    CallHandler& other = dynamic_cast<CallHandler&>(otherBase);
    const auto mine = channelSlots.find(channel);
    const auto theirs = other.channelSlots.find(otherChannel);
    if (mine == channelSlots.end() || theirs == other.channelSlots.end())
        throw std::runtime_error("Channel not recognized by CallHandler instance.");
    // The slots stay in place; each channel's key moves to the other slot, whose contents are then
    // exchanged, so each channel's state follows it.
    const int slotA = mine->second, slotB = theirs->second;
    // Erased by key, both before re-keying: the two maps may be one (a swap
    // within this instance), where an iterator would not survive the first erase.
    channelSlots.erase(channel);
    other.channelSlots.erase(otherChannel);
    channelSlots[otherChannel] = slotA;
    other.channelSlots[channel] = slotB;

    ChannelData& a = channelData[size_t(slotA)];
    ChannelData& b = other.channelData[size_t(slotB)];
    // Swapping a channel with itself within one instance hits the same slot, and there is nothing
    // to exchange.
    if (&a == &b) return;
    using std::swap;
    // Every ChannelData field is exchanged, file names included, so each channel goes on writing
    // to its own files.
    swap(a.readStartTime, b.readStartTime);
    swap(a.strandStartTime, b.strandStartTime);
    swap(a.skipData, b.skipData);
    swap(a.strandDuration, b.strandDuration);
    swap(a.samplingRate, b.samplingRate);
    swap(a.stayProb, b.stayProb);
    swap(a.stepProb, b.stepProb);
    swap(a.skipProb, b.skipProb);
    swap(a.readId, b.readId);
    swap(a.readOpen, b.readOpen);
    swap(a.fastqFile, b.fastqFile);
    swap(a.fastqSequence, b.fastqSequence);
    swap(a.fastqQstring, b.fastqQstring);
    swap(a.summaryFile, b.summaryFile);
    // The stitcher is exchanged through its own Swap rather than copied.
    a.stitcher.Swap(b.stitcher);
}

}  // namespace Modules

int _check_unit_call_handler() { return 0; }
