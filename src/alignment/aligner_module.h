#pragma once
// The module "aligner": joins the sequence pieces of each channel's read,
// aligns the whole read at its end through an alignment back end, sends one
// alignment summary per read on "summary" and passes every block on under
// the link name it arrived with. Without a back end it only forwards.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alignment/ext_align_caller.h"
#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class Aligner : public Framework::ModuleBase {
public:
    struct ChannelData {
        bool badRead = false;         // the read was marked BAD_READ: blocks are only passed on
        std::string storedSequence;   // the read's bases so far, after every trim
        void Clear() {
            storedSequence.clear();
            badRead = false;
        }
        bool Empty() const { return storedSequence.empty(); }
    };

    /// The back end a node's options configure (prefix node + "."), null
    /// without a reference or method. Settings that may be meant but are
    /// likely mistakes add a line to `warnings`.
    static std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller> MakeAlignCaller(Framework::DataBlock& init,
                                                                                std::string node,
                                                                                std::vector<std::string>& warnings);

    explicit Aligner(Framework::DataBlock& settings);
    ~Aligner() override = default;

    static void AddOptions(Common::Config& config);
    // What the aligner and the calibration detector state where they register.
    static Framework::ModuleInterface Interface();
    static void AddOptionsInternal(Common::Config& config, std::string prefix);

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    /// Every input name is served alike.
    void Invoke(const std::string& function, Framework::DataBlock& block) override;
    void AcceptBasecall(Framework::DataBlock& block);

    /// Whether the finished read is to be aligned.
    virtual bool PreCheck(Framework::DataBlock& read, std::string& sequence);
    /// Runs after a successful alignment, before the read block is sent on.
    virtual void PostCheck(Framework::DataBlock& summary, Framework::DataBlock& read);

    std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller> alignCaller;
    std::map<int, int> channelIndex;
    float minCoverage = 0.0f;
    bool reverseDirection = false;
    std::vector<ChannelData> channelData;

private:
    ChannelData& Record(int channel);
    void AlignRead(Framework::DataBlock& block, const std::string& sequence, Framework::DataBlock& summary);
};

}  // namespace Modules

int _check_unit_aligner();
