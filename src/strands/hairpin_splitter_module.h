#pragma once
// The module "hairpin_splitter": finds the hairpin of each two-strand read in
// its event blocks and sends the events before it as the template strand and
// those after it as the complement strand, holding back per channel a tail
// that may belong to a hairpin not yet complete.

#include <cstdint>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "common/event_data.h"
#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class HairpinSplitter : public Framework::ModuleBase {
public:
    /// The state of one channel's current read.
    struct ChannelStatus {
        int hairpinFound = 0;
        float median;
        float mad;
        float samplingRate = 0.0f;
        std::ostringstream log;  // pieces appended without separators

        ChannelStatus();
        ChannelStatus(const ChannelStatus& other);
        /// Copies the numbers and replaces the log text; the stream's
        /// formatting state stays its own.
        ChannelStatus& operator=(const ChannelStatus& other);
        /// The log text, leaving the log empty.
        std::string TakeLog();
    };

    using Events = Common::EventData<Deep>;
    using EventsPtr = std::shared_ptr<Events>;
    using FlushResult = std::pair<int, uint64_t>;  // events sent, samples covered

    explicit HairpinSplitter(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptEvents(Framework::DataBlock& block);
    /// Every slot back to a fresh status and an empty buffer.
    void ResetChannels();

    FlushResult FlushEventData(int slot, Framework::DataBlock& block, EventsPtr events, int count, bool found,
                               bool endOfRead);
    FlushResult AssertBufferIsFlushedAtEndOfRead(int slot);
    /// Sends what is held for the slot as the end of its read, followed by
    /// the old-read summary when anything was sent.
    FlushResult EndHeldRead(int slot, int channel, unsigned int flags, const Framework::DataBlock& block);
    Framework::DataBlock MakeNewBuffer(int slot, const Framework::DataBlock& block, EventsPtr events, int keep);
    static unsigned int MakeFlushFlags(unsigned int bufferedFlags, unsigned int lastFlags, int keep, int flush,
                                       bool found);
    static unsigned int MakeBufferFlags(unsigned int bufferedFlags, unsigned int lastFlags, int keep, int flush,
                                        bool found);

    void FillMedianMad(int slot, Framework::DataBlock& block);
    /// (events before the hairpin, events after it); the second is 0 when no
    /// hairpin was found, and the first is then where a possible hairpin starts.
    std::pair<int, int> DetectAbasicHairpin(int slot, const Events& events, int from, int to);
    std::pair<int, int> DetectPseudoHairpin(int slot, const Events& events, int from, int to);

    const ChannelStatus& Status(int channel) const { return channelStatus.at(static_cast<size_t>(channelMap.at(channel))); }
    const Framework::DataBlock& Buffer(int channel) const {
        return eventBuffer.at(static_cast<size_t>(channelMap.at(channel)));
    }
    int Mode() const { return mode; }
    bool ThresholdsFromData() const { return computeThresholdsFromData; }
    bool DurationsFromData() const { return computeDurationsFromData; }
    float DropLevel() const { return dropLevel; }
    uint64_t MinDuration() const { return minDuration; }
    size_t SlotCount() const { return channelStatus.size(); }
    const std::map<int, int>& ChannelMap() const { return channelMap; }

private:
    Framework::DataBlock initData;
    int mode = 0;
    int minSendEvents;
    int minProcEvents;
    bool computeThresholdsFromData = true;
    bool computeDurationsFromData = true;
    float dropLevel = 0.0f;
    uint64_t minDuration = 0;
    std::map<int, int> channelMap;
    std::vector<ChannelStatus> channelStatus;
    std::vector<Framework::DataBlock> eventBuffer;
    std::vector<float> scratch;  // median selection
};

}  // namespace Modules

int _check_unit_hairpin_splitter();
