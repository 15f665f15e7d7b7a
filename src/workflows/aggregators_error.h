#pragma once
// "error": the failure record of a read whose worker job failed.

#include "workflows/aggregators_base.h"

namespace Workflows {

class ErrorAggregator : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    // Reports the number of failures on standard error and keeps the first.
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

}  // namespace Workflows
