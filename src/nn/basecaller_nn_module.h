#pragma once
// The module "basecaller": runs a network model over each channel's read in
// overlapping chunks of events (or of raw samples grouped into pseudo-events
// of the model's stride) and sends one chunk block per called chunk to a
// call handler.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/event_data.h"
#include "framework/flags.h"
#include "framework/module_base.h"
#include "nn/nn_runner.h"

namespace Common {
class Config;
}

namespace Modules {

class BasecallerNN : public Framework::ModuleBase {
public:
    struct ChannelData {
        unsigned long readStartTime = ~0UL;  // all bits set: no read in progress
        unsigned long strandStartTime = ~0UL;
        float samplingRate = 0.0f;
        std::string readId;
        Common::EventData<Deep> keptEvents;  // events carried from the read's previous block
        std::vector<float> keptRaw;          // samples carried from the read's previous block
        bool sent = false;                   // a chunk block of the read went out

        void Clear() { *this = ChannelData(); }
    };

    explicit BasecallerNN(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);
    /// Warnings about settings the configuration gives but the module does not use.
    static std::vector<std::string> SettingWarnings(const Common::Config& config,
                                                    const Framework::ModuleInterface::NodeTypes& nodes);

    std::string Name() const override;
    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptEvents(Framework::DataBlock& block);
    void AcceptRawRead(Framework::DataBlock& block);

    /// Calls one chunk and sends its chunk block; (events left, score), or
    /// (0, minus infinity) when the call kept no event. The chunk's columns
    /// move into the block. first and last bound the rows whose bucket
    /// events may go; the block carries NEW_READ when it is the first sent
    /// for the read, END_OF_READ when last.
    std::pair<int, float> CallEvents(Common::EventData<Deep>& events, std::vector<float>* raw, int channel,
                                     const std::string& dataId, unsigned long duration, bool first, bool last);

    /// dest[0, kept) = kept, then data from position start onwards.
    template <typename T>
    static void merge_data(std::vector<T>& dest, const std::vector<T>& kept, const std::vector<T>& data, int start);

private:
    // Link check, channel, flags, NO_DATA and the end of an interrupted read;
    // null when the block was a NO_DATA block, already forwarded.
    ChannelData* BeginBlock(Framework::DataBlock& block, int& channel, bool& newRead, bool& endOfRead);
    // Read id and start-time checks against the read the record holds.
    void CheckContinuation(const ChannelData& record, const std::string& readId, unsigned long readStart) const;
    // The block total is below min_events: an error, or the end of the read.
    void ShortBlock(ChannelData& record, int channel, const Framework::DataBlock& block, bool endOfRead);
    void SendEndMarker(const ChannelData& record, int channel, const Framework::DataBlock& block);
    void SendSummary(int channel, const Framework::DataBlock& block, const std::string& readId, int numEvents,
                     int calledEvents, float meanScore);
    ChannelData& Record(int channel);

    int overlap = 0;
    int minEvents = 0;
    int maxEvents = 0;
    float minQuality = 0.0f;
    float stayProb = 0.0f, stepProb = 0.0f, skipProb = 0.0f;
    float minProb = 0.0f;
    bool fixedPriors = false;
    bool homopolymerCorrect = false;
    float scalingStart = 0.0f, scalingEnd = 1.0f;
    std::shared_ptr<BasecallNN::NNRunner> runner;
    std::map<int, int> channelIndex;
    Framework::StrandSection strandSection = Framework::UNKNOWN;
    std::string outputLink;
    std::vector<ChannelData> channelData;
};

}  // namespace Modules

int _check_unit_basecaller();
