#pragma once
// The module "basecaller_2d": collects, channel by channel, the called
// template and complement of a read that the hairpin splitter confirmed as
// two-stranded, and when the complement's last block arrives re-calls both
// strands and joins them into one consensus ("2D") read.

#include <boost/numeric/ublas/matrix.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoding/qscore_adjuster.h"
#include "decoding/scale_obj.h"
#include "framework/module_base.h"
#include "hmm/hmm_caller_scaled.h"
#include "twod/caller_wrappers.h"
#include "twod/read_stitcher_2d.h"
#include "twod/viterbi_2d.h"

namespace Common {
class Config;
}
namespace BasecallNN {
class NNCaller;
}

namespace Modules {

/// What one strand's network 1D caller is built from.
struct NN1DCallerInitData {
    std::shared_ptr<BasecallNN::NNCaller> network;
    Basecall2D::TransProbs trans{0.0f, 0.0f, 0.0f};
    float relSkipProb = 0.0f;
};

/// What one strand's HMM 1D caller is built from.
struct HMM1DCallerInitData {
    float ignoreProb = 0.0f, ignorePenalty = 0.0f;
    std::vector<float> level, sigma, noise, lambda;
    Basecall2D::TransProbs trans{0.0f, 0.0f, 0.0f};
    BasecallHMM::ScaleObj scaling;
    int iterations = 0;
};

class Basecaller2D : public Framework::ModuleBase {
public:
    struct ChannelData {
        unsigned long readStartTime = ~0UL;  // all ones: not yet known
        std::string readId;
        std::vector<Basecall2D::ReadStitcher2D> stitchers = std::vector<Basecall2D::ReadStitcher2D>(2);
        bool confirmed = false;
        void Clear();
    };

    explicit Basecaller2D(Framework::DataBlock& settings);
    static void AddOptions(Common::Config& config);
    /// Warnings on settings that construct but are likely a mistake; the
    /// HMM re-calls' settings are warned of only where the descriptor's
    /// callers make the re-calls the HMM's.
    static std::vector<std::string> SettingWarnings(const Common::Config& config,
                                                    const Framework::ModuleInterface::NodeTypes& nodes);

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;
    void AcceptBasecall(Framework::DataBlock& block);
    void Confirm2D(Framework::DataBlock& block);
    void Make2DCall(int channel, const std::string& dataId);
    // Sends the end of a read that gets no 2D call, as a block without data,
    // so that the read comes back also where only the 2D call is taken.
    void EndWithoutCall(int channel, const std::string& dataId, const std::string& readId);

    std::shared_ptr<Basecall2D::CallerWrapperBase> MakeCaller(NN1DCallerInitData& init);
    std::shared_ptr<Basecall2D::CallerWrapperBase> MakeCaller(HMM1DCallerInitData& init);
    void CollectNNInitData(Framework::DataBlock& settings);
    void CollectHMMInitData(Framework::DataBlock& settings);

    /// One quality character per qscore (a space for a non-finite one) and
    /// the mean quality: -10 log10 of the mean error probability.
    static std::pair<std::string, float> QualityString(const std::vector<float>& qscores);

    bool NetworkMode() const { return !nnInitData.empty(); }
    bool HomopolymerCorrect() const { return homopolymerCorrect; }
    const boost::numeric::ublas::matrix<int>& ScoreMatrix() const { return scoreMatrix; }

private:
    ChannelData& Record(int channel);

    boost::numeric::ublas::matrix<int> scoreMatrix;
    int gapPenalty, startEndPenalty, chunkSize, overlap, bandSize;
    int callerStates = 0;  // k-mer states of the 1D callers' models
    float samplingRate = 0.0f;
    bool homopolymerCorrect = false;
    BasecallCommon::QScoreAdjuster qscoreAdjuster;
    std::vector<HMM1DCallerInitData> hmmInitData;
    std::vector<NN1DCallerInitData> nnInitData;
    std::vector<std::string> labels;
    std::map<std::string, int> labelIndex;
    std::map<int, int> channelIndex;
    std::vector<ChannelData> channelData;
    // One HMM per strand over the strand's record, built on first use and
    // kept, so that its work buffers are reused from read to read.
    std::shared_ptr<BasecallHMM::HMMCallerScaled> hmmCallers[2];
    // The 2D decoder's buffers, kept from read to read.
    std::shared_ptr<Basecall2D::Viterbi2D::Workspace> workspace = std::make_shared<Basecall2D::Viterbi2D::Workspace>();
};

}  // namespace Modules

int _check_unit_basecaller_2d();
int check_unit_basecaller_2d();
