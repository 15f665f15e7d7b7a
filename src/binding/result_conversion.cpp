// Per-read summaries -> {read id: {callback name: summary dict}}.

#include "binding/brennvik_py.h"
#include "binding/py_text.h"
#include "workflows/aggregated_results.h"

namespace bp = boost::python;

using BPTools::Utf8ToStr;

// A read id that repeats, or an aggregator name that repeats within one read, keeps only the
// summary written last, since both are dict keys.
bp::dict BrennvikPy::VecAggResultsToDict(const std::vector<Workflows::AggregatedResults>& results) {
    bp::dict out;
    for (const auto& read : results) {
        bp::dict summaries;
        for (const auto& aggregator : read.aggregators) {
            // A read whose aggregators are all empty still gets an entry that maps to an empty
            // dict.
            if (aggregator->results.empty()) continue;
            bp::dict summary;
            DataBlockToDict(aggregator->results, summary);
            summaries[Utf8ToStr(aggregator->name)] = summary;
        }
        out[Utf8ToStr(read.readId)] = summaries;
    }
    return out;
}
