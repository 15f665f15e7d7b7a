/*
 * Maps each summary callback name to the module types and outputs whose blocks make that summary.
 * The map is a function-local static built once on first call. Names missing from it, including
 * the self-test names, get null, while "error" gets a source with no types or outputs.
 */
#include "workflows/summary_sources.h"

#include <map>

namespace Workflows {

const SummarySource* SummarySourceOf(const std::string& callbackName) {
    // Shared by all eight aligner and calib_detector summary names, since either module type's
    // "summary" output can give any strand's summary.
    static const SummarySource alignment{{"aligner", "calib_detector"}, {"summary"}};
    // Shared by the three call_handler summaries: 1d, template and complement.
    static const SummarySource call{{"call_handler"}, {"accept_fastq", "accept_template_fastq", "accept_complement_fastq"}};
    static const std::map<std::string, SummarySource> sources{
        {"data_trimmer_summary", {{"data_trimmer"}, {"summary"}}},
        {"event_detector_summary", {{"event_detector"}, {"summary"}}},
        {"hairpin_splitter_summary", {{"hairpin_splitter"}, {"summary"}}},
        {"barcode_summary", {{"barcode_detector"}, {"summary"}}},
        {"aligner_summary_1d", alignment},
        {"aligner_summary_template", alignment},
        {"aligner_summary_complement", alignment},
        {"aligner_summary_2d", alignment},
        {"calib_detector_summary_1d", alignment},
        {"calib_detector_summary_template", alignment},
        {"calib_detector_summary_complement", alignment},
        {"calib_detector_summary_2d", alignment},
        {"basecall_1d_callback", call},
        {"basecall_template_callback", call},
        {"basecall_complement_callback", call},
        {"basecall_2d_callback", {{"basecaller_2d"}, {"accept_2d_call"}}},
        // The harvest's records of failed reads.
        {"error", {}},
    };
    // The pointer refers into the static map, so it stays valid for the rest of the program.
    const auto it = sources.find(callbackName);
    return it == sources.end() ? nullptr : &it->second;
}

}  // namespace Workflows
