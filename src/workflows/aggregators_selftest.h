#pragma once
// The two aggregators of the binding's conversion self-test.

#include "workflows/aggregators_base.h"

namespace Workflows {

// "module1_summary": copies from the first block, whatever its flags.
class TestModule1Summary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

// "module2_output": copies from the first block that carries data.
class TestModule2Summary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

}  // namespace Workflows
