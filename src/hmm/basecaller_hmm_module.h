#pragma once
// The module "basecaller_hmm": calls each channel's read events in overlapping
// chunks with the rescaling k-mer HMM and sends one chunk block per called
// chunk to a call handler; the channel keeps the scaling and transitions of its
// last good message for later messages and reads.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/event_data.h"
#include "decoding/scale_obj.h"
#include "framework/flags.h"
#include "framework/module_base.h"
#include "hmm/hmm_caller_scaled.h"

namespace Common {
class Config;
}

namespace Modules {

class BasecallerHMM : public Framework::ModuleBase {
public:
    struct ChannelData {
        unsigned long readStartTime = ~0UL;  // all bits set: no read in progress
        unsigned long strandStartTime = ~0UL;
        float samplingRate = 0.0f;
        std::string readId;
        Common::EventData<Deep> keptEvents;  // end of the previous message; carried events during a message
        BasecallHMM::ScaleObj channelScaling;
        bool scalingSet = false;
        float scalingScore = 0.0f;  // mean per-event score of the message channelScaling comes from
        bool rejected = false;
        std::vector<float> transitions;  // stay, step, skip, slip

        /// Ends the read in progress; scaling and transitions carry over.
        void Clear();
    };

    explicit BasecallerHMM(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);
    /// Warnings of settings that make every read slow.
    static std::vector<std::string> SettingWarnings(const Common::Config& config,
                                                    const Framework::ModuleInterface::NodeTypes& nodes);

    std::string Name() const override;
    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptEvents(Framework::DataBlock& block);

    /// Calls one chunk and sends its chunk block; (events called, score), or
    /// (0, minus infinity) when the chunk failed.
    std::pair<int, float> CallEvents(int channel, const std::string& dataId, Common::EventData<Deep>& events,
                                     BasecallHMM::ScaleObj& scaling, std::vector<float>& trans, int iterations,
                                     bool newRead, bool last, int carried, float& scoreSum, int& called);

    /// Trimmed mean of the event means minus scale times that of the model
    /// levels (a tenth cut at each end): the shift of a read under a given
    /// scale. Medians would be steadier against outliers but jump between the
    /// modes of a model's levels, and a start some pA off sends the rescaling
    /// to a wrong optimum.
    float ScaledCoarseShift(const std::vector<float>& means, float scale) const;

    /// base with the scale and shift of the read whose event means are given:
    /// the spread of the means between their tenth and ninetieth percentiles
    /// over that of the model levels, and the shift as ScaledCoarseShift gives
    /// it under that scale. Unchanged scale where the spread gives none.
    BasecallHMM::ScaleObj ReadScaling(const std::vector<float>& means, BasecallHMM::ScaleObj base) const;

    /// destination[0, k) = kept values, destination[k, d) = data from start.
    template <typename T>
    static void merge_data(std::vector<T>& destination, const std::vector<T>& kept, const std::vector<T>& data,
                           int start);

private:
    void CallMessage(ChannelData& record, int channel, const Framework::DataBlock& message,
                     const Common::EventData<Deep>& events, bool newRead, bool endOfRead, int iterations,
                     Framework::DataBlock& badRead, Framework::DataBlock* summary);
    std::pair<int, float> CallFirstChunk(ChannelData& record, bool carriedStart, int channel,
                                         const std::string& dataId, const std::vector<float>& means,
                                         BasecallHMM::ScaleObj& scaling, std::vector<float>& trans, float& startVar,
                                         int iterations, bool last, int carried, float& scoreSum, int& called);
    std::pair<int, float> SendChunk(int channel, const std::string& dataId, Common::EventData<Deep>& events,
                                    BasecallCommon::CallResult<Deep>& result, const BasecallHMM::ScaleObj& scaling,
                                    const std::vector<float>& trans, bool newRead, bool last, int carried,
                                    float& scoreSum, int& called);
    ChannelData& Record(int channel);

    bool useCoarseScaling;
    int minEvents, maxEvents, overlap;
    float minQuality, minScalingQuality;
    int iterations, newChannelIterations, newReadIterations;
    float stayProb, skipProb, slipProb, ignoreProb, ignorePenalty;
    std::vector<float> level, sigma, noise, lambda;
    float levelCentre = 0.0f;  // trimmed mean of level
    float levelSpread = 0.0f;  // ninetieth less tenth percentile of level
    std::vector<float> priors;  // stay, step, skip, slip from the settings
    std::map<int, int> channelSlots;
    Framework::StrandSection strandSection;
    std::string outputLink;
    std::vector<ChannelData> channelData;
    // One caller for every chunk: its posterior and work buffers stay
    // allocated from chunk to chunk.
    std::unique_ptr<BasecallHMM::HMMCallerScaled> caller;
    // A new read's further starts, made on first use: the chunk block of the
    // call that wins views the posteriors of its own caller.
    std::unique_ptr<BasecallHMM::HMMCallerScaled> restartCaller;
    Common::EventData<Deep> chunk;
};

}  // namespace Modules

int _check_unit_basecaller_hmm();
