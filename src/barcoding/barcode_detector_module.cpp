/*
 * Buffers each channel's read as it arrives in chunks and classifies its barcode arrangement
 * through a BarcodeScorer. The constructor builds the scorer and a map from channel number to a
 * slot in channelData. Invoke sends every block to AcceptBasecall, or straight on when no scorer
 * was built. AcceptBasecall fills the front window until it reaches front_window_size and hands it
 * once to InspectFrontWindow, keeps the last rear_window_size bases in the rear window, and on
 * END_OF_READ lets FinaliseRead score the rear and clear the slot. Summaries go out on the
 * "summary" link, and each block is forwarded under its message name.
 */
#include "barcoding/barcode_detector_module.h"

#include <algorithm>
#include <boost/numeric/ublas/matrix.hpp>
#include <stdexcept>

#include "barcoding/alignment_sums.h"
#include "common/config.h"
#include "common/setting_checks.h"
#include "framework/flags.h"

namespace Modules {

namespace {

// Every input name is served: the block goes on under the name it was sent on.
const Framework::ModuleBase::RegisterModule<BarcodeDetector> registration(
    "barcode_detector", Framework::ModuleInterface()
                          .PassesOn()
                          .Sends("summary", {"barcode_summary"})
                          .Joins()
                          // Each block goes on under the output name a link
                          // stamped on it.
                          .Reads({"message", "channel", "flags", "read_id", "data_id", "sequence"})
                          .SwitchedOnBy({"arrangements_files"})
                          .ReadsSwitchedOff({"message"}));

// Stored in frontWindow once the front has been searched, so later chunks of the same read skip
// the front search; ChannelData::Clear empties it again for the next read.
const char* const kDone = "[done]";

// The fields of one end's barcode; the front group reports where the match
// begins, the rear group how many read bases follow its end.
void AddFront(Framework::DataBlock& summary, const Barcoding::BarcodeDetectResult& r) {
    summary["barcode_front_id"] = r.id;
    summary["barcode_front_score"] = r.score;
    summary["barcode_front_refseq"] = r.refseq;
    summary["barcode_front_foundseq"] = r.foundseq;
    summary["barcode_front_foundseq_length"] = static_cast<int>(r.foundseq.size());
    summary["barcode_front_begin_index"] = r.begin_index;
}

void AddRear(Framework::DataBlock& summary, const Barcoding::BarcodeDetectResult& r, int rearWindowLength) {
    summary["barcode_rear_id"] = r.id;
    summary["barcode_rear_score"] = r.score;
    summary["barcode_rear_refseq"] = r.refseq;
    summary["barcode_rear_foundseq"] = r.foundseq;
    summary["barcode_rear_foundseq_length"] = static_cast<int>(r.foundseq.size());
    // Counts the bases of the rear window after the match: a 100-base window with a 24-base match
    // beginning at 70 gives 100 - 24 - 70 = 6.
    summary["barcode_rear_end_index"] = rearWindowLength - static_cast<int>(r.foundseq.size()) - r.begin_index;
}

// Builds the message for a trim longer than the sequence held, naming which store was too short.
std::string TrimError(int trim, const char* held, size_t length) {
    return "Received field trim =" + std::to_string(trim) + ", but " + held + " has length " + std::to_string(length);
}

}  // namespace

// Resets every field, badRead included, so a cleared slot accepts the next read's chunks again.
void BarcodeDetector::ChannelData::Clear() {
    badRead = false;
    frontWindow.clear();
    rearWindow.clear();
    readLength = 0;
    frontResults.clear();
}

// The settings are checked in order, so the first failing check throws before the scorer exists.
BarcodeDetector::BarcodeDetector(Framework::DataBlock& settings) {
    using Framework::extract;
    // Without it, scorer stays null and channelData stays empty, and Invoke forwards every block
    // unchanged.
    if (!settings.HasField("arrangements")) return;
    const auto scores = extract<boost::numeric::ublas::matrix<int>>(settings, "mismatch_scores");
    std::vector<int> gaps;
    // Pushes one gap cost per key of Barcoding::kGapSettings, in that order, which is the order
    // the aligner receives them.
    for (const char* key : Barcoding::kGapSettings) {
        gaps.push_back(extract<int>(settings, key));
        // A cost below 0 rewards gaps: the alignment then prefers the longest
        // barcode, matching or not.
        Common::RequireAtLeast(gaps.back(), 0, std::string("barcode_detector.") + key);
    }
    // This is the alphabet handed to the aligner together with the mismatch matrix from the
    // settings.
    const Barcoding::BarcodeAligner aligner(scores, gaps, "ACGT");
    const float minScore = extract<float>(settings, "min_score");
    Common::RequireNumber(minScore, "barcode_detector.min_score");
    frontWindowSize = extract<int>(settings, "front_window_size");
    rearWindowSize = extract<int>(settings, "rear_window_size");
    const auto arrangements = extract<std::shared_ptr<std::vector<Barcoding::Arrangement>>>(settings, "arrangements");
    const auto barcodes = extract<std::shared_ptr<std::map<std::string, std::string>>>(settings, "barcodes");
    // The scorer keeps its own copies of both tables, so null pointers are refused before they are
    // dereferenced.
    if (!arrangements || !barcodes) throw std::runtime_error("BarcodeDetector: the barcode tables are empty pointers.");
    scorer = std::make_shared<Barcoding::BarcodeScorer>(*arrangements, *barcodes, minScore, frontWindowSize,
                                                        rearWindowSize, aligner);
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    channelData.resize(channels->size());
    // Slot i serves the i-th listed channel; if a channel number is listed twice, the later
    // position wins and the earlier slot is left unused.
    for (size_t i = 0; i < channels->size(); ++i) channelIndex[(*channels)[i]] = static_cast<int>(i);
}

void BarcodeDetector::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.optionalOptions.add_options()  //
        ("barcode_detector.arrangements_files", po::value<std::string>(),
         "Whitespace-separated list of configuration files containing barcode arrangements.")  //
        ("barcode_detector.score_matrix", po::value<std::string>(),
         "File containing mismatch scores for alignment.")                                                           //
        ("barcode_detector.start_gap1", po::value<int>(), "Penalty for aligning strand to a gap before barcode")     //
        ("barcode_detector.end_gap1", po::value<int>(), "Penalty for aligning strand to a gap after barcode")        //
        ("barcode_detector.open_gap1", po::value<int>(), "Penalty for aligning strand to a new gap within barcode")  //
        ("barcode_detector.extend_gap1", po::value<int>(), "Penalty for extending a gap within barcode")             //
        ("barcode_detector.start_gap2", po::value<int>(), "Penalty for aligning barcode to a gap before strand")     //
        ("barcode_detector.end_gap2", po::value<int>(), "Penalty for aligning barcode to a gap after strand")        //
        ("barcode_detector.open_gap2", po::value<int>(), "Penalty for aligning barcode to a new gap within strand")  //
        ("barcode_detector.extend_gap2", po::value<int>(), "Penalty for extending a gap within strand")              //
        ("barcode_detector.min_score", po::value<float>(), "Minimal alignment score to accept a barcode.")           //
        ("barcode_detector.front_window_size", po::value<int>(),
         "Size of window inside which front barcode is searched.")  //
        ("barcode_detector.rear_window_size", po::value<int>(),
         "Size of window inside which rear barcode is searched.")  //
        ("barcode_detector.make_subfolders", po::value<bool>(), "Sort read files according to detected barcode");
    // Minus infinity keeps an arrangement without barcodes (which scores minus
    // infinity) in the list.
    config.thresholdOptions.insert("barcode_detector.min_score");
}

// Exchanges the pending read state of two channels, possibly on two instances: window contents,
// read length and front results trade slots, then the channel keys are swapped, so each channel
// number ends up keyed to the slot now holding its own data. badRead is not exchanged and stays
// with its slot. The reference cast throws std::bad_cast when the other module is not a
// BarcodeDetector.
void BarcodeDetector::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& otherBase) {
    BarcodeDetector& other = dynamic_cast<BarcodeDetector&>(otherBase);
    const auto mine = channelIndex.find(channel);
    const auto theirs = other.channelIndex.find(otherChannel);
    if (mine == channelIndex.end() || theirs == other.channelIndex.end())
        throw std::runtime_error("Channel not recognized by BarcodeDetector instance.");
    const int s = mine->second, t = theirs->second;
    ChannelData& a = channelData[static_cast<size_t>(s)];
    ChannelData& b = other.channelData[static_cast<size_t>(t)];
    // Same instance and same channel means the same slot, so a string is never swapped with
    // itself.
    if (&a != &b) {
        std::swap(a.frontWindow, b.frontWindow);
        std::swap(a.rearWindow, b.rearWindow);
        std::swap(a.readLength, b.readLength);
        std::swap(a.frontResults, b.frontResults);
    }
    // With equal channel numbers the keys already match the slots, so only the data has moved.
    if (channel == otherChannel) return;
    // Erased by key before re-keying: both maps may be this instance's.
    channelIndex.erase(channel);
    other.channelIndex.erase(otherChannel);
    channelIndex[otherChannel] = s;
    other.channelIndex[channel] = t;
}

// The block is copied so the log added below does not change the caller's block.
void BarcodeDetector::Invoke(const std::string&, Framework::DataBlock& incoming) {
    Framework::DataBlock block = incoming;
    const std::string message = Framework::extract<std::string>(block, "message");
    if (scorer)
        AcceptBasecall(block);
    else
        PassOn(message, block);
}

// Forwards under the output named by the block's message; when no link has that name, the block
// goes nowhere.
void BarcodeDetector::PassOn(const std::string& message, Framework::DataBlock& block) {
    if (CheckLink(message)) CallLink(message, block);
}

// Handles one chunk of a read in a fixed order: flags, then the front window, then the rear
// window, then the end-of-read verdict.
void BarcodeDetector::AcceptBasecall(Framework::DataBlock& block) {
    using Framework::extract;
    const std::string message = extract<std::string>(block, "message");
    const int channel = extract<int>(block, "channel");
    const unsigned int flags = extract<unsigned int>(block, "flags");
    const auto slot = channelIndex.find(channel);
    if (slot == channelIndex.end()) throw std::runtime_error("Channel not recognized by BarcodeDetector instance.");
    ChannelData& record = channelData[static_cast<size_t>(slot->second)];
    std::string log;

    // A new read discards anything left from an unfinished previous read on this channel.
    if ((flags & Framework::NEW_READ) != 0) {
        if (!record.frontWindow.empty() || !record.rearWindow.empty())
            log += "received NEW_READ flag while data from previous read is stored. Will discard previous read's data.";
        record.Clear();
    }
    // The mark survives further chunks until a NEW_READ clears it, so the rest of a bad read is
    // forwarded without scoring.
    if ((flags & Framework::BAD_READ) != 0) {
        record.Clear();
        record.badRead = true;
    }
    if ((flags & Framework::NO_DATA) != 0 || record.badRead) {
        // A channel reset empties every slot of this instance, not only this channel's, and is
        // honoured only on a block that is not scored.
        if ((flags & Framework::RESET_CHANNEL) != 0)
            for (ChannelData& r : channelData) r.Clear();
        PassOn(message, block);
        return;
    }

    const auto sequence = extract<std::shared_ptr<std::string>>(block, "sequence");
    const std::string& bases = *sequence;
    // A missing trim means none. Otherwise it is the number of bases, at the end of the data
    // already received, that this chunk takes back.
    const int trim = block.HasField("trim") ? extract<int>(block, "trim") : 0;
    const bool endOfRead = (flags & Framework::END_OF_READ) != 0;
    // The work announced below counts the front window only while it is still open, and the rear
    // window only on the read's last chunk.
    const bool frontOpen = record.frontWindow != kDone;
    // The sizes are at least 0 (the scorer refuses others), and their sum may pass INT_MAX.
    AnnounceStartWorking(block, 0, 0,
                         (frontOpen ? static_cast<unsigned long>(frontWindowSize) : 0UL) +
                             (endOfRead ? static_cast<unsigned long>(rearWindowSize) : 0UL));
    Framework::DataBlock summary;

    if (frontOpen) {
        std::string& front = record.frontWindow;
        // The trim is applied to the stored front first; a trim longer than what is stored there
        // throws.
        if (trim > static_cast<int>(front.size()))
            throw std::runtime_error(TrimError(trim, "currently stored front sequence", front.size()));
        if (trim > 0) front.resize(front.size() - static_cast<size_t>(trim));
        // Only the first frontWindowSize bases are kept. With size 150, 120 stored and trim 20,
        // 100 remain, and an 80-base chunk adds 50, which fills the window and starts the search.
        const size_t keep = std::min(static_cast<size_t>(frontWindowSize), front.size());
        const size_t take = std::min(static_cast<size_t>(frontWindowSize) - keep, bases.size());
        front.resize(keep);
        front.append(bases, 0, take);
        // A short read is searched with whatever front it has once its last chunk arrives.
        if (endOfRead || front.size() >= static_cast<size_t>(frontWindowSize))
            InspectFrontWindow(record, endOfRead, summary, log);
    }

    // A trim may reach back beyond the rear window into bases it no longer
    // holds; only a trim beyond the whole read is an error.
    std::string& rear = record.rearWindow;
    // The trim is applied to the rear separately, after the front, so bases held in both windows
    // are removed from both.
    if (trim > 0) {
        const size_t cut = static_cast<size_t>(trim);
        if (cut > record.readLength)
            throw std::runtime_error(TrimError(trim, "the read received so far", record.readLength));
        record.readLength -= cut;
        rear.resize(rear.size() - std::min(cut, rear.size()));
    }
    record.readLength += bases.size();
    const size_t size = static_cast<size_t>(rearWindowSize);
    // Keeps the last rearWindowSize bases of the read. With size 100, 70 held and 50 new, fresh is
    // 50 and kept is 50, so 20 old bases are dropped from the start before the new 50 are
    // appended.
    const size_t fresh = std::min(size, bases.size());
    const size_t kept = std::min(size - fresh, rear.size());
    rear.erase(0, rear.size() - kept);
    rear.append(bases, bases.size() - fresh, fresh);

    // Scoring the rear also clears the slot, so the next read starts with an open front window.
    if (endOfRead) FinaliseRead(record, summary, log);

    // A summary is sent after the front search of a read that continues and again at its end, each
    // carrying this chunk's log; chunks that run no search send none.
    if (!summary.empty() && CheckLink("summary")) {
        summary["channel"] = channel;
        summary["read_id"] = extract<std::string>(block, "read_id");
        // data_id is copied as stored, whatever its type.
        summary["data_id"] = block.at("data_id");
        summary["log"] = log;
        CallLink("summary", summary);
    }
    if (!log.empty()) {
        // The new log goes after any existing log, on a new line.
        block["log"] = block.HasField("log") ? extract<std::string>(block, "log") + "\n" + log : log;
    }
    PassOn(message, block);
}

// Runs the front search once per read and marks the window done. Front fields go into the summary
// only when the read continues, since FinaliseRead reports the front of the chosen arrangement at
// the end.
void BarcodeDetector::InspectFrontWindow(ChannelData& record, bool endOfRead, Framework::DataBlock& summary,
                                         std::string& log) {
    // The front results are kept for FinaliseRead, which restricts the rear search to arrangements
    // whose front barcode appears among them.
    record.frontResults = scorer->InspectFront(record.frontWindow);
    log += "10 first results of front barcode detection: ";
    if (record.frontResults.empty()) log += "all barcodes below min_score";
    for (size_t i = 0; i < std::min<size_t>(10, record.frontResults.size()); ++i)
        log += "\n" + Barcoding::DebugPrint(record.frontResults[i], 0);
    if (!endOfRead) {
        if (record.frontResults.empty())
            summary["barcode_front_id"] = Barcoding::none;
        else
            AddFront(summary, record.frontResults.front());
    }
    record.frontWindow = kDone;
}

// Scores the rear window against the arrangements the front results allow and reports the best
// one; the slot is cleared at the end whether or not any arrangement matched.
void BarcodeDetector::FinaliseRead(ChannelData& record, Framework::DataBlock& summary, std::string& log) {
    const auto results = scorer->InspectRearAndFinalise(record.rearWindow, record.frontResults);
    if (!log.empty()) log += "\n";
    log += "first 10 results of front & rear barcode detection: ";
    // The results are empty when no arrangement had every barcode it names among the results.
    if (results.empty()) {
        summary["barcode_arrangement"] = Barcoding::none;
        log += "all arrangements below min_score";
    } else {
        // The first entry is the best, or the single "unclassified" copy of the best when every
        // arrangement fell below min_score.
        const Barcoding::ArrangementDetectResult& best = results.front();
        summary["barcode_arrangement"] = best.normalised_id;
        summary["barcode_full_arrangement"] = best.id;
        summary["barcode_kit"] = best.kit;
        summary["barcode_variant"] = best.variant;
        summary["barcode_score"] = best.score;
        // An arrangement without a front barcode carries the empty result, whose id is empty.
        if (best.front.id.empty())
            summary["barcode_front_id"] = Barcoding::none;
        else
            AddFront(summary, best.front);
        // The rear window held here is at most rearWindowSize long, the same window the scorer
        // searched, so its length yields the count of bases after the match.
        if (best.rear.id.empty())
            summary["barcode_rear_id"] = Barcoding::none;
        else
            AddRear(summary, best.rear, static_cast<int>(record.rearWindow.size()));
        for (size_t i = 0; i < std::min<size_t>(10, results.size()); ++i)
            log += "\n" + Barcoding::DebugPrint(results[i]);
    }
    record.Clear();
}

}  // namespace Modules

int _check_unit_barcode_detector() { return 0; }
