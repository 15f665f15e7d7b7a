#pragma once
// One read's summaries: the nineteen aggregators, one per known callback name.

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
    // callback order; names without an aggregator are skipped.
    void Aggregate(const ReadResults& read);

    std::string readId;
    std::vector<std::shared_ptr<AggregatorBase>> aggregators;
    std::map<std::string, int> nameToIndex;
};

}  // namespace Workflows
