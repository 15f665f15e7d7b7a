/*
 * Splits each channel's event stream at a read's hairpin: events before it go out as template,
 * events after it as complement, and the hairpin's own events are not sent. Each channel maps to a
 * slot that holds a buffered event block and a ChannelStatus (median, m.a.d., sampling rate,
 * hairpin flag and log text). AcceptEvents appends each incoming table to the held one, runs the
 * abasic or pseudo detector once per read, flushes what it can and keeps a tail that might still
 * hold a hairpin. At a read's end, the held events are sent, and a summary carrying the slot's log
 * may follow.
 */
#include "strands/hairpin_splitter_module.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/config.h"
#include "common/setting_checks.h"
#include "framework/flags.h"
#include "framework/no_data.h"
#include "strands/abasic_hairpin_detector.h"
#include "strands/median_mad.h"
#include "strands/pseudo_hairpin_detector.h"

namespace Modules {

using Framework::DataBlock;
using Framework::extract;

namespace {

// Registers the module under "hairpin_splitter" with one callable function, two strand outputs, a
// 2D notice output, a summary output and the block fields it reads.
const Framework::ModuleBase::RegisterModule<HairpinSplitter> registration(
    "hairpin_splitter", Framework::ModuleInterface()
                          .Takes({"accept_events"})
                          .SendsStrand("accept_template_events", Framework::TEMPLATE)
                          .SendsStrand("accept_complement_events", Framework::COMPLEMENT)
                          .Sends("notify_2d")
                          .Sends("summary", {"hairpin_splitter_summary"})
                          .Joins()
                          .Makes(Framework::kEventsKind, {"accept_template_events", "accept_complement_events"})
                          .Makes(Framework::kNoticeKind, {"notify_2d"})
                          .Reads({"channel", "flags", "read_id", "data_id", "read_start_time", "sampling_rate",
                                  "events"}));

constexpr float inf = std::numeric_limits<float>::infinity();

// This is the empty held state: an empty table and UNSET flags, which AcceptEvents sees as k = 0.
DataBlock resetBuffer() {
    DataBlock b;
    b["events"] = std::make_shared<HairpinSplitter::Events>();
    b["flags"] = Framework::UNSET;
    return b;
}

// A time x rate product as a least duration in samples: not a number and
// negative values give 0, values beyond the range saturate.
uint64_t leastSamples(float product) {
    // The negated test catches not-a-number, zero and negatives at once. For example, 0.002 s
    // times 4000 samples per second gives 8.
    if (!(product > 0.0f)) return 0;
    // The constant is two to the 64th, the first float the cast cannot hold.
    if (product >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(product);
}

// A time x rate product as the largest distance in samples, a 32-bit count:
// any negative value stays negative (no bound), not a number gives 0, values
// beyond the range saturate.
int32_t distanceSamples(float product) {
    if (std::isnan(product)) return 0;
    if (product < 0.0f) {
        if (product <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
        // A small negative such as -0.4 would truncate to 0, which is a bound of zero samples.
        // Taking the minimum with -1 keeps it at -1, which means no bound.
        return std::min(static_cast<int32_t>(product), -1);
    }
    if (product >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(product);
}

// "min_duration" as the option declares it (int, not negative) or as an
// unsigned 64-bit count put into the settings by a caller.
uint64_t readMinDuration(const DataBlock& settings) {
    const auto it = settings.find("min_duration");
    // Values of any other type fall through to the unsigned 64-bit read below.
    if (it != settings.end() && it->second.type() == typeid(int)) {
        const int value = boost::any_cast<int>(it->second);
        if (value < 0)
            throw std::runtime_error("Invalid setting hairpin_splitter.min_duration = " + std::to_string(value) +
                                     ": must not be negative.");
        return static_cast<uint64_t>(value);
    }
    return extract<uint64_t>(settings, "min_duration");
}

template <typename T>
void appendColumn(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

template <typename T>
std::vector<T> lastEntries(const std::vector<T>& from, size_t count) {
    // Requires count <= from.size(); MakeNewBuffer calls this only with count below the size.
    return std::vector<T>(from.end() - static_cast<long>(count), from.end());
}

uint64_t samplesCovered(const HairpinSplitter::Events& e, size_t first, size_t last) {
    // Both indices are inclusive. Starts 100 and 110 with a last length of 5 cover 115 - 100 = 15
    // samples.
    return e.start[last] + e.length[last] - e.start[first];
}

}  // namespace

// --- channel status ---------------------------------------------------------

HairpinSplitter::ChannelStatus::ChannelStatus() : median(inf), mad(inf) {}

// The ostringstream member cannot be copied, so a copy is built empty and then given the other's
// fields and log text through the assignment below.
HairpinSplitter::ChannelStatus::ChannelStatus(const ChannelStatus& other) : ChannelStatus() { *this = other; }

HairpinSplitter::ChannelStatus& HairpinSplitter::ChannelStatus::operator=(const ChannelStatus& other) {
    if (this == &other) return *this;
    hairpinFound = other.hairpinFound;
    median = other.median;
    mad = other.mad;
    samplingRate = other.samplingRate;
    const std::string text = other.log.str();
    // str("") empties the stream and clear() resets its state bits before the copied text is
    // written.
    log.str("");
    log.clear();
    log << text;
    return *this;
}

// Returns the collected log text and empties the stream, so each summary carries only what
// happened since the previous one.
std::string HairpinSplitter::ChannelStatus::TakeLog() {
    std::string text = log.str();
    log.str("");
    log.clear();
    return text;
}

// --- construction and lifecycle ---------------------------------------------

HairpinSplitter::HairpinSplitter(DataBlock& settings) : initData(settings) {
    minSendEvents = extract<int>(settings, "min_send_events");
    minProcEvents = extract<int>(settings, "min_proc_events");
    Common::RequireCount(minSendEvents, "hairpin_splitter.min_send_events");
    Common::RequireCount(minProcEvents, "hairpin_splitter.min_proc_events");
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    // A null channel list yields no slots, so every block is then refused as coming from an
    // unknown channel.
    const size_t slots = channels ? channels->size() : 0;
    channelStatus.resize(slots);
    eventBuffer.resize(slots);
    // Slots follow the order of the channel list; a repeated channel keeps the later slot.
    for (size_t i = 0; i < slots; ++i) channelMap[(*channels)[i]] = static_cast<int>(i);
    // ResetChannels walks the status vector, so it has to run after both vectors are resized.
    ResetChannels();

    // Without a "mode" setting, the abasic mode is used.
    const std::string modeText = initData.HasField("mode") ? extract<std::string>(initData, "mode") : "abasic";
    Common::RequireOneOf(modeText, {"abasic", "pseudo"}, "hairpin_splitter.mode");
    if (modeText == "abasic") {
        mode = 0;
        computeThresholdsFromData = extract<bool>(initData, "computeThresholdsFromData", true);
        computeDurationsFromData = extract<bool>(initData, "computeDurationsFromData", true);
        // Every search reads these keys again: each one it will read is
        // required here, so that a missing one fails construction instead of
        // every read, and a value that is not a finite number would make
        // every threshold or duration meaningless without an error.
        std::vector<const char*> numbers;
        if (computeThresholdsFromData)
            numbers = {"peak_threshold_factor", "polyt_threshold_factor"};
        else
            numbers = {"peak_threshold", "polyt_threshold"};
        if (computeDurationsFromData) {
            for (const char* key : {"min_peak_dur_time", "min_polyt_dur_time", "max_polyt_search_distance_time"})
                numbers.push_back(key);
        } else {
            // These reads are made only so that a missing key fails here; the values are read
            // again on each search.
            extract<unsigned long>(initData, "min_peak_dur_sample_cnt");
            extract<unsigned long>(initData, "min_polyt_dur_sample_cnt");
            extract<int>(initData, "max_polyt_search_distance_sample_cnt");
        }
        for (const char* key : numbers)
            Common::RequireFinite(extract<float>(initData, key), std::string("hairpin_splitter.") + key);
        // Durations and a peak that lies above the read's median: none of
        // them can be negative. The poly-T threshold may lie on either side
        // of the median, and a negative search distance sets no bound on it.
        for (const char* key : {"peak_threshold_factor", "min_peak_dur_time", "min_polyt_dur_time"})
            if (initData.HasField(key))
                Common::RequireNotNegative(extract<float>(initData, key), std::string("hairpin_splitter.") + key);
    } else {
        // Pseudo mode computes neither thresholds nor durations, so FillMedianMad skips the
        // statistics and sets them to inf.
        mode = 1;
        dropLevel = extract<float>(initData, "drop_level");
        Common::RequireFinite(dropLevel, "hairpin_splitter.drop_level");
        minDuration = readMinDuration(initData);
        computeThresholdsFromData = false;
        computeDurationsFromData = false;
    }
}

void HairpinSplitter::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    // Every option is declared optional here; the constructor demands the keys that the chosen
    // mode reads.
    config.optionalOptions.add_options()  //
        ("hairpin_splitter.mode", po::value<std::string>(),
         "Specifies the type of hairpin splitting to perform (abasic or pseudo).")  //
        ("hairpin_splitter.drop_level", po::value<float>(), "The drop level to use for pseudo hairpin splitting.")  //
        ("hairpin_splitter.min_duration", po::value<int>(), "This minimum duration of the dropped level (in samples).")  //
        ("hairpin_splitter.min_send_events", po::value<int>(),
         "This module will try not to send less than min_send_events to next module.")  //
        ("hairpin_splitter.min_proc_events", po::value<int>(),
         "This module will only search for a hairmin if it receives more than min_proc_events.")  //
        ("hairpin_splitter.peak_threshold_factor", po::value<float>(),
         "Factor for computation of minimum signal value for a peak.")  //
        ("hairpin_splitter.polyt_threshold_factor", po::value<float>(),
         "Factor for computation of maximum signal value for a poly T sequence.")  //
        ("hairpin_splitter.min_peak_dur_time", po::value<float>(), "Minimum time  between peak begin and end.")  //
        ("hairpin_splitter.max_afterpeak_time", po::value<float>(), "Maximal time  between peak and poly T sequence.")  //
        ("hairpin_splitter.min_polyt_dur_time", po::value<float>(),
         "Minimal time  between poly T sequence begin and end.")  //
        ("hairpin_splitter.max_polyt_search_distance_time", po::value<float>(),
         "Maximal time between 1st (or 2nd) peak end and 2nd (or 3rd) peak begin.");
    config.maximumOptions.insert("hairpin_splitter.max_afterpeak_time");
}

void HairpinSplitter::Invoke(const std::string& function, DataBlock& block) {
    // accept_events is the only function this module accepts; any other name throws.
    if (function == "accept_events")
        AcceptEvents(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

// Each slot returns to a fresh status (median and m.a.d. at inf, no hairpin, empty log) and an
// empty held block.
void HairpinSplitter::ResetChannels() {
    for (size_t i = 0; i < channelStatus.size(); ++i) {
        channelStatus[i] = ChannelStatus();
        eventBuffer[i] = resetBuffer();
    }
}

void HairpinSplitter::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    // A reference dynamic_cast throws std::bad_cast when other is not a HairpinSplitter.
    auto& that = dynamic_cast<HairpinSplitter&>(other);
    const auto mine = channelMap.find(channel), theirs = that.channelMap.find(otherChannel);
    if (mine == channelMap.end() || theirs == that.channelMap.end())
        throw std::runtime_error("Channel not recognized by HairpinSplitter instance.");
    const int i = mine->second, j = theirs->second;
    std::swap(eventBuffer[static_cast<size_t>(i)], that.eventBuffer[static_cast<size_t>(j)]);
    // The status goes through a temporary by copy assignment, which carries the log text across.
    ChannelStatus temporary;
    temporary = channelStatus[static_cast<size_t>(i)];
    channelStatus[static_cast<size_t>(i)] = that.channelStatus[static_cast<size_t>(j)];
    that.channelStatus[static_cast<size_t>(j)] = temporary;
    // Both keys go before either is entered again: the two maps may be one.
    channelMap.erase(channel);
    that.channelMap.erase(otherChannel);
    // After the swap, slot i holds the data of otherChannel and slot j holds that of channel.
    channelMap[otherChannel] = i;
    that.channelMap[channel] = j;
}

// --- read flow --------------------------------------------------------------

void HairpinSplitter::AcceptEvents(DataBlock& block) {
    using namespace Framework;
    // Both links are checked before any slot is touched, so a missing link changes no state.
    if (!CheckLink("accept_template_events"))
        throw std::runtime_error("HairpinSplitter has no registered 'accept_template_events' link.");
    if (!CheckLink("accept_complement_events"))
        throw std::runtime_error("HairpinSplitter has no registered 'accept_complement_events' link.");
    const int channel = extract<int>(block, "channel");
    const auto found_slot = channelMap.find(channel);
    if (found_slot == channelMap.end()) throw std::runtime_error("Channel not recognized by HairpinSplitter instance.");
    const int slot = found_slot->second;
    const size_t s = static_cast<size_t>(slot);
    const unsigned int flags = extract<unsigned int>(block, "flags");

    // A NO_DATA block ends or resets held reads through the callbacks, is passed on unchanged to
    // both strand outputs, and is never buffered.
    if ((flags & NO_DATA) != 0) {
        HandleNoData(
            flags, channel, channelMap, [&] { ResetChannels(); },
            [&](int heldChannel, int heldSlot) { EndHeldRead(heldSlot, heldChannel, flags, block); });
        CallLink("accept_template_events", block);
        CallLink("accept_complement_events", block);
        return;
    }

    // The end of a previous read whose events are still held.
    const FlushResult oldFlush =
        (flags & (NEW_READ | END_OF_STREAM)) != 0 ? EndHeldRead(slot, channel, flags, block) : FlushResult{0, 0};

    // When a new read begins, the flush above has already replaced this table with an empty one.
    const EventsPtr buffered = extract<EventsPtr>(eventBuffer[s], "events");
    const EventsPtr incoming = extract<EventsPtr>(block, "events");
    // A block whose "events" field holds a null pointer is refused here.
    if (!incoming) throw std::runtime_error("HairpinSplitter: the block's field 'events' holds no event table.");
    const int k = static_cast<int>(buffered->size());
    const int m = static_cast<int>(incoming->size());
    AnnounceStartWorking(block, 0, static_cast<unsigned long>(m), 0);

    std::ostringstream& log = channelStatus[s].log;
    if (m == 0)
        log << "HairpinSplitter: Accepted data block on channel " << channel << " without events";
    else
        log << "HairpinSplitter: read ID = " << extract<std::string>(block, "read_id") << ": Accepted " << m
            << " event(s) on channel " << channel << ", starting at sample " << incoming->start[0];
    log << "flags = " << printFlags(flags);
    log << "currently having " << k << " event(s) buffered";

    // The statistics come from this block's events alone, before they are joined to anything held.
    if ((flags & NEW_READ) != 0) FillMedianMad(slot, block);

    EventsPtr combined = incoming;
    // Appends to the held table in place, so the held block's own table grows as well.
    if (k > 0) {
        appendColumn(buffered->mean, incoming->mean);
        appendColumn(buffered->stdv, incoming->stdv);
        appendColumn(buffered->start, incoming->start);
        appendColumn(buffered->length, incoming->length);
        combined = buffered;
    }
    const int n = static_cast<int>(combined->size());
    // bufferedFlags describes where the combined data begins; lastFlags describes where it ends,
    // so it falls back to the held flags when the block brings no events.
    const unsigned int bufferedFlags = k > 0 ? extract<unsigned int>(eventBuffer[s], "flags") : flags;
    const unsigned int lastFlags = m > 0 ? flags : bufferedFlags;

    int flushCount = n, keepCount = 0;
    bool found = false;
    ChannelStatus& status = channelStatus[s];
    // Detection runs once per read: after a hairpin is found, every later event is simply flushed.
    if (n >= minProcEvents && status.hairpinFound == 0) {
        const double frontFraction = (bufferedFlags & NEW_READ) != 0 ? 0.1 : 0.0;
        const double endFraction = (lastFlags & END_OF_READ) != 0 ? 0.9 : 1.0;
        const int from = static_cast<int>(frontFraction * n);
        // For example, with n = 200 at the start and end of a read, from = 20 and to = 180. The
        // first and last tenth are skipped.
        const int to = static_cast<int>(n * endFraction);
        if (from + (n - to) != 0)
            status.log << "Omitting " << from << " events at front and " << (n - to)
                       << " at end of chunk for hairpin detection";
        const std::pair<int, int> split = mode == 0 ? DetectAbasicHairpin(slot, *combined, from, to)
                                                    : DetectPseudoHairpin(slot, *combined, from, to);
        // A hairpin counts as found only when events remain after it.
        found = split.second > 0;
        if (found) {
            // The hairpin's own events, between flushCount and n - keepCount, are neither sent nor
            // kept.
            flushCount = split.first;
            keepCount = split.second;
            status.log << "found hairpin, cutting " << n << " events into " << split.first << " before and "
                       << split.second << " after the hairpin";
            // n - split.second is the first event after the hairpin, so this logs where that event
            // starts.
            status.log << "hairpin starts at sample " << combined->start[static_cast<size_t>(split.first)]
                       << " and ends at sample " << combined->start[static_cast<size_t>(n - split.second)];
        } else {
            // Without a hairpin, a candidate's events from split.first on are kept for the next
            // block. With no candidate, split.first is n and everything goes.
            flushCount = (flags & END_OF_READ) != 0 ? n : split.first;
            keepCount = n - flushCount;
            if (keepCount == 0)
                status.log << "no hairpin found, can flush everything (" << flushCount << " event(s))";
            else
                status.log << "no hairpin found, but last " << keepCount << " event(s) could be an incomplete hairpin";
        }
    }

    // Small sends are held back until the read ends or the hairpin shows.
    if (flushCount < minSendEvents && !found && (flags & END_OF_READ) == 0) {
        flushCount = 0;
        keepCount = n;
    }

    // These are the samples the kept tail spans, reported as the buffered duration.
    const uint64_t keptSamples =
        keepCount == 0 ? 0 : samplesCovered(*combined, static_cast<size_t>(n - keepCount), static_cast<size_t>(n - 1));

    // Held data goes out under the held block's fields (read id, start time); otherwise the
    // incoming block's fields are used.
    DataBlock flushed = k > 0 ? eventBuffer[s] : block;
    // This must come before the flush, because FlushEventData truncates the shared table to
    // flushCount. The tail has to be copied first.
    DataBlock newBuffer = MakeNewBuffer(slot, block, combined, keepCount);
    newBuffer["flags"] = MakeBufferFlags(bufferedFlags, lastFlags, keepCount, flushCount, found);
    flushed["flags"] = MakeFlushFlags(bufferedFlags, lastFlags, keepCount, flushCount, found);
    const FlushResult mainFlush = FlushEventData(slot, flushed, combined, flushCount, found, false);
    eventBuffer[s] = newBuffer;
    // This is set only after the main flush, so the events before the hairpin still leave as
    // template.
    if (found) channelStatus[s].hairpinFound = 1;

    // When the read ends, the tail just kept is sent at once, with END_OF_READ set.
    const FlushResult endFlush = (flags & END_OF_READ) != 0 ? AssertBufferIsFlushedAtEndOfRead(slot) : FlushResult{0, 0};

    if (CheckLink("summary")) {
        const bool hf = channelStatus[s].hairpinFound != 0;
        const int sentEvents = oldFlush.first + mainFlush.first;
        const unsigned long sentSamples = oldFlush.second + mainFlush.second;
        DataBlock summary;
        summary["channel"] = channel;
        summary["read_id"] = extract<std::string>(flushed, "read_id");
        summary["data_id"] = block.at("data_id");
        summary["flags"] = flags;
        summary["read_start_time"] = extract<unsigned long>(flushed, "read_start_time");
        summary["events_received"] = m;
        summary["old_buffered_events"] = k;
        summary["events_flushed"] = sentEvents + endFlush.first;
        summary["duration_flushed"] = static_cast<unsigned long>(sentSamples + endFlush.second);
        summary["hairpin_found"] = found;
        // If no hairpin has been found for this read, everything counts as before it. If it was
        // found in this call, this call's flush counts as before and the end flush as after. If it
        // was found earlier, everything counts as after.
        if (!hf) {
            summary["events_flushed_before_hairpin"] = sentEvents + endFlush.first;
            summary["duration_flushed_before_hairpin"] = static_cast<unsigned long>(sentSamples + endFlush.second);
            summary["events_flushed_after_hairpin"] = 0;
            summary["duration_flushed_after_hairpin"] = 0UL;
        } else {
            summary["events_flushed_before_hairpin"] = found ? sentEvents : 0;
            summary["duration_flushed_before_hairpin"] = found ? sentSamples : 0UL;
            summary["events_flushed_after_hairpin"] = endFlush.first + (found ? 0 : sentEvents);
            summary["duration_flushed_after_hairpin"] =
                static_cast<unsigned long>(endFlush.second + (found ? 0UL : sentSamples));
        }
        // This is 0 when the end flush has sent the whole kept tail.
        summary["events_buffered"] = keepCount - endFlush.first;
        summary["duration_buffered"] = static_cast<unsigned long>(keptSamples - endFlush.second);
        summary["log"] = channelStatus[s].TakeLog();
        CallLink("summary", summary);
    } else {
        // Nobody reads the log without a summary output; keep it from growing.
        channelStatus[s].TakeLog();
    }
}

// Sends whatever a slot still holds for a read that ends without new events, and reports it in a
// summary of its own.
HairpinSplitter::FlushResult HairpinSplitter::EndHeldRead(int slot, int channel, unsigned int flags,
                                                          const DataBlock& block) {
    const size_t s = static_cast<size_t>(slot);
    const FlushResult oldFlush = AssertBufferIsFlushedAtEndOfRead(slot);
    // With nothing sent, no summary is made and the log stays for the next one.
    if (oldFlush.first == 0) return oldFlush;
    if (!CheckLink("summary")) {
        channelStatus[s].TakeLog();
        return oldFlush;
    }
    const DataBlock& buffered = eventBuffer[s];
    const bool hf = channelStatus[s].hairpinFound != 0;
    DataBlock summary;
    summary["channel"] = channel;
    summary["read_id"] = extract<std::string>(buffered, "read_id");
    // The end-of-stream record carries no data id; the held read's own serves then.
    const bool ownId = (flags & Framework::NO_DATA) != 0 && !block.HasField("data_id");
    summary["data_id"] = ownId ? buffered.at("data_id") : block.at("data_id");
    summary["flags"] = flags;
    summary["read_start_time"] = extract<unsigned long>(buffered, "read_start_time");
    summary["events_received"] = 0;
    summary["old_buffered_events"] = oldFlush.first;
    summary["events_flushed"] = oldFlush.first;
    summary["duration_flushed"] = static_cast<unsigned long>(oldFlush.second);
    summary["hairpin_found"] = false;
    // Held events of a read whose hairpin was already found are complement, so they count as after
    // it.
    summary["events_flushed_before_hairpin"] = hf ? 0 : oldFlush.first;
    summary["duration_flushed_before_hairpin"] = hf ? 0 : static_cast<int>(oldFlush.second);
    summary["events_flushed_after_hairpin"] = hf ? oldFlush.first : 0;
    summary["duration_flushed_after_hairpin"] = hf ? static_cast<int>(oldFlush.second) : 0;
    summary["events_buffered"] = 0;
    summary["duration_buffered"] = 0UL;
    summary["log"] = channelStatus[s].TakeLog();
    CallLink("summary", summary);
    return oldFlush;
}

HairpinSplitter::FlushResult HairpinSplitter::FlushEventData(int slot, DataBlock& block, EventsPtr events, int count,
                                                             bool found, bool endOfRead) {
    using namespace Framework;
    // Nothing is sent without events, unless a hairpin was found.
    if (count == 0 && !found) return {0, 0};
    const size_t s = static_cast<size_t>(slot);
    // The 2D notice goes out even when no events precede the hairpin.
    if (found && CheckLink("notify_2d")) {
        DataBlock notice;
        notice["channel"] = block.at("channel");
        notice["read_id"] = block.at("read_id");
        notice["data_id"] = block.at("data_id");
        CallLink("notify_2d", notice);
    }
    // The copy carries the changed flags and fields; the caller's block keeps its own.
    DataBlock copy = block;
    if (endOfRead) copy["flags"] = extract<unsigned int>(block, "flags") | END_OF_READ;
    // Truncates the table that the caller passed in, which may be the table in the incoming block
    // or the held one.
    events->resize(static_cast<size_t>(count));
    // The output depends on the slot's state at call time. AcceptEvents sets hairpinFound only
    // after its main flush.
    const bool complement = channelStatus[s].hairpinFound != 0;
    copy["events"] = events;
    copy["strand_section"] = complement ? COMPLEMENT : TEMPLATE;
    const uint64_t covered = count > 0 ? samplesCovered(*events, 0, static_cast<size_t>(count - 1)) : 0;
    const char* output = complement ? "accept_complement_events" : "accept_template_events";
    channelStatus[s].log << "flushing " << count << " events via " << output;
    CallLink(output, copy);
    return {count, covered};
}

// Sends every held event with END_OF_READ set. An empty table sends nothing, because
// FlushEventData returns early.
HairpinSplitter::FlushResult HairpinSplitter::AssertBufferIsFlushedAtEndOfRead(int slot) {
    DataBlock& buffered = eventBuffer[static_cast<size_t>(slot)];
    const EventsPtr events = extract<EventsPtr>(buffered, "events");
    const int size = static_cast<int>(events->size());
    const FlushResult result = FlushEventData(slot, buffered, events, size, false, true);
    // The sent table belongs to its receivers now.
    if (size != 0) eventBuffer[static_cast<size_t>(slot)]["events"] = std::make_shared<Events>();
    return result;
}

// Builds the next held block from the incoming block's fields plus the last keep events.
DataBlock HairpinSplitter::MakeNewBuffer(int slot, const DataBlock& block, EventsPtr events, int keep) {
    DataBlock result = block;
    EventsPtr kept;
    const size_t size = events->size();
    if (keep <= 0) {
        kept = std::make_shared<Events>();
    } else if (static_cast<size_t>(keep) < size) {
        kept = std::make_shared<Events>();
        const size_t count = static_cast<size_t>(keep);
        kept->mean = lastEntries(events->mean, count);
        kept->stdv = lastEntries(events->stdv, count);
        kept->start = lastEntries(events->start, count);
        kept->length = lastEntries(events->length, count);
    } else {
        // The whole table is shared only when keep covers all of it. flushCount is then 0 and
        // nothing is found, so FlushEventData returns before truncating.
        kept = events;
    }
    result["events"] = kept;
    channelStatus[static_cast<size_t>(slot)].log << "buffering " << kept->size() << " event(s) for next call";
    return result;
}

// The flushed part begins the read only if the held data did. It ends a strand when the hairpin
// was found or when the read ends with nothing kept. It is NO_DATA when nothing is sent.
unsigned int HairpinSplitter::MakeFlushFlags(unsigned int bufferedFlags, unsigned int lastFlags, int keep, int flush,
                                             bool found) {
    using namespace Framework;
    unsigned int out = UNSET;
    if ((bufferedFlags & NEW_READ) != 0) out |= NEW_READ;
    if (found || ((lastFlags & END_OF_READ) != 0 && keep == 0)) out |= END_OF_READ;
    if (flush == 0) out |= NO_DATA;
    return out;
}

unsigned int HairpinSplitter::MakeBufferFlags(unsigned int bufferedFlags, unsigned int lastFlags, int keep, int flush,
                                              bool found) {
    using namespace Framework;
    unsigned int out = UNSET;
    // The kept part starts a strand after a hairpin, or it still carries the read's start when
    // nothing of that start was flushed.
    if (found || ((bufferedFlags & NEW_READ) != 0 && flush == 0)) out |= NEW_READ;
    if ((lastFlags & END_OF_READ) != 0) out |= END_OF_READ;
    if (keep == 0) out |= NO_DATA;
    return out;
}

// --- statistics and detector set-up ------------------------------------------

void HairpinSplitter::FillMedianMad(int slot, DataBlock& block) {
    // Runs on each NEW_READ: it stores the sampling rate, sets the threshold statistics and clears
    // the hairpin flag for the new read.
    ChannelStatus& status = channelStatus[static_cast<size_t>(slot)];
    status.samplingRate = extract<float>(block, "sampling_rate");
    const EventsPtr events = extract<EventsPtr>(block, "events");
    const size_t n = events->size();
    if (!computeThresholdsFromData) {
        status.median = status.mad = inf;
        status.log << "Flag was set not to determine median and m.a.d. from data";
    } else {
        const float nf = static_cast<float>(n);
        // For 100 events, lo = 10 and hi = 40. For 2 events, both are 0, which the test below
        // refuses.
        const size_t lo = static_cast<size_t>(0.1f * nf), hi = static_cast<size_t>(0.4f * nf);
        // One or two events leave the window empty: too few, whatever the setting.
        if (static_cast<long>(n) < minProcEvents || hi <= lo) {
            status.median = status.mad = inf;
            status.log << "Not determining median and m.a.d. from data"
                       << " because too few events were received (received: " << n
                       << ", minProcEvents: " << minProcEvents << ")";
        } else {
            const std::pair<float, float> stats = Common::median_mad(events->mean.data(), lo, hi, scratch);
            status.median = stats.first;
            status.mad = stats.second;
            status.log << "in 10%..40% of event means, "
                       << "median = " << status.median << ", and m.a.d. = " << status.mad;
        }
    }
    status.hairpinFound = 0;
}

namespace {
// Turns a detector result into (events to flush, events to keep). With n = 100, start 30 and 20
// hairpin events, it gives (30, 50). With no candidate, it gives (n, 0).
template <typename Results>
std::pair<int, int> splitFrom(const Results& r, int n) {
    const int first = r.startIndex < 0 ? n : r.startIndex;
    const int second = r.hairpinFound ? n - r.startIndex - r.durEvts : 0;
    return {first, second};
}
}  // namespace

std::pair<int, int> HairpinSplitter::DetectAbasicHairpin(int slot, const Events& events, int from, int to) {
    ChannelStatus& status = channelStatus[static_cast<size_t>(slot)];
    Common::AbasicHairpinDetector::Parameters p{};
    if (computeThresholdsFromData) {
        // The settings are read again on every search; the constructor has already required that
        // these keys exist.
        const float pf = extract<float>(initData, "peak_threshold_factor");
        const float tf = extract<float>(initData, "polyt_threshold_factor");
        // Product and sum rounded separately, not fused.
        const float peakSpread = pf * status.mad, polytSpread = tf * status.mad;
        // Each threshold lies factor times the m.a.d. away from the read's median.
        p.peak_threshold = peakSpread + status.median;
        p.polyt_threshold = polytSpread + status.median;
    } else {
        p.peak_threshold = extract<float>(initData, "peak_threshold");
        p.polyt_threshold = extract<float>(initData, "polyt_threshold");
    }
    status.log << "peak threshold   = " << p.peak_threshold;
    status.log << "poly T threshold = " << p.polyt_threshold;
    if (computeDurationsFromData) {
        const float r = status.samplingRate;
        const float peakTime = extract<float>(initData, "min_peak_dur_time");
        const float polytTime = extract<float>(initData, "min_polyt_dur_time");
        const float distanceTime = extract<float>(initData, "max_polyt_search_distance_time");
        // Durations in seconds times the sampling rate become sample counts, clamped by the
        // helpers above.
        p.min_peak_dur_sample_cnt = leastSamples(peakTime * r);
        p.min_polyt_dur_sample_cnt = leastSamples(polytTime * r);
        p.max_polyt_search_distance_sample_cnt = distanceSamples(distanceTime * r);
    } else {
        p.min_peak_dur_sample_cnt = extract<unsigned long>(initData, "min_peak_dur_sample_cnt");
        p.min_polyt_dur_sample_cnt = extract<unsigned long>(initData, "min_polyt_dur_sample_cnt");
        p.max_polyt_search_distance_sample_cnt = extract<int>(initData, "max_polyt_search_distance_sample_cnt");
    }
    status.log << "min peak duration          = " << p.min_peak_dur_sample_cnt << " samples";
    status.log << "min poly T duration        = " << p.min_polyt_dur_sample_cnt << " samples";
    // The cast shows a negative distance as the huge unsigned value the detector actually compares
    // with.
    status.log << "max distance between peaks = " << static_cast<uint64_t>(p.max_polyt_search_distance_sample_cnt)
               << " samples";
    const Common::AbasicHairpinDetector detector(p, events.mean, events.length);
    return splitFrom(detector.DetectFirstHairpin(from, to), static_cast<int>(events.size()));
}

// The slot is not used; the pseudo detector needs only the drop level and the least duration.
std::pair<int, int> HairpinSplitter::DetectPseudoHairpin(int, const Events& events, int from, int to) {
    const Common::PseudoHairpinDetector detector({dropLevel, minDuration}, events.mean, events.length);
    return splitFrom(detector.DetectFirstHairpin(from, to), static_cast<int>(events.size()));
}

}  // namespace Modules

// Always returns 0.
int _check_unit_hairpin_splitter() { return 0; }
