#pragma once
// Basecall records: the 1D call of a read joined from the call handler's
// pieces, and the 2D consensus call.

#include "workflows/aggregators_base.h"

namespace Workflows {

// "basecall_1d_callback", "basecall_template_callback",
// "basecall_complement_callback": joins every piece of a read into its whole
// event table, sequence, quality string and per-event call columns.
class CallHandlerResults : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

// "basecall_2d_callback": the first data block's 2D call.
class Basecaller2dResults : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

}  // namespace Workflows
