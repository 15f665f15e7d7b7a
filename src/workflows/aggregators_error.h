#pragma once
// "error": the failure record of a harvest's failed jobs, and of a read that
// failed.

#include "workflows/aggregators_base.h"

namespace Workflows {

class ErrorAggregator : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    // Reports the number of failures on standard error and keeps the first.
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
    // Keeps one failure without reporting it: "data_id" and "error_message"
    // copied as held.
    void Record(const Framework::DataBlock& failure);
};

}  // namespace Workflows
