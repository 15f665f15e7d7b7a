// The calls of class `Brennvik` other than construction: reads in, results
// out, draining and warnings. Each forwards to the pipeline runner.

#include <vector>

#include "binding/brennvik_py.h"
#include "binding/py_text.h"
#include "workflows/aggregated_results.h"
#include "workflows/pipeline_runner.h"

namespace bp = boost::python;

bp::list BrennvikPy::GetWarnings() {
    bp::list out;
    for (const auto& warning : warnings) {
        out.append(BPTools::Utf8ToStr(warning));
    }
    // Only a complete list empties the store: a decoding error keeps the warnings.
    warnings.clear();
    return out;
}

int BrennvikPy::WorkersReady() const { return runner->WorkersReady(); }

void BrennvikPy::PassData(const bp::dict& read) {
    Framework::DataBlock block;
    DictToDataBlock(read, block);
    // Python hands the start sample as a 32-bit int; modules read it as an
    // unsigned 64-bit sample index (a negative value is sign-extended).
    const int startTime = Framework::extract<int>(block, "start_time");
    block["start_time"] = static_cast<unsigned long>(static_cast<long>(startTime));
    runner->passData(block, -1);
}

bp::dict BrennvikPy::GetResults() {
    const std::vector<Workflows::AggregatedResults> results = runner->GetResults();
    return VecAggResultsToDict(results);
}

void BrennvikPy::FinishAllJobs() { runner->FinishAllJobs(); }
