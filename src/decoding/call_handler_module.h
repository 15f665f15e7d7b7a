#pragma once
// The module "call_handler": joins the called chunks of each channel's read
// with a read stitcher, sends every part of the read that has become final as a
// read block (and a last block at the end of the read), and can write each
// finished read to per-channel FASTQ and summary files.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoding/read_stitcher.h"
#include "decoding/scale_obj.h"
#include "framework/flags.h"
#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class CallHandler : public Framework::ModuleBase {
public:
    /// The read being assembled on one channel, with its files.
    struct ChannelData {
        unsigned long readStartTime = ~0UL;
        unsigned long strandStartTime = ~0UL;
        bool skipData = false;  // a BAD_READ was seen: data is dropped until the next NEW_READ
        bool readOpen = false;  // a read has started and no finished read was sent for it
        unsigned long strandDuration = 0;
        float samplingRate = 0.0f;
        float stayProb = 0.0f;
        float stepProb = 0.0f;
        float skipProb = 0.0f;
        std::string readId;
        std::string fastqFile;
        std::string fastqSequence;  // the read's bases as sent so far, after trims
        std::string fastqQstring;
        std::string summaryFile;
        BasecallCommon::ReadStitcher stitcher;

        explicit ChannelData(const BasecallCommon::ReadStitcher& stitcher) : stitcher(stitcher) {}
        /// Back to idle after a read ends or the channel is reset.
        void EndRead();
    };

    explicit CallHandler(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    /// Refuses a k-mer length other than those the stitcher joins, naming
    /// `model`, where the length comes from: every read that got a call would
    /// fail. Its constructor checks "labllen"; construction checks each
    /// network caller's model, as a k-mer table of another length is refused
    /// where it loads.
    static void RequireJoinableKmerLength(int k, const std::string& model);

    std::string Name() const override;
    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    /// Every input name is served by AcceptBasecall.
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptBasecall(Framework::DataBlock& block);

    /// Sends a finished read without bases for a read that ends with nothing stored.
    void EndEmptyRead(int channel, const std::string& dataId, const Framework::DataBlock& block);
    /// Builds and sends one read block; trim -1 sends no bases (and trim 0).
    void OutputResults(int channel, const std::string& dataId, unsigned long duration, int trim, float meanQscore,
                       float callScore, Framework::StrandSection section,
                       const std::shared_ptr<BasecallHMM::ScaleObj>& scaling, unsigned int flags);

    /// pattern with every "%CHANNEL%" replaced by the channel number; empty
    /// when the pattern holds none.
    static std::string Substitute(const std::string& pattern, int channel);
    void WriteFastq(int channel, float meanQscore, float callScore);
    void WriteSummary(int channel, float meanQscore, float callScore, int numEvents, int sequenceLength,
                      unsigned long duration);

    int overlap;
    int labllen;
    bool fastqOut;
    std::string recordBase;
    std::vector<std::string> labels;
    std::map<int, int> channelSlots;
    Framework::StrandSection strandSection;
    std::string outputLink;
    std::vector<ChannelData> channelData;

private:
    ChannelData& Record(int channel);
};

}  // namespace Modules

/// Anchor that links this module's registration into the extension module.
int _check_unit_call_handler();
