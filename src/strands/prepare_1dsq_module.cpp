/*
 * Turns one paired-read record into a template record, a complement record and a notice for the 2D
 * caller. AcceptPairedReads first checks the record. It then copies the shared fields into two
 * strand blocks and passes each "template_" or "complement_" field through handleField into that
 * strand's event table or block. Once the column sizes match, it sends the notice and then both
 * strands. Every check throws before anything goes out on a link, so a rejected record sends
 * nothing; channelMap, set by the constructor and changed only by SwapChannelData, decides which
 * channels an instance takes.
 */
#include "strands/prepare_1dsq_module.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/event_data.h"
#include "framework/flags.h"

namespace Modules {

using Framework::DataBlock;
using Framework::extract;

namespace {

// Takes names the one function Invoke dispatches, and the two strand links named here are the ones
// AcceptPairedReads checks before reading any field.
const Framework::ModuleBase::RegisterModule<Prepare1dSq> registration(
    "prepare_1dsq", Framework::ModuleInterface()
                      .Takes({"accept_paired_reads"})
                      .SendsStrand("accept_template_fastq", Framework::TEMPLATE)
                      .SendsStrand("accept_complement_fastq", Framework::COMPLEMENT)
                      .Sends("notify_2d")
                      .Makes(Framework::kPairStrandKind, {"accept_template_fastq", "accept_complement_fastq"})
                      .Makes(Framework::kNoticeKind, {"notify_2d"})
                      // Each strand's other fields go on with the strand, where
                      // the steps that read them read them.
                      .Reads({"channel", "flags", "read_id", "data_id", "start_time", "sampling_rate", "label_len",
                              "template_mean", "template_stdv", "template_start", "template_length",
                              "complement_mean", "complement_stdv", "complement_start", "complement_length"})
                      .ReadsWhenGiven({"template_model_state", "complement_model_state"}));

// "complement_" has 11 characters, so a kept complement field has a suffix of at least one
// character; a "template_" field needs a suffix of at least three, which every suffix handled
// below has.
constexpr size_t shortestName = 12;  // one bound for both prefixes
const std::string templatePrefix = "template_", complementPrefix = "complement_";

template <typename T>
std::vector<T> columnOf(const DataBlock& block, const std::string& field) {
    // The vector is returned by value, so the event tables get their own copy and do not share
    // storage with the input record.
    const auto column = extract<std::shared_ptr<std::vector<T>>>(block, field);
    if (!column) throw std::runtime_error("Prepare1dSq: field '" + field + "' holds no data.");
    return *column;
}

// One suffix of a strand's fields into that strand's table or block.
void handleField(const DataBlock& input, const std::string& field, const std::string& suffix, int labelLength,
                 DataBlock& strand, Common::EventData<Deep>& events) {
    // Any other suffix except "channel" is copied under the bare suffix, so "template_foo" becomes
    // "foo" on the template strand.
    if (suffix == "mean")
        events.mean = columnOf<float>(input, field);
    else if (suffix == "stdv")
        events.stdv = columnOf<float>(input, field);
    else if (suffix == "start")
        events.start = columnOf<unsigned long>(input, field);
    else if (suffix == "length")
        events.length = columnOf<unsigned long>(input, field);
    else if (suffix == "model_state")
        strand["model_state"] = StateToLabel(input.at(field), labelLength, field);
    // The runner gives a read the channel of the worker that runs it, and
    // each module serves that channel only: a strand under another channel
    // (a pore's, say) would fail the pair.
    else if (suffix != "channel")
        strand[suffix] = input.at(field);
}

// The re-calls and the 2D call read every event's mean, stdv, start and
// length: a column that is missing would leave them events they cannot read.
void requireColumns(const DataBlock& input, std::initializer_list<const char*> suffixes) {
    for (const std::string& prefix : {templatePrefix, complementPrefix})
        for (const char* suffix : suffixes)
            if (!input.HasField(prefix + suffix))
                throw std::runtime_error("Prepare1dSq: field '" + prefix + suffix + "' is missing; a 1D-squared "
                                         "pair carries the mean, stdv, start and length of each strand's events.");
}

// A column shorter than the means would leave events that cannot be read;
// a model_state column, where given, labels every event.
void checkColumns(const std::string& prefix, const Common::EventData<Deep>& events, const DataBlock& strand) {
    // With 200 template means and 199 starts, this throws naming 'template_start' and both counts.
    const size_t n = events.mean.size();
    std::vector<std::pair<const char*, size_t>> columns = {
        {"stdv", events.stdv.size()}, {"start", events.start.size()}, {"length", events.length.size()}};
    using Labels = std::shared_ptr<std::vector<std::string>>;
    if (strand.HasField("model_state"))
        columns.emplace_back("model_state", boost::any_cast<Labels>(strand.at("model_state"))->size());
    for (const auto& [suffix, size] : columns)
        if (size != n)
            throw std::runtime_error("Prepare1dSq: field '" + prefix + suffix + "' holds " + std::to_string(size) +
                                     " values, but '" + prefix + "mean' holds " + std::to_string(n) + ".");
}

// Still a boost::bad_any_cast for callers that catch it, with a text that
// names the field and the type it needs instead of the bare cast failure.
class StateFieldTypeError : public boost::bad_any_cast {
public:
    // The message ends with the what() text of a default-constructed boost::bad_any_cast.
    explicit StateFieldTypeError(const std::string& field)
        : text("Prepare1dSq: field '" + field +
               "' must hold the k-mer state indices as 32-bit ints (from Python a NumPy array of dtype int32): " +
               boost::bad_any_cast().what()) {}
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

}  // namespace

std::shared_ptr<std::vector<std::string>> StateToLabel(const boost::any& value, int k, const std::string& field) {
    // The type is checked before k, so a wrong type is reported even when k is also out of range;
    // a null vector of the right type passes and yields no labels.
    if (value.type() != typeid(std::shared_ptr<std::vector<int>>)) throw StateFieldTypeError(field);
    const auto states = boost::any_cast<std::shared_ptr<std::vector<int>>>(value);
    // With k at most 15, 4^k is at most 2^30, which the int64_t count holds.
    if (k < 1 || k > 15)
        throw std::runtime_error("Prepare1dSq: label_len " + std::to_string(k) + " is outside 1 to 15.");
    auto labels = std::make_shared<std::vector<std::string>>();
    if (!states) return labels;
    const int64_t count = int64_t(1) << (2 * k);
    labels->reserve(states->size());
    static const char letters[] = "ACGT";
    // Each label is spelled from its index: base 4, first base most significant.
    for (const int state : *states) {
        if (state < 0 || state >= count)
            throw std::runtime_error("Prepare1dSq: state index " + std::to_string(state) + " in field '" + field +
                                     "' is outside 0 to " + std::to_string(count - 1) + ".");
        std::string label(static_cast<size_t>(k), 'A');
        // Two bits per base, taken from the low end, fill the label from its last character back.
        // For k = 3 and state 27 (01 10 11), the pairs 3, 2 and 1 give T, G and C, so the label is
        // "CGT" (16 + 8 + 3 = 27).
        for (int i = 0; i < k; ++i) label[static_cast<size_t>(k - 1 - i)] = letters[(state >> (2 * i)) & 3];
        labels->push_back(std::move(label));
    }
    return labels;
}

Prepare1dSq::Prepare1dSq(DataBlock& settings) {
    // Each listed channel maps to its position in the list, and a channel listed twice keeps its
    // later position. With no "channels" setting the map stays empty, and every record is rejected
    // as an unknown channel.
    const auto channels = extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    if (channels)
        for (size_t i = 0; i < channels->size(); ++i) channelMap[(*channels)[i]] = static_cast<int>(i);
}

void Prepare1dSq::AddOptions(Common::Config& config) {
    namespace po = boost::program_options;
    config.optionalOptions.add_options()                                                              //
        ("prepare_1dsq.max_open_pore", po::value<float>(), "Maximum open pore time between reads.")  //
        ("prepare_1dsq.max_seq_len_ratio", po::value<float>(), "Maximum ratio of sequence lengths.");
    config.maximumOptions.insert({"prepare_1dsq.max_open_pore", "prepare_1dsq.max_seq_len_ratio"});
}

void Prepare1dSq::Invoke(const std::string& function, DataBlock& block) {
    if (function == "accept_paired_reads")
        AcceptPairedReads(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

void Prepare1dSq::AcceptPairedReads(DataBlock& block) {
    using namespace Framework;
    // Both links are checked before any field is read, so a module wired without them fails on its
    // first record, even a NO_DATA one.
    if (!CheckLink("accept_template_fastq"))
        throw std::runtime_error("Prepare1dSq has no registered 'accept_template_fastq' link.");
    if (!CheckLink("accept_complement_fastq"))
        throw std::runtime_error("Prepare1dSq has no registered 'accept_complement_fastq' link.");
    const int channel = extract<int>(block, "channel");
    if (channelMap.count(channel) == 0) throw std::runtime_error("Channel not recognized by Prepare1dSq instance.");
    const unsigned int flags = extract<unsigned int>(block, "flags");
    // A NO_DATA record goes on unchanged on the template link only, before any column is looked
    // at, so it needs no strand fields.
    if ((flags & NO_DATA) != 0) {
        CallLink("accept_template_fastq", block);
        return;
    }

    // Only the means are required here, because their sizes give the event counts for the
    // empty-strand check; the other three columns are required right after it.
    requireColumns(block, {"mean"});
    const std::string dataId = extract<std::string>(block, "data_id");
    const std::string readId = extract<std::string>(block, "read_id");
    const unsigned long startTime = extract<unsigned long>(block, "start_time");
    const float samplingRate = extract<float>(block, "sampling_rate");
    const auto templateMean = extract<std::shared_ptr<std::vector<float>>>(block, "template_mean");
    const auto complementMean = extract<std::shared_ptr<std::vector<float>>>(block, "complement_mean");
    const int labelLength = extract<int>(block, "label_len");
    // A mean field that holds a null vector counts as zero events and is rejected just below.
    const int nT = templateMean ? static_cast<int>(templateMean->size()) : 0;
    const int nC = complementMean ? static_cast<int>(complementMean->size()) : 0;
    // The 2D caller makes no call for a pair with an empty strand: such a pair
    // would never come back.
    for (const auto& [strand, count] : {std::pair<const char*, int>{"template", nT}, {"complement", nC}})
        if (count == 0)
            throw std::runtime_error(std::string("Prepare1dSq: the ") + strand + " strand has no events (field '" +
                                     strand + "_mean' is empty); a 1D-squared pair needs both strands.");
    requireColumns(block, {"stdv", "start", "length"});
    // The count is both strands together: 120 template and 95 complement events give 215.
    AnnounceStartWorking(block, 0, static_cast<unsigned long>(nT + nC), 0);

    // Index 0 is the template strand and 1 the complement. Both blocks get the same shared fields
    // and differ only in strand_section.
    DataBlock strands[2];
    for (int side = 0; side < 2; ++side) {
        DataBlock& out = strands[side];
        out["flags"] = flags;
        out["channel"] = channel;
        out["read_id"] = readId;
        out["data_id"] = dataId;
        out["read_start_time"] = startTime;
        out["sampling_rate"] = samplingRate;
        out["strand_section"] = side == 0 ? TEMPLATE : COMPLEMENT;
    }
    auto templateEvents = std::make_shared<Common::EventData<Deep>>();
    auto complementEvents = std::make_shared<Common::EventData<Deep>>();

    // A field without either prefix, such as "sampling_rate", matches neither test and reaches the
    // strands only through the copies made above.
    for (const auto& entry : block) {
        const std::string& name = entry.first;
        if (name.size() < shortestName) continue;
        if (name.compare(0, templatePrefix.size(), templatePrefix) == 0)
            handleField(block, name, name.substr(templatePrefix.size()), labelLength, strands[0], *templateEvents);
        if (name.compare(0, complementPrefix.size(), complementPrefix) == 0)
            handleField(block, name, name.substr(complementPrefix.size()), labelLength, strands[1],
                        *complementEvents);
    }
    // Sizes are compared only after the loop, because fields arrive in the block's own order.
    checkColumns(templatePrefix, *templateEvents, strands[0]);
    checkColumns(complementPrefix, *complementEvents, strands[1]);
    strands[0]["events"] = templateEvents;
    strands[1]["events"] = complementEvents;

    // The notice carries only channel, read_id and data_id, and it goes out before either strand.
    DataBlock notice;
    notice["channel"] = channel;
    notice["read_id"] = readId;
    notice["data_id"] = dataId;
    CallLink("notify_2d", notice);
    CallLink("accept_template_fastq", strands[0]);
    CallLink("accept_complement_fastq", strands[1]);
}

void Prepare1dSq::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    // A reference dynamic_cast throws std::bad_cast when the other module is not a Prepare1dSq.
    auto& that = dynamic_cast<Prepare1dSq&>(other);
    const auto mine = channelMap.find(channel), theirs = that.channelMap.find(otherChannel);
    if (mine == channelMap.end() || theirs == that.channelMap.end())
        throw std::runtime_error("Channel not recognized by Prepare1dSq instance.");
    // The slots are copied out before the erases, which would invalidate mine and theirs.
    const int p = mine->second, q = theirs->second;
    // Both keys are erased before either is inserted, so when channel equals otherChannel the new
    // entries are not removed again. When other is this instance, the two channels simply swap
    // slots.
    channelMap.erase(channel);
    that.channelMap.erase(otherChannel);
    channelMap[otherChannel] = p;
    that.channelMap[channel] = q;
}

}  // namespace Modules

// Returns 0 without making any checks.
int _check_unit_prepare_1dsq() { return 0; }
