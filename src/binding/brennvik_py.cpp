// The calls of class `Brennvik` other than construction: reads in, results
// out, draining and warnings. Each forwards to the pipeline runner, which
// runs the modules in the numeric floating-point mode. The values converted
// here are converted in that mode too, and the caller's thread gets its own
// mode back from every call.

#include <memory>
#include <stdexcept>
#include <vector>

#include "binding/brennvik_py.h"
#include "binding/py_text.h"
#include "binding/python_error.h"
#include "binding/read_fields.h"
#include "common/float_mode.h"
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
    {
        // Converted and checked in the modules' mode, so that a float below
        // the normal range is 0 here as it is to them.
        const Common::NumericModeScope numericMode;
        BPTools::CheckReadFields(read, fieldsRead);
        DictToDataBlock(read, block);
        BPTools::TakeProbabilities(block, fieldsRead);
        // Python hands the start sample as a 32-bit int; modules read it as an
        // unsigned 64-bit sample index, sign-extended (-1 becomes 2^64 - 1).
        const int startTime = Framework::extract<int>(block, "start_time");
        block["start_time"] = static_cast<unsigned long>(static_cast<long>(startTime));
        // Results come back keyed by read id: a read without one could never be
        // told apart, nor its failure filed under it.
        Framework::extract<std::string>(block, "read_id");
        BPTools::CheckReadValues(block, fieldsRead);
    }
    runner->passData(block, -1);
}

bp::dict BrennvikPy::GetResults() {
    // The summaries read the modules' values as the modules do.
    const Common::NumericModeScope numericMode;
    bp::dict out;
    // The conversion runs inside the harvest: if it fails, the harvest's
    // reads come back with the next call, each with an "error" record.
    try {
        runner->GetResults([&out](std::vector<Workflows::AggregatedResults>& results) {
            try {
                out = VecAggResultsToDict(results);
            } catch (const bp::error_already_set&) {
                throw BPTools::PendingPythonError();
            }
        });
    } catch (const BPTools::PendingPythonError&) {
        bp::throw_error_already_set();
    }
    return out;
}

void BrennvikPy::FinishAllJobs() { runner->FinishAllJobs(); }
