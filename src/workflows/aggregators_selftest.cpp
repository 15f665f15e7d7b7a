#include "workflows/aggregators_selftest.h"

#include "workflows/first_data_block.h"

namespace Workflows {

void TestModule1Summary::Store(const std::vector<Framework::DataBlock>& blocks) {
    if (blocks.empty()) return;
    for (const char* key : {"data_id", "read_id", "read_start_time", "str_len"})
        CopyField(blocks.front(), key);
}

void TestModule2Summary::Store(const std::vector<Framework::DataBlock>& blocks) {
    const Framework::DataBlock* chosen = FirstDataBlock(blocks);
    if (!chosen) return;
    for (const char* key : {"data_id", "read_id", "read_start_time", "final_string", "final_value"})
        CopyField(*chosen, key);
}

}  // namespace Workflows
