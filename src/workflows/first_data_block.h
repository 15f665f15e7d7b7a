#pragma once
// The first block of a read that carries data (its flags lack NO_DATA).

#include <vector>

#include "framework/data_block.h"
#include "framework/flags.h"

namespace Workflows {

// Reads "flags" of every block up to the one returned; null when none.
inline const Framework::DataBlock* FirstDataBlock(const std::vector<Framework::DataBlock>& blocks) {
    for (const Framework::DataBlock& block : blocks) {
        if (!(Framework::extract<unsigned int>(block, "flags") & Framework::NO_DATA)) return &block;
    }
    return nullptr;
}

}  // namespace Workflows
