#pragma once
// Alignment records: the one summary block of the aligner or the calibration
// detector, without the framework's stamps and with prefixed field names.

#include <string>

#include "workflows/aggregators_base.h"

namespace Workflows {

class AlignerSummary : public AggregatorBase {
public:
    explicit AlignerSummary(const std::string& name) : AggregatorBase(name), prefix("alignment_") {}
    void Store(const std::vector<Framework::DataBlock>& blocks) override;

    std::string prefix;
};

class CalibDetectorSummary : public AlignerSummary {
public:
    explicit CalibDetectorSummary(const std::string& name) : AlignerSummary(name) {
        prefix = "calibration_strand_";
    }
};

}  // namespace Workflows
