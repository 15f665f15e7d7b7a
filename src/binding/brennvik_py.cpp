// The calls of class `Brennvik` other than construction: reads in, results
// out, draining and warnings. Each forwards to the pipeline runner.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "binding/brennvik_py.h"
#include "binding/py_text.h"
#include "binding/read_fields.h"
#include "common/text_utils.h"
#include "workflows/aggregated_results.h"
#include "workflows/pipeline_runner.h"

namespace bp = boost::python;

namespace {

// A non-finite sample or sampling rate would not fail anywhere but silently
// spoil the read's events (or every time option turned into samples).
void CheckSignal(const Framework::DataBlock& block) {
    using FloatVec = std::shared_ptr<std::vector<float>>;
    if (block.HasField("raw") && block.at("raw").type() == typeid(FloatVec)) {
        const std::vector<float>& raw = *boost::any_cast<const FloatVec&>(block.at("raw"));
        for (size_t i = 0; i < raw.size(); ++i)
            if (!std::isfinite(raw[i]))
                throw std::invalid_argument("Field 'raw' holds a non-finite sample (" + Common::Sprintf("%g", raw[i]) +
                                            ") at index " + std::to_string(i) + ".");
    }
    if (block.HasField("sampling_rate") && block.at("sampling_rate").type() == typeid(float)) {
        const float rate = boost::any_cast<float>(block.at("sampling_rate"));
        if (!(rate > 0.0f && std::isfinite(rate)))
            throw std::invalid_argument("Field 'sampling_rate' must be a positive finite number, not " +
                                        Common::Sprintf("%g", rate) + ".");
    }
}

}  // namespace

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
    BPTools::CheckReadFields(read, samplingRateRead);
    Framework::DataBlock block;
    DictToDataBlock(read, block);
    // Python hands the start sample as a 32-bit int of at least 0; modules
    // read it as an unsigned 64-bit sample index.
    const int startTime = Framework::extract<int>(block, "start_time");
    block["start_time"] = static_cast<unsigned long>(startTime);
    // Results come back keyed by read id: a read without one could never be
    // told apart, nor its failure filed under it.
    Framework::extract<std::string>(block, "read_id");
    CheckSignal(block);
    runner->passData(block, -1);
}

bp::dict BrennvikPy::GetResults() {
    const std::vector<Workflows::AggregatedResults> results = runner->GetResults();
    return VecAggResultsToDict(results);
}

void BrennvikPy::FinishAllJobs() { runner->FinishAllJobs(); }
