#pragma once
// Summaries of the data trimmer, the event detector and the hairpin splitter.

#include "workflows/aggregators_base.h"

namespace Workflows {

// "data_trimmer_summary": total duration, stall duration and trimming status.
class DataTrimmerSummary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

// "event_detector_summary": events found in the blocks detected successfully.
class EventDetectorSummary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

// "hairpin_splitter_summary": the last split report of the read.
class HairpinSplitterSummary : public AggregatorBase {
public:
    using AggregatorBase::AggregatorBase;
    void Store(const std::vector<Framework::DataBlock>& blocks) override;
};

}  // namespace Workflows
