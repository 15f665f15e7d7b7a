#pragma once
// The two aggregators of the binding's conversion self-test.

#include <string>
#include <vector>

#include "workflows/aggregators_base.h"

namespace Workflows {

// "module1_summary": copies from the first block, whatever its flags.
class TestModule1Summary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
    // The fields it copies, as the block holds them.
    static const std::vector<std::string>& Copied();
};

// "module2_output": copies from the first block that carries data.
class TestModule2Summary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
    static const std::vector<std::string>& Copied();
};

}  // namespace Workflows
