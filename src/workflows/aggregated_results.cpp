/*
 * Builds one aggregator per summary-table entry, routes a read's callback blocks to them by name,
 * and files read failures with the "error" aggregator.
 */
#include "workflows/aggregated_results.h"

#include <exception>

#include "workflows/aggregators_error.h"
#include "workflows/summary_table.h"

namespace Workflows {

AggregatedResults::AggregatedResults() {
    const auto& table = SummaryTable();
    aggregators.reserve(table.size());
    for (const SummaryKind& kind : table) {
        // Taken before push_back, so it names the new aggregator's slot; a repeated table name
        // maps to its last entry.
        nameToIndex[kind.name] = int(aggregators.size());
        aggregators.push_back(kind.make(kind.name));
    }
}

void AggregatedResults::Aggregate(const ReadResults& read) {
    std::exception_ptr firstFailure;
    for (const std::string& name : read.callbackOrder) {
        const auto index = nameToIndex.find(name);
        if (index == nameToIndex.end()) continue;
        AggregatorBase& aggregator = *aggregators[index->second];
        try {
            // A name in the order but absent from callbacks throws out_of_range here, handled like
            // a Store failure.
            aggregator.Store(read.callbacks.at(name));
        } catch (...) {
            // A half-written summary would pass for a complete one.
            aggregator.results.clear();
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    if (firstFailure) std::rethrow_exception(firstFailure);
}

void AggregatedResults::RecordError(const std::string& dataId, const std::string& message) {
    Framework::DataBlock failure;
    failure["data_id"] = dataId;
    failure["error_message"] = message;
    // The "error" entry must hold an ErrorAggregator; the cast is unchecked.
    auto& errors = static_cast<ErrorAggregator&>(*aggregators[nameToIndex.at("error")]);
    errors.results.clear();
    errors.Record(failure);
}

}  // namespace Workflows
