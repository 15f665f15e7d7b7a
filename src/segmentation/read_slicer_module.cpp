#include "segmentation/read_slicer_module.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/config.h"
#include "framework/flags.h"

namespace Modules {

namespace {

const Framework::ModuleBase::RegisterModule<ReadSlicer> registration("read_slicer", ReadSlicer::Interface());

}  // namespace

Framework::ModuleInterface ReadSlicer::Interface() {
    // Any length but 0 slices, a negative one into a single slice; only a
    // slicing node reads the samples, as float32, and the read's start_time.
    // Slicing or not, it reads every block's flags, which notices and
    // summaries do not carry.
    return Framework::ModuleInterface()
        .Takes({"accept_entire_read"})
        .Sends("accept_sliced_read")
        .CarriesTaken({"accept_sliced_read"})
        .Reads({"channel", "flags", "start_time", "raw"})
        .SwitchedOnBy({"slice_length"}, Framework::ModuleInterface::SwitchingNumbers::NotZero)
        .ReadsSwitchedOff({"channel", "flags"});
}

ReadSlicer::ReadSlicer(Framework::DataBlock& settings) : slice_length(0) {
    // A negative length widens to one longer than any read.
    if (settings.HasField("slice_length"))
        slice_length = static_cast<unsigned long>(static_cast<long>(Framework::extract<int>(settings, "slice_length")));
    const auto channels = Framework::extract<std::shared_ptr<std::vector<int>>>(settings, "channels");
    for (size_t i = 0; i < channels->size(); ++i) channel_map[(*channels)[i]] = static_cast<int>(i);
}

void ReadSlicer::AddOptions(Common::Config& config) {
    config.optionalOptions.add_options()("read_slicer.slice_length", boost::program_options::value<int>(),
                                         "maximal length of output chunk. If 0, no slicing will be performed.");
}

void ReadSlicer::Invoke(const std::string& function, Framework::DataBlock& block) {
    if (function == "accept_entire_read")
        AcceptEntireRead(block);
    else
        throw std::runtime_error("Unrecognized function name '" + function + "'.");
}

unsigned int ReadSlicer::SliceFlags(unsigned int flags, bool first, bool last) const {
    if (!first) flags &= ~Framework::NEW_READ;
    if (!last) flags &= ~(Framework::END_OF_READ | Framework::END_OF_STREAM);
    return flags;
}

void ReadSlicer::AcceptEntireRead(Framework::DataBlock& block) {
    if (!CheckLink("accept_sliced_read"))
        throw std::runtime_error("ReadSlicer has no registered 'accept_sliced_read' link.");
    if (channel_map.count(Framework::extract<int>(block, "channel")) == 0)
        throw std::runtime_error("Channel not recognized by ReadSlicer instance.");
    const unsigned int flags = Framework::extract<unsigned int>(block, "flags");
    if ((flags & (Framework::RESET_CHANNEL | Framework::NO_DATA | Framework::FLUSH)) != 0 || slice_length == 0) {
        CallLink("accept_sliced_read", block);
        return;
    }

    const auto raw = Framework::extract<std::shared_ptr<std::vector<float>>>(block, "raw");
    const unsigned long n = raw->size();
    AnnounceStartWorking(block, n, 0, 0);
    // One working copy serves every slice: what a receiver adds to it while
    // handling one slice is still there for the next.
    Framework::DataBlock slice(block);
    const unsigned long start_time = Framework::extract<unsigned long>(block, "start_time");
    // A read with no samples still goes on, as one empty slice, so that the
    // modules behind end it and it comes back.
    const unsigned long count = n == 0 ? 1 : n / slice_length + (n % slice_length != 0 ? 1 : 0);
    for (unsigned long k = 0; k < count; ++k) {
        const unsigned long first = k * slice_length;
        const unsigned long end = k + 1 < count ? first + slice_length : n;
        slice["raw"] = std::make_shared<std::vector<float>>(raw->begin() + first, raw->begin() + end);
        slice["flags"] = SliceFlags(flags, k == 0, k + 1 == count);
        slice["start_time"] = start_time + first;
        CallLink("accept_sliced_read", slice);
    }
}

void ReadSlicer::SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) {
    auto& that = dynamic_cast<ReadSlicer&>(other);
    if (channel_map.count(channel) == 0 || that.channel_map.count(otherChannel) == 0)
        throw std::runtime_error("Channel not recognized by ReadSlicer instance.");
    const int p = channel_map[channel], q = that.channel_map[otherChannel];
    // Both keys go before either is entered again, so that a swap within one
    // instance keeps both channels.
    channel_map.erase(channel);
    that.channel_map.erase(otherChannel);
    channel_map[otherChannel] = p;
    that.channel_map[channel] = q;
}

}  // namespace Modules

int _check_unit_read_slicer() { return 0; }
