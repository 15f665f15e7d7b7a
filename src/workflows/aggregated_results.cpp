#include "workflows/aggregated_results.h"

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
    for (const std::string& name : read.callbackOrder) {
        const auto index = nameToIndex.find(name);
        if (index == nameToIndex.end()) continue;
        aggregators[index->second]->Store(read.callbacks.at(name));
    }
}

}  // namespace Workflows
