#pragma once
// The module "read_slicer": cuts the raw signal of each whole read into
// consecutive slices of bounded length and sends each slice as a block.

#include <map>
#include <string>

#include "framework/module_base.h"

namespace Common {
class Config;
}

namespace Modules {

class ReadSlicer : public Framework::ModuleBase {
public:
    explicit ReadSlicer(Framework::DataBlock& settings);

    static void AddOptions(Common::Config& config);
    // What the type states where it registers.
    static Framework::ModuleInterface Interface();

    void SwapChannelData(int channel, int otherChannel, Framework::ModuleBase& other) override;
    void Invoke(const std::string& function, Framework::DataBlock& block) override;

    void AcceptEntireRead(Framework::DataBlock& block);

    /// Flags of one slice: NEW_READ only on the first, END_OF_READ and
    /// END_OF_STREAM only on the last; every other bit on every slice.
    unsigned int SliceFlags(unsigned int flags, bool first, bool last) const;

private:
    unsigned long slice_length;  // 0: blocks pass unsliced
    std::map<int, int> channel_map;
};

}  // namespace Modules

int _check_unit_read_slicer();
