#pragma once
// The module "data_trimmer": drops the open-pore or stall stretch at the
// start of each read and passes the rest on in chunks of controlled size;
// reads whose first chunk is too short to judge are rejected whole.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class DataTrimmer : public Framework::ModuleBase {
public:
    /// The state of one channel's read in progress.
    struct ChannelData {
        std::string read_id;
        std::string data_id;  // of the latest chunk, for an end by a block that carries none
        int read_status = 0;  // 1 passing on, -1 rejected, 0 none or ended
        int next_chunk_start = 0;  // read offset of the first held sample
        unsigned long read_start_time = ~0UL;
        float sampling_rate = 0.0f;
        bool pending_new_read = true;  // the next chunk sent starts the read
        // Samples taken in but not yet sent are held_samples[held_begin ..]:
        // the sent front is dropped only once it is the larger part, so that
        // a read held over many chunks is not moved on every send.
        std::vector<float> held_samples;
        size_t held_begin = 0;
    };

    explicit DataTrimmer(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptRawRead(Framework::DataBlock& block);

    /// Takes raw[trim ..] into the channel's record and sends at most one chunk.
    void OutputRaw(int channel, const std::string& data_id, unsigned int flags, const std::vector<float>& raw,
                   unsigned long trim);

    /// (median, median absolute deviation) of the last 100 levels.
    static std::pair<float, float> FindThreshold(const std::vector<float>& levels);

private:
    /// Ends the channel's read in progress: a passed read sends its held
    /// samples as its last chunk, a rejected one its closing summary.
    void EndHeldRead(int channel, const Framework::DataBlock& block);
    void SendSummary(int channel, const ChannelData& record, const std::string& data_id, unsigned long chunk_start,
                     unsigned long duration, int status, bool end_of_read);

    float delta;
    float ev_threshold;
    int min_events;
    int ev_window;
    int min_samples_out;
    int round_samples_out;
    bool rna_stall_removal;
    float rna_stall_threshold = 0.0f;
    int rna_stall_average_window = 0;
    int rna_stall_window_length = 0;
    std::vector<ChannelData> channel_data;
    std::map<int, int> channel_map;
};

}  // namespace Modules

int _check_unit_data_trimmer();
