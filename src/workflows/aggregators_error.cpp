/*
 * Turns a harvest's failure blocks into one record: Store reports on standard error how many there
 * are and keeps the first, with read_id set to "error".
 */
#include "workflows/aggregators_error.h"

#include <iostream>
#include <string>

namespace Workflows {

void ErrorAggregator::Store(const std::vector<Framework::DataBlock>& blocks) {
    if (blocks.empty()) return;
    std::cerr << "Aggregating " << blocks.size() << " errors." << std::endl;
    Record(blocks.front());
}

void ErrorAggregator::Record(const Framework::DataBlock& failure) {
    results["read_id"] = std::string("error");
    CopyField(failure, "data_id");
    CopyField(failure, "error_message");
}

}  // namespace Workflows
