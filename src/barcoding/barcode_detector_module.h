#pragma once
// The module "barcode_detector": keeps the first and last bases of each read
// per channel, classifies the read's barcode arrangement from them and sends
// a per-read summary; every block is passed on under the name it came with.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "barcoding/barcode_scorer.h"
#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class BarcodeDetector : public Framework::ModuleBase {
public:
    struct ChannelData {
        bool badRead = false;
        std::string frontWindow;  // "[done]" once handed to the scorer
        std::string rearWindow;
        size_t readLength = 0;  // bases received for the read, less its trims
        std::vector<Barcoding::BarcodeDetectResult> frontResults;
        void Clear();
    };

    /// Without "arrangements" in the settings the module only passes blocks on.
    explicit BarcodeDetector(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptBasecall(Framework::DataBlock& block);

private:
    void PassOn(const std::string& message, Framework::DataBlock& block);
    void InspectFrontWindow(ChannelData& record, bool endOfRead, Framework::DataBlock& summary, std::string& log);
    void FinaliseRead(ChannelData& record, Framework::DataBlock& summary, std::string& log);

    std::shared_ptr<Barcoding::BarcodeScorer> scorer;
    std::map<int, int> channelIndex;
    std::vector<ChannelData> channelData;
    int frontWindowSize = 0;
    int rearWindowSize = 0;
};

}  // namespace Modules

int _check_unit_barcode_detector();
