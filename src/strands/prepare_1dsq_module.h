#pragma once
// The module "prepare_1dsq": splits one record carrying two basecalled 1D
// reads (fields prefixed "template_" and "complement_") into a template read
// and a complement read for the 2D caller, after a notice on "notify_2d".

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class Prepare1dSq : public Framework::ModuleBase {
public:
    explicit Prepare1dSq(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptPairedReads(Framework::DataBlock& block);

    const std::map<int, int>& ChannelMap() const { return channelMap; }

private:
    std::map<int, int> channelMap;
};

/// The k-mer texts of a field of k-mer state indices (a shared vector of int;
/// anything else raises boost::bad_any_cast, naming the field and the type it
/// needs). k must lie in 1 to 15 and every index in 0 to 4^k - 1; field names
/// the field in those errors.
std::shared_ptr<std::vector<std::string>> StateToLabel(const boost::any& value, int k, const std::string& field);

}  // namespace Modules

int _check_unit_prepare_1dsq();
