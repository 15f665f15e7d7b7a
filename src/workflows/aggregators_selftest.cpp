/*
 * Self-test summaries that copy fixed field lists into the record as the block holds them. Module
 * 1 copies from the first block whatever its flags, and module 2 from the first block whose flags
 * lack NO_DATA. Copied() returns each list, built once on its first call.
 */
#include "workflows/aggregators_selftest.h"

#include "workflows/first_data_block.h"

namespace Workflows {

const std::vector<std::string>& TestModule1Summary::Copied() {
    static const std::vector<std::string> fields = {"data_id", "read_id", "read_start_time", "str_len"};
    return fields;
}

void TestModule1Summary::Store(const std::vector<Framework::DataBlock>& blocks) {
    if (blocks.empty()) return;
    for (const std::string& key : Copied()) CopyField(blocks.front(), key);
}

const std::vector<std::string>& TestModule2Summary::Copied() {
    static const std::vector<std::string> fields = {"data_id", "read_id", "read_start_time", "final_string",
                                                    "final_value"};
    return fields;
}

void TestModule2Summary::Store(const std::vector<Framework::DataBlock>& blocks) {
    // Null when there are no blocks or every block is flagged NO_DATA, and the record then stays
    // untouched.
    const Framework::DataBlock* chosen = FirstDataBlock(blocks);
    if (!chosen) return;
    for (const std::string& key : Copied()) CopyField(*chosen, key);
}

}  // namespace Workflows
