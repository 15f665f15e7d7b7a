#include "workflows/aggregated_results.h"

#include <exception>

#include "workflows/aggregators_alignment.h"
#include "workflows/aggregators_barcode.h"
#include "workflows/aggregators_basecall.h"
#include "workflows/aggregators_error.h"
#include "workflows/aggregators_segmentation.h"
#include "workflows/aggregators_selftest.h"

namespace Workflows {

AggregatedResults::AggregatedResults()
    : aggregators{
          std::make_shared<DataTrimmerSummary>("data_trimmer_summary"),
          std::make_shared<EventDetectorSummary>("event_detector_summary"),
          std::make_shared<HairpinSplitterSummary>("hairpin_splitter_summary"),
          std::make_shared<BarcodeSummary>("barcode_summary"),
          std::make_shared<AlignerSummary>("aligner_summary_1d"),
          std::make_shared<AlignerSummary>("aligner_summary_template"),
          std::make_shared<AlignerSummary>("aligner_summary_complement"),
          std::make_shared<AlignerSummary>("aligner_summary_2d"),
          std::make_shared<CalibDetectorSummary>("calib_detector_summary_1d"),
          std::make_shared<CalibDetectorSummary>("calib_detector_summary_template"),
          std::make_shared<CalibDetectorSummary>("calib_detector_summary_complement"),
          std::make_shared<CalibDetectorSummary>("calib_detector_summary_2d"),
          std::make_shared<CallHandlerResults>("basecall_1d_callback"),
          std::make_shared<CallHandlerResults>("basecall_template_callback"),
          std::make_shared<CallHandlerResults>("basecall_complement_callback"),
          std::make_shared<Basecaller2dResults>("basecall_2d_callback"),
          std::make_shared<ErrorAggregator>("error"),
          std::make_shared<TestModule1Summary>("module1_summary"),
          std::make_shared<TestModule2Summary>("module2_output"),
      } {
    for (int i = 0; i < int(aggregators.size()); ++i) nameToIndex[aggregators[i]->name] = i;
}

void AggregatedResults::Aggregate(const ReadResults& read) {
    std::exception_ptr firstFailure;
    for (const std::string& name : read.callbackOrder) {
        const auto index = nameToIndex.find(name);
        if (index == nameToIndex.end()) continue;
        AggregatorBase& aggregator = *aggregators[index->second];
        try {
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
    auto& errors = static_cast<ErrorAggregator&>(*aggregators[nameToIndex.at("error")]);
    errors.results.clear();
    errors.Record(failure);
}

}  // namespace Workflows
