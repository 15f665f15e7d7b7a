#pragma once
// The module "event_detector": segments raw chunks into event tables with
// the multi t-test detector, holds events back per channel until a block can
// carry enough of them or the read ends, and trims each read's front events.

#include <map>
#include <string>
#include <vector>

#include "common/event_data.h"
#include "framework/module_base.h"
#include "segmentation/multi_ttest.h"

namespace Common {
class Config;
}

namespace Modules {

class EventDetector : public Framework::ModuleBase {
public:
    /// Events of one channel's read that were detected but not yet sent.
    struct ChannelData {
        explicit ChannelData(float sampling_rate = 0.0f) : sampling_rate(sampling_rate) {}
        ChannelData(ChannelData&&) = default;
        ChannelData& operator=(ChannelData&&) = default;

        /// A read has begun here and not all of it was sent.
        bool Holds() const { return held_events.size() > 0 || pending_new_read; }

        Common::EventData<Deep> held_events;  // starts already offset into the read
        std::string read_id;
        std::string data_id;  // of the latest chunk, for a flush by a block that carries none
        unsigned long read_start = ~0UL;
        float sampling_rate;
        bool pending_new_read = false;  // the held events include the read's first block
    };

    explicit EventDetector(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    void SwapChannelData(int channel, int other_channel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptRawRead(Framework::DataBlock& block);
    void BufferEventData(int channel, const Common::EventData<Deep>& events);
    /// Sends the held events followed by events as one block; the record is
    /// not changed.
    void FlushEventData(int channel, const Common::EventData<Deep>& events, const std::string& data_id, bool new_read,
                        bool end_of_read);

private:
    /// Sends what the channel holds as the end of its read and empties it.
    void EndHeldRead(int channel, const Framework::DataBlock& block);
    ChannelData& Record(int channel) { return channel_data[channel_map.at(channel)]; }

    int trim_front;
    int window1;
    int window2;
    int min_events;
    float threshold1;
    float threshold2;
    float peak_height;
    std::map<int, int> channel_map;
    std::vector<ChannelData> channel_data;
    // Detection buffers, reused from chunk to chunk.
    Common::MultiTTestWorkspace workspace;
    Common::EventData<Deep> new_events;
};

}  // namespace Modules

int _check_unit_event_detector();
