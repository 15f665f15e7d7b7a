#pragma once
// "barcode_summary": the barcode classification of a read, from its last block.

#include "workflows/aggregators_base.h"

namespace Workflows {

class BarcodeSummary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

}  // namespace Workflows
