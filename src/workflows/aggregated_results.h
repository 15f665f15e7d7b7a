#pragma once
// One read's summaries: one aggregator per name of the summary table.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "workflows/aggregators_base.h"
#include "workflows/pipeline_results.h"

namespace Workflows {

class AggregatedResults {
public:
    AggregatedResults();

    // Hands each callback name's blocks to its aggregator, in the read's
    // callback order; names without an aggregator are skipped. An aggregator
    // that throws is left empty, the others still run, and the first
    // exception is rethrown at the end.
    void Aggregate(const ReadResults& read);

    // Files a failure of this read under "error" ("read_id" "error", the
    // read's "data_id" and the "error_message"), without the harvest's
    // report on standard error.
    void RecordError(const std::string& dataId, const std::string& message);

    std::string readId;
    std::vector<std::shared_ptr<AggregatorBase>> aggregators;
    std::map<std::string, int> nameToIndex;
};

}  // namespace Workflows
