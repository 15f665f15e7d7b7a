/*
 * Turns each raw chunk of a channel into event rows with the multi t-test detector and moves their
 * starts into read coordinates. It then either holds the rows in that channel's ChannelData or
 * sends the held rows plus the new ones as one block on "accept_events". A channel's record is
 * found through channel_map, which maps a channel number to its slot in channel_data;
 * SwapChannelData moves records and map entries between instances. A NEW_READ chunk first flushes
 * whatever the channel still holds as the end of the earlier read, and only a read's first block
 * is trimmed by trim_front. Each chunk also sends a summary when that link exists.
 */
#include "segmentation/event_detector_module.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "common/config.h"
#include "common/setting_checks.h"
#include "common/text_utils.h"
#include "framework/flags.h"
#include "framework/no_data.h"

namespace Modules {

namespace {

// Declares the module's interface: the function Invoke accepts, the links it calls and the block
// fields AcceptRawRead extracts.
const Framework::ModuleBase::RegisterModule<EventDetector> registration(
    "event_detector", Framework::ModuleInterface()
                        .Takes({"accept_raw_read"})
                        .Sends("accept_events")
                        .Sends("summary", {"event_detector_summary"})
                        .Joins()
                        .Makes(Framework::kEventsKind)
                        .Reads({"channel", "flags", "read_id", "data_id", "read_start_time", "chunk_start_time",
                                "sampling_rate", "raw"}));

template <typename T>
void append_rows(std::vector<T>& to, const std::vector<T>& from, size_t first) {
    // Copies rows first .. end of one column; first must not exceed from.size(), which
    // FlushEventData keeps by clamping its trim counts.
    to.insert(to.end(), from.begin() + static_cast<long>(first), from.end());
}

}  // namespace

EventDetector::EventDetector(Framework::DataBlock& settings) {
    using Framework::extract;
    trim_front = extract<int>(settings, "trim_front");
    window1 = extract<int>(settings, "window1");
    window2 = extract<int>(settings, "window2");
    min_events = extract<int>(settings, "min_events");
    threshold1 = extract<float>(settings, "threshold1");
    threshold2 = extract<float>(settings, "threshold2");
    peak_height = extract<float>(settings, "peak_height");
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    Common::RequireFinite(threshold1, "event_detector.threshold1");
    Common::RequireFinite(threshold2, "event_detector.threshold2");
    Common::RequireFinite(peak_height, "event_detector.peak_height");
    // The thresholds and the peak height are compared with t-statistics,
    // which are never negative.
    Common::RequireNotNegative(threshold1, "event_detector.threshold1");
    Common::RequireNotNegative(threshold2, "event_detector.threshold2");
    Common::RequireNotNegative(peak_height, "event_detector.peak_height");
    // Windows and counts outside these ranges would make the detector read or write
    // outside its buffers.
    Common::RequireAtLeast(trim_front, 0, "event_detector.trim_front");
    Common::RequireAtLeast(window1, 1, "event_detector.window1");
    Common::RequireAtLeast(window2, 1, "event_detector.window2");
    channel_data.resize(channels->size());
    // Each listed channel gets the record at its list index, starting empty; a channel listed
    // twice maps to its later index and leaves the earlier record unused.
    for (size_t i = 0; i < channels->size(); ++i) channel_map[(*channels)[i]] = static_cast<int>(i);
}

void EventDetector::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.requiredOptions.add_options()                                                               //
        ("event_detector.window1", po::value<int>(), "Short window for event detection (in samples).")   //
        ("event_detector.window2", po::value<int>(), "Long window for event detection (in samples).")    //
        ("event_detector.threshold1", po::value<float>(), "Short threshold for event detection.")        //
        ("event_detector.threshold2", po::value<float>(), "Long threshold for event detection.")         //
        ("event_detector.peak_height", po::value<float>(), "Peak return height for event detection.")    //
        ("event_detector.min_events", po::value<int>(), "Minimum number of events to emit unless the read ends.")  //
        ("event_detector.trim_front", po::value<int>(), "Events to trim from start of read.");
}

// Only "accept_raw_read" is dispatched; any other name throws without touching channel state.
void EventDetector::Invoke(const std::string& function, Framework::DataBlock& block) {
    if (function == "accept_raw_read")
        AcceptRawRead(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

void EventDetector::AcceptRawRead(Framework::DataBlock& block) {
    using Framework::extract;
    // Checked before any record changes, so a module without its downstream link fails on the
    // first chunk rather than buffering events it could never send.
    if (!CheckLink("accept_events")) throw std::runtime_error("EventDetector has no registered 'accept_events' link.");
    const int channel = extract<int>(block, "channel");
    const auto slot = channel_map.find(channel);
    if (slot == channel_map.end()) throw std::runtime_error("Channel not recognized by EventDetector instance.");
    const unsigned int flags = extract<unsigned int>(block, "flags");
    const bool new_read = (flags & Framework::NEW_READ) != 0, end_of_read = (flags & Framework::END_OF_READ) != 0;

    // A NO_DATA block carries no samples. HandleNoData decides from the flags whether to empty
    // every record or to end a channel's held read through EndHeldRead, and the block itself is
    // then passed on unchanged.
    if ((flags & Framework::NO_DATA) != 0) {
        Framework::HandleNoData(
            flags, channel, channel_map, [&] { for (auto& r : channel_data) r = ChannelData(0.0f); },
            [&](int held_channel, int) { EndHeldRead(held_channel, block); });
        CallLink("accept_events", block);
        return;
    }

    const std::string data_id = extract<std::string>(block, "data_id");
    ChannelData* record = &channel_data[slot->second];
    // A new read while events are held: those end the previous read.
    if (record->Holds() && new_read) {
        // The flush runs before the record takes the new chunk's fields, so the sent block still
        // names the earlier read, its start time and its sampling rate, but carries the new
        // chunk's data_id; it is trimmed only if that read's first block was still held.
        FlushEventData(channel, Common::EventData<Deep>(), data_id, record->pending_new_read, true);
        record = &channel_data[slot->second];
        *record = ChannelData(0.0f);
    }
    const std::string read_id = extract<std::string>(block, "read_id");
    // Only held rows count here, not a pending first block that brought no events, so the id and
    // start-time checks below apply once rows are actually held.
    const bool holding = record->held_events.size() > 0;
    if (holding && read_id != record->read_id)
        throw std::runtime_error("EventDetector::AcceptRawRead(): Expected read id " + record->read_id +
                                 ", but received " + read_id);
    record->read_id = read_id;
    record->data_id = data_id;
    const unsigned long read_start_time = extract<unsigned long>(block, "read_start_time");
    const unsigned long chunk_start_time = extract<unsigned long>(block, "chunk_start_time");
    record->sampling_rate = extract<float>(block, "sampling_rate");
    const auto raw = extract<std::shared_ptr<std::vector<float>>>(block, "raw");
    if (holding && read_start_time != record->read_start)
        throw std::runtime_error("EventDetector: Read" + record->read_id + " was previously reported to start at sample " +
                                 std::to_string(record->read_start) + ", but now received start time " +
                                 std::to_string(read_start_time));
    record->read_start = read_start_time;

    AnnounceStartWorking(block, raw->size(), 0, 0);
    // An empty chunk gives an empty table: zero new events.
    Common::event_detect_multi_ttest(raw->data(), raw->size(), static_cast<unsigned long>(window1),
                                     static_cast<unsigned long>(window2), threshold1, threshold2, peak_height,
                                     workspace, new_events);
    // The detector counts starts from the chunk's first sample; the offset turns them into read
    // positions, e.g. start 12 in a chunk starting at sample 4000 becomes 4012.
    for (auto& start : new_events.start) start += chunk_start_time;

    int status;
    const unsigned long held = record->held_events.size(), detected = new_events.size();
    // Example with min_events 10: 4 held and 3 new make 7, so the 3 are held; a next chunk with 5
    // makes 12 and all 12 rows go out together. An END_OF_READ chunk always flushes, however few
    // rows it has.
    if (held + detected < static_cast<unsigned long>(static_cast<long>(min_events)) && !end_of_read) {
        // Remembers that the buffer holds the read's first block, so the later flush still trims
        // its front.
        if (new_read) record->pending_new_read = true;
        // new_events is overwritten by the next detection, so its rows are copied into the record
        // here.
        BufferEventData(channel, new_events);
        status = 0;
    } else {
        // A held first chunk starts the read even when it brought no events
        // (an empty chunk). A record holding events never gets here with
        // NEW_READ: that flushed it above.
        FlushEventData(channel, new_events, data_id, record->pending_new_read || new_read, end_of_read);
        status = 1;
    }

    if (CheckLink("summary")) {
        Framework::DataBlock summary;
        summary["channel"] = channel;
        // Read from the record, which is still intact: the reset of a flushed channel comes after
        // this block is sent.
        summary["read_id"] = channel_data[slot->second].read_id;
        summary["data_id"] = data_id;
        // This chunk's detected count, not the number of rows sent; status 0 means held, 1 means
        // flushed.
        summary["num_events"] = static_cast<int>(detected);
        summary["status"] = status;
        CallLink("summary", summary);
    }
    // After a flush the channel holds nothing of the read.
    if (status == 1) channel_data[slot->second] = ChannelData(0.0f);
}

void EventDetector::EndHeldRead(int channel, const Framework::DataBlock& block) {
    // Record() uses map::at, so a channel this instance does not own throws std::out_of_range.
    ChannelData& record = Record(channel);
    // A channel with no held rows and no pending first block sends nothing.
    if (!record.Holds()) return;
    // The end-of-stream record carries no data id; the held read's own serves then.
    const std::string data_id =
        block.HasField("data_id") ? Framework::extract<std::string>(block, "data_id") : record.data_id;
    // With no new events and end_of_read set, the held rows go out as the whole rest of the read.
    FlushEventData(channel, Common::EventData<Deep>(), data_id, record.pending_new_read, true);
    Record(channel) = ChannelData(0.0f);
}

void EventDetector::BufferEventData(int channel, const Common::EventData<Deep>& events) {
    Common::EventData<Deep>& held = Record(channel).held_events;
    // Appends every row of events to each of the four held columns.
    append_rows(held.mean, events.mean, 0);
    append_rows(held.stdv, events.stdv, 0);
    append_rows(held.start, events.start, 0);
    append_rows(held.length, events.length, 0);
}

void EventDetector::FlushEventData(int channel, const Common::EventData<Deep>& events, const std::string& data_id,
                                   bool new_read, bool end_of_read) {
    const ChannelData& record = Record(channel);
    const Common::EventData<Deep>& held = record.held_events;
    // The read's first block loses its first trim_front events; the trim
    // never carries over into a later block.
    const size_t trim = new_read ? static_cast<size_t>(trim_front) : 0;
    // Worked trim: trim_front 5 on a read's first flush with 3 held and 10 new rows drops all 3
    // held (from_held 3) and 2 new (from_new 2), sending 8. If both together have 5 rows or fewer,
    // an empty block still goes out with its flags.
    const size_t from_held = std::min(trim, held.size());
    // trim - from_held cannot wrap, since from_held is at most trim.
    const size_t from_new = std::min(trim - from_held, events.size());
    auto out = std::make_shared<Common::EventData<Deep>>();
    const size_t rows = held.size() - from_held + events.size() - from_new;
    out->mean.reserve(rows);
    out->stdv.reserve(rows);
    out->start.reserve(rows);
    out->length.reserve(rows);
    append_rows(out->mean, held.mean, from_held);
    append_rows(out->stdv, held.stdv, from_held);
    append_rows(out->start, held.start, from_held);
    append_rows(out->length, held.length, from_held);
    append_rows(out->mean, events.mean, from_new);
    append_rows(out->stdv, events.stdv, from_new);
    append_rows(out->start, events.start, from_new);
    append_rows(out->length, events.length, from_new);

    Framework::DataBlock block;
    block["channel"] = channel;
    // end_flag repeats the END_OF_READ bit of flags as a field of its own.
    block["end_flag"] = end_of_read;
    block["flags"] = (new_read ? Framework::NEW_READ : 0u) | (end_of_read ? Framework::END_OF_READ : 0u);
    // Start time and sampling rate come from the record, that is, from the latest chunk it
    // accepted.
    block["read_start_time"] = record.read_start;
    block["sampling_rate"] = record.sampling_rate;
    block["read_id"] = record.read_id;
    block["data_id"] = data_id;
    // The block owns a freshly made table, so later buffering or detection does not alter what was
    // sent.
    block["events"] = out;
    CallLink("accept_events", block);
}

void EventDetector::SwapChannelData(int channel, int other_channel, Framework::ModuleBase& other) {
    // dynamic_cast to a reference throws std::bad_cast when other is not an EventDetector.
    auto& that = dynamic_cast<EventDetector&>(other);
    const auto mine = channel_map.find(channel), theirs = that.channel_map.find(other_channel);
    if (mine == channel_map.end() || theirs == that.channel_map.end())
        throw std::runtime_error("Channel not recognized by EventDetector instance.");
    const int p = mine->second, q = theirs->second;
    // The records trade contents in place; the map entries below then send each channel number to
    // where its record now lives: channel's in that at slot q, other_channel's here at slot p.
    std::swap(channel_data[p], that.channel_data[q]);
    // Both keys go before either is entered again: the two maps may be one
    // (a swap within this instance), where an iterator would not survive.
    channel_map.erase(channel);
    that.channel_map.erase(other_channel);
    channel_map[other_channel] = p;
    that.channel_map[channel] = q;
}

}  // namespace Modules

int _check_unit_event_detector() { return 0; }
