/*
 * Builds, once, the table of every summary kind. Each entry holds a factory for its aggregator,
 * how several blocks of a read are combined, who sends the blocks, the strand it covers and, for
 * self-test entries, the fields copied. FindSummary looks a callback name up in that table.
 */
#include "workflows/summary_table.h"

#include <algorithm>

#include "workflows/aggregators_alignment.h"
#include "workflows/aggregators_barcode.h"
#include "workflows/aggregators_basecall.h"
#include "workflows/aggregators_error.h"
#include "workflows/aggregators_segmentation.h"
#include "workflows/aggregators_selftest.h"

namespace Workflows {

namespace {

// One instantiation per aggregator type, so every entry can hold a plain function pointer matching
// SummaryKind::make.
template <class T>
std::shared_ptr<AggregatorBase> Make(const std::string& name) {
    return std::make_shared<T>(name);
}

}  // namespace

const std::vector<SummaryKind>& SummaryTable() {
    using Several = SummaryKind::Several;
    using Source = SummaryKind::Source;
    using namespace Framework;
    // Entry order is the order of a read's aggregators. Only the two self-test entries set
    // fieldsCopied, from their types' Copied() lists; every other entry leaves it null.
    static const std::vector<SummaryKind> table{
        {"data_trimmer_summary", &Make<DataTrimmerSummary>, Several::Sum, Source::Module, UNKNOWN},
        {"event_detector_summary", &Make<EventDetectorSummary>, Several::Sum, Source::Module, UNKNOWN},
        {"hairpin_splitter_summary", &Make<HairpinSplitterSummary>, Several::KeepLast, Source::Module, UNKNOWN},
        {"barcode_summary", &Make<BarcodeSummary>, Several::KeepLast, Source::Module, UNKNOWN},
        {"aligner_summary_1d", &Make<AlignerSummary>, Several::OneOnly, Source::Module, ONE_D},
        {"aligner_summary_template", &Make<AlignerSummary>, Several::OneOnly, Source::Module, TEMPLATE},
        {"aligner_summary_complement", &Make<AlignerSummary>, Several::OneOnly, Source::Module, COMPLEMENT},
        {"aligner_summary_2d", &Make<AlignerSummary>, Several::OneOnly, Source::Module, TWO_D},
        {"calib_detector_summary_1d", &Make<CalibDetectorSummary>, Several::OneOnly, Source::Module, ONE_D},
        {"calib_detector_summary_template", &Make<CalibDetectorSummary>, Several::OneOnly, Source::Module, TEMPLATE},
        {"calib_detector_summary_complement", &Make<CalibDetectorSummary>, Several::OneOnly, Source::Module,
         COMPLEMENT},
        {"calib_detector_summary_2d", &Make<CalibDetectorSummary>, Several::OneOnly, Source::Module, TWO_D},
        {"basecall_1d_callback", &Make<CallHandlerResults>, Several::Join, Source::Module, ONE_D},
        {"basecall_template_callback", &Make<CallHandlerResults>, Several::Join, Source::Module, TEMPLATE},
        {"basecall_complement_callback", &Make<CallHandlerResults>, Several::Join, Source::Module, COMPLEMENT},
        {"basecall_2d_callback", &Make<Basecaller2dResults>, Several::KeepFirst, Source::Module, TWO_D},
        {"error", &Make<ErrorAggregator>, Several::KeepFirst, Source::Failures, UNKNOWN},
        {"module1_summary", &Make<TestModule1Summary>, Several::KeepFirst, Source::SelfTest, UNKNOWN,
         &TestModule1Summary::Copied()},
        {"module2_output", &Make<TestModule2Summary>, Several::KeepFirst, Source::SelfTest, UNKNOWN,
         &TestModule2Summary::Copied()},
    };
    return table;
}

const SummaryKind* FindSummary(const std::string& callbackName) {
    const auto& table = SummaryTable();
    // A linear scan by name. The first match wins, and each name appears only once in the table.
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const SummaryKind& kind) { return kind.name == callbackName; });
    // Points into the static table, which never changes, so the pointer stays valid for the rest
    // of the program. An unknown name gives null.
    return it == table.end() ? nullptr : &*it;
}

}  // namespace Workflows
