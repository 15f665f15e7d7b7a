#include "workflows/aggregators_error.h"

#include <iostream>
#include <string>

namespace Workflows {

void ErrorAggregator::Store(const std::vector<Framework::DataBlock>& blocks) {
    if (blocks.empty()) return;
    std::cerr << "Aggregating " << blocks.size() << " errors." << std::endl;
    results["read_id"] = std::string("error");
    CopyField(blocks.front(), "data_id");
    CopyField(blocks.front(), "error_message");
}

}  // namespace Workflows
