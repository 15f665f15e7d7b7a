/*
 * Trims the start of each read per channel and passes the rest on in re-sized chunks. The first
 * chunk of a read is event-detected; with more than 100 events, samples before the stall's end are
 * dropped, otherwise the read is rejected and only summaries with status -1 follow. OutputRaw
 * holds samples in the channel's ChannelData until a chunk of min_samples_out, rounded down to
 * round_samples_out, can be sent; the read's end sends the rest. Each channel's record is found
 * through channel_map; a read must open with NEW_READ and continue under the same read_id until
 * END_OF_READ.
 */
#include "segmentation/data_trimmer_module.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "common/config.h"
#include "common/setting_checks.h"
#include "common/text_utils.h"
#include "framework/flags.h"
#include "framework/no_data.h"
#include "segmentation/delta_mean.h"
#include "segmentation/stall_removal.h"

namespace Modules {

namespace {

// Registers the module at static initialization under "data_trimmer", declaring the links it calls
// and the block fields it reads.
const Framework::ModuleBase::RegisterModule<DataTrimmer> registration(
    "data_trimmer", Framework::ModuleInterface()
                      .Takes({"accept_raw_read"})
                      .Sends("accept_raw_read")
                      .Sends("summary", {"data_trimmer_summary"})
                      .Joins()
                      .Makes(Framework::kTrimmedReadKind)
                      .Reads({"channel", "flags", "read_id", "data_id", "start_time", "sampling_rate", "raw"}));

// Median by partial sort; for an even count the mean of the two middle values.
float median(std::vector<float>& v) {
    // Needs a non-empty v, whose order it changes. After nth_element every value before mid is at
    // most v[mid], so for an even count their maximum is the lower middle value: {4, 1, 3, 2}
    // gives (3 + 2) / 2 = 2.5.
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    if (v.size() % 2 == 1) return v[mid];
    return (v[mid] + *std::max_element(v.begin(), v.begin() + mid)) * 0.5f;
}

}  // namespace

// The three RNA settings are read, and then required, only when rna_stall_removal is true;
// otherwise they stay 0 and are never checked.
DataTrimmer::DataTrimmer(Framework::DataBlock& settings)
    : delta(0.0f), ev_threshold(0.0f), min_events(0), ev_window(0), min_samples_out(10000), round_samples_out(1),
      rna_stall_removal(false) {
    using Framework::extract;
    min_events = extract<int>(settings, "min_events");
    delta = extract<float>(settings, "delta");
    ev_window = extract<int>(settings, "ev_window");
    ev_threshold = extract<float>(settings, "ev_threshold");
    min_samples_out = extract<int>(settings, "min_samples_out", 10000);
    round_samples_out = extract<int>(settings, "round_samples_out", 1);
    rna_stall_removal = extract<bool>(settings, "rna_stall_removal", false);
    if (rna_stall_removal) {
        rna_stall_threshold = extract<float>(settings, "rna_stall_threshold");
        rna_stall_average_window = extract<int>(settings, "rna_stall_average_window");
        rna_stall_window_length = extract<int>(settings, "rna_stall_window_length");
    }
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");

    Common::RequireFinite(delta, "data_trimmer.delta");
    Common::RequireFinite(ev_threshold, "data_trimmer.ev_threshold");
    if (rna_stall_removal) Common::RequireFinite(rna_stall_threshold, "data_trimmer.rna_stall_threshold");
    // A stall lies delta spreads above the strand, a boundary is a level
    // change above ev_threshold, and the RNA trigger is a multiple of a
    // spread: none of them means anything below 0.
    Common::RequireNotNegative(delta, "data_trimmer.delta");
    Common::RequireNotNegative(ev_threshold, "data_trimmer.ev_threshold");
    if (rna_stall_removal) Common::RequireNotNegative(rna_stall_threshold, "data_trimmer.rna_stall_threshold");
    // Windows and counts outside these ranges would make the trimmer read or write
    // outside its buffers.
    Common::RequireAtLeast(ev_window, 1, "data_trimmer.ev_window");
    Common::RequireAtLeast(min_events, 1, "data_trimmer.min_events");
    Common::RequireAtLeast(min_samples_out, 0, "data_trimmer.min_samples_out");
    Common::RequireAtLeast(round_samples_out, 1, "data_trimmer.round_samples_out");
    if (rna_stall_removal) {
        Common::RequireAtLeast(rna_stall_average_window, 1, "data_trimmer.rna_stall_average_window");
        Common::RequireAtLeast(rna_stall_window_length, 1, "data_trimmer.rna_stall_window_length");
    }

    // Each channel number maps to its position in the channels list; a repeated number keeps its
    // last position, leaving the earlier slot unused.
    channel_data.resize(channels->size());
    for (size_t i = 0; i < channels->size(); ++i) channel_map[(*channels)[i]] = static_cast<int>(i);
}

void DataTrimmer::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.requiredOptions.add_options()                                                                     //
        ("data_trimmer.ev_window", po::value<int>(), "Event detection window size (in samples).")              //
        ("data_trimmer.ev_threshold", po::value<float>(), "Event detection threshold (in pA).")                //
        ("data_trimmer.min_events", po::value<int>(), "Minimum number of events after stall ends.")            //
        ("data_trimmer.delta", po::value<float>(), "Multiples of stdv that stall must be above data.");
    config.optionalOptions.add_options()                                                                     //
        ("data_trimmer.min_samples_out", po::value<int>(), "Minimum number of samples to output")              //
        ("data_trimmer.round_samples_out", po::value<int>(), "Output samples will be a multiple of this value")  //
        ("data_trimmer.rna_stall_removal", po::value<bool>(), "Use RNA stall detection and removal")           //
        ("data_trimmer.rna_stall_threshold", po::value<float>(), "RNA stall detection trigger threshold")      //
        ("data_trimmer.rna_stall_average_window", po::value<int>(),
         "RNA stall detection moving average window events")  //
        ("data_trimmer.rna_stall_window_length", po::value<int>(), "RNA stall detection moving average window events");
}

void DataTrimmer::Invoke(const std::string& function, Framework::DataBlock& block) {
    if (function == "accept_raw_read")
        AcceptRawRead(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

// Takes up to the last 100 levels, their median, then the median of their absolute deviations from
// it. The only caller passes more than 100 levels, so median never sees an empty vector.
std::pair<float, float> DataTrimmer::FindThreshold(const std::vector<float>& levels) {
    std::vector<float> last(levels.end() - std::min<size_t>(levels.size(), 100), levels.end());
    const float med = median(last);
    for (float& v : last) v = std::fabs(v - med);
    return {med, median(last)};
}

void DataTrimmer::AcceptRawRead(Framework::DataBlock& block) {
    using Framework::extract;
    // Every path below forwards a block on this link, so its absence is refused before any state
    // changes.
    if (!CheckLink("accept_raw_read")) throw std::runtime_error("DataTrimmer has no registered 'accept_raw_read' link.");
    const int channel = extract<int>(block, "channel");
    const auto slot = channel_map.find(channel);
    if (slot == channel_map.end()) throw std::runtime_error("Channel not recognized by DataTrimmer instance.");
    ChannelData& record = channel_data[slot->second];

    const unsigned int flags = extract<unsigned int>(block, "flags");
    const bool new_read = (flags & Framework::NEW_READ) != 0, end_of_read = (flags & Framework::END_OF_READ) != 0;
    // A no-data block changes no sample state itself; the first callback clears every channel's
    // record, the second closes one channel's held read and clears its slot, and the block is then
    // passed on.
    if ((flags & Framework::NO_DATA) != 0) {
        Framework::HandleNoData(
            flags, channel, channel_map, [&] { for (auto& r : channel_data) r = ChannelData(); },
            [&](int held_channel, int held_slot) {
                EndHeldRead(held_channel, block);
                channel_data[held_slot] = ChannelData();
            });
        CallLink("accept_raw_read", block);
        return;
    }
    // A new read discards whatever the channel still held, so a read that never got its end is
    // dropped silently.
    if (new_read) record = ChannelData();

    const std::string read_id = extract<std::string>(block, "read_id");
    const std::string data_id = extract<std::string>(block, "data_id");
    const unsigned long start_time = extract<unsigned long>(block, "start_time");
    record.sampling_rate = extract<float>(block, "sampling_rate");
    const auto raw = extract<std::shared_ptr<std::vector<float>>>(block, "raw");

    // An empty last chunk of the read in progress still ends it, below; any
    // other empty chunk goes on as a no-data block.
    const bool ends_read_in_progress =
        end_of_read && !new_read && record.read_status != 0 && read_id == record.read_id;
    // An empty last chunk of the read in progress goes on to OutputRaw with no samples and
    // END_OF_READ, which sends all held samples as the final chunk.
    if (raw->empty() && !ends_read_in_progress) {
        if (end_of_read) record = ChannelData();
        block["flags"] = flags | Framework::NO_DATA;
        CallLink("accept_raw_read", block);
        return;
    }
    if (!new_read && read_id != record.read_id)
        throw std::runtime_error("DataTrimmer: Received data from read " + read_id + " while processing read " +
                                 record.read_id);
    record.read_id = read_id;
    record.data_id = data_id;
    AnnounceStartWorking(block, raw->size(), 0, 0);

    if (new_read) {
        record.read_start_time = start_time;
        // Events come from the whole first chunk only; stdv is computed just when the RNA path
        // will use it.
        const auto events = Common::event_detect_delta_mean(*raw, static_cast<unsigned long>(static_cast<long>(ev_window)),
                                                            ev_threshold, rna_stall_removal);
        if (events.size() > 100) {
            int trim;
            if (rna_stall_removal) {
                const int index = Common::remove_rna_stall(events.stdv, static_cast<double>(rna_stall_threshold),
                                                           rna_stall_average_window, rna_stall_window_length);
                trim = static_cast<int>(events.start[index]);
            } else {
                const auto [med, mad] = FindThreshold(events.mean);
                // 1.4826 times the MAD estimates a normal spread: with median 80, MAD 5 and delta
                // 3, levels above 80 + 3 * 1.4826 * 5 = 102.239 count as stall.
                const float threshold = med + (delta * 1.4826f) * mad;
                trim = Common::remove_stall(events.mean, events.start, threshold, min_events);
            }
            // No stall found keeps every sample; status 1 marks the read as passing samples on
            // until its end.
            if (trim == -1) trim = 0;
            record.read_status = end_of_read ? 0 : 1;
            OutputRaw(channel, data_id, flags, *raw, static_cast<unsigned long>(trim));
            SendSummary(channel, record, data_id, static_cast<unsigned long>(trim), raw->size(), trim != 0 ? 1 : 0,
                        false);
            if (end_of_read) record = ChannelData();
        } else {
            // Too few events rejects the read: its samples are never forwarded and later chunks
            // only send summaries with status -1.
            SendSummary(channel, record, data_id, 0, raw->size(), -1, end_of_read);
            record.read_status = end_of_read ? 0 : -1;
        }
        return;
    }

    // Summary offsets for later chunks are timestamp differences from the read's first chunk.
    const unsigned long offset = start_time - record.read_start_time;
    if (record.read_status == -1) {
        SendSummary(channel, record, data_id, offset, raw->size(), -1, end_of_read);
    } else {
        // Summary status: 0 or 1 for a first chunk kept whole or trimmed, 2 for a later chunk, -1
        // for a rejected read.
        OutputRaw(channel, data_id, flags, *raw, 0);
        SendSummary(channel, record, data_id, offset, raw->size(), 2, false);
    }
    if (end_of_read) record = ChannelData();
}

void DataTrimmer::OutputRaw(int channel, const std::string& data_id, unsigned int flags, const std::vector<float>& raw,
                            unsigned long trim) {
    ChannelData& record = channel_data[channel_map.at(channel)];
    // A trim beyond the chunk drops it all; adding trim keeps next_chunk_start a read offset
    // counting the dropped samples.
    const auto fresh = raw.begin() + static_cast<long>(std::min<unsigned long>(trim, raw.size()));
    record.next_chunk_start += static_cast<int>(trim);
    std::vector<float>& held = record.held_samples;
    const auto held_first = held.begin() + static_cast<long>(record.held_begin);
    const long held_count = held.end() - held_first;
    const long total = held_count + (raw.end() - fresh);
    const bool end_of_read = (flags & Framework::END_OF_READ) != 0;
    // Before the end nothing is sent until twice min_samples_out is available, so every chunk but
    // the last leaves at least min_samples_out - n held samples behind.
    if (!end_of_read && total < 2L * min_samples_out) {
        held.insert(held.end(), fresh, raw.end());
        return;
    }

    // The chunk is the first n of the held samples followed by the new ones.
    const long n = end_of_read ? total - total % round_samples_out
                               : min_samples_out - min_samples_out % round_samples_out;
    // At the end n is the whole remainder rounded down, otherwise min_samples_out rounded down:
    // with round 3, 10000 gives 9999 and a final 25001 gives 24999, the 2 left over being dropped.
    // An end with nothing to send still sends its empty chunk.
    auto chunk = std::make_shared<std::vector<float>>();
    chunk->reserve(n);
    // Before the end total >= 2 min_samples_out >= n, so the fresh samples always cover the n -
    // from_held taken after the held ones.
    const long from_held = std::min(n, held_count);
    chunk->insert(chunk->end(), held_first, held_first + from_held);
    chunk->insert(chunk->end(), fresh, fresh + (n - from_held));

    // NEW_READ goes only on the read's first chunk sent and END_OF_READ only on its last, whatever
    // the incoming chunk carried.
    unsigned int out_flags = flags & ~(Framework::NEW_READ | Framework::END_OF_READ);
    if (record.pending_new_read) out_flags |= Framework::NEW_READ;
    const int chunk_start = record.next_chunk_start;
    if (end_of_read) {
        out_flags |= Framework::END_OF_READ;
    } else {
        // The rest, in order, is held for the next chunk.
        record.held_begin += static_cast<size_t>(from_held);
        held.insert(held.end(), fresh + (n - from_held), raw.end());
        // Front dropped once sent samples outnumber unsent: held_begin 20000 of 30000 erases them,
        // otherwise the vector only grows.
        if (2 * record.held_begin > held.size()) {
            held.erase(held.begin(), held.begin() + static_cast<long>(record.held_begin));
            record.held_begin = 0;
        }
        record.pending_new_read = false;
        // At the end no record field advances, since the caller clears the whole record next.
        record.next_chunk_start += static_cast<int>(n);
    }

    Framework::DataBlock out;
    out["raw"] = chunk;
    out["channel"] = channel;
    out["read_start_time"] = record.read_start_time;
    // This start time is a sample offset within the read, not a timestamp.
    out["chunk_start_time"] = static_cast<unsigned long>(static_cast<long>(chunk_start));
    out["sampling_rate"] = record.sampling_rate;
    out["read_id"] = record.read_id;
    out["data_id"] = data_id;
    out["flags"] = out_flags;
    CallLink("accept_raw_read", out);
}

void DataTrimmer::EndHeldRead(int channel, const Framework::DataBlock& block) {
    ChannelData& record = channel_data[channel_map.at(channel)];
    // The end-of-stream record carries no data id; the read's own serves then.
    const std::string data_id =
        block.HasField("data_id") ? Framework::extract<std::string>(block, "data_id") : record.data_id;
    // A read with status 0 has nothing held or owed, so ending it sends nothing.
    if (record.read_status == 1)
        OutputRaw(channel, data_id, Framework::END_OF_READ, std::vector<float>(), 0);
    else if (record.read_status == -1)
        SendSummary(channel, record, data_id, 0, 0, -1, true);
}

void DataTrimmer::SendSummary(int channel, const ChannelData& record, const std::string& data_id,
                              unsigned long chunk_start, unsigned long duration, int status, bool end_of_read) {
    // Summaries are optional: without the link they are skipped and trimming goes on.
    if (!CheckLink("summary")) return;
    Framework::DataBlock summary;
    summary["channel"] = channel;
    summary["read_start_time"] = record.read_start_time;
    summary["chunk_start_time"] = chunk_start;
    summary["read_id"] = record.read_id;
    summary["data_id"] = data_id;
    summary["duration"] = duration;
    summary["status"] = status;
    if (end_of_read) summary["flags"] = Framework::END_OF_READ;
    CallLink("summary", summary);
}

void DataTrimmer::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    // A module of any other type makes the reference cast throw std::bad_cast.
    auto& that = dynamic_cast<DataTrimmer&>(other);
    const auto mine = channel_map.find(channel), theirs = that.channel_map.find(otherChannel);
    if (mine == channel_map.end() || theirs == that.channel_map.end())
        throw std::runtime_error("Channel not recognized by DataTrimmer instance.");
    const int p = mine->second, q = theirs->second;
    std::swap(channel_data[p], that.channel_data[q]);
    // Both keys go before either is entered again: the two maps may be one
    // (a swap within this instance), where an iterator would not survive.
    channel_map.erase(channel);
    that.channel_map.erase(otherChannel);
    // After the swap slot p holds the other channel's record, so keys follow the records: channel
    // 5 at slot 0 and 9 at slot 3 leave this map 9 to 0 and that one 5 to 3.
    channel_map[otherChannel] = p;
    that.channel_map[channel] = q;
}

}  // namespace Modules

int _check_unit_data_trimmer() { return 0; }
