/*
 * Three summaries of a read's blocks, each leaving the record untouched for an empty list. The
 * data trimmer's comes from the first block, with durations summed over all blocks. The event
 * detector's counts events only from blocks whose status is 1. The hairpin splitter's is copied
 * whole from the last block.
 */
#include "workflows/aggregators_segmentation.h"

#include <string>

namespace Workflows {

using Framework::DataBlock;
using Framework::extract;

void DataTrimmerSummary::Store(const std::vector<DataBlock>& blocks) {
    if (blocks.empty()) return;
    const DataBlock& first = blocks.front();
    const int status = extract<int>(first, "status");
    // Summed over every block, e.g. durations 100 and 250 give 350; status and every other field
    // come from the first block only.
    unsigned long total = 0;  // wraps modulo 2^64
    for (const DataBlock& block : blocks) total += extract<unsigned long>(block, "duration");

    CopyField(first, "data_id");
    CopyField(first, "read_id");
    CopyField(first, "channel");
    CopyField(first, "read_start_time");
    results["duration"] = total;
    // The first block's chunk_start_time, kept under the summary's name stall_duration.
    CopyField(first, "chunk_start_time", "stall_duration");
    // Any status but 1, including 0, reports not_found.
    results["status"] = std::string(status == 1 ? "found" : "not_found");
}

void EventDetectorSummary::Store(const std::vector<DataBlock>& blocks) {
    if (blocks.empty()) return;
    unsigned int sum = 0;  // 32-bit arithmetic without signed overflow
    for (const DataBlock& block : blocks) {
        // Blocks whose status is not 1 add nothing, e.g. statuses 1, 0, 1 with 40, 99 and 60
        // events give 100.
        if (extract<int>(block, "status") == 1) sum += unsigned(extract<int>(block, "num_events"));
    }
    const DataBlock& first = blocks.front();
    CopyField(first, "data_id");
    CopyField(first, "read_id");
    CopyField(first, "channel");
    results["num_events"] = int(sum);
}

void HairpinSplitterSummary::Store(const std::vector<DataBlock>& blocks) {
    if (blocks.empty()) return;
    // Only the last block counts, so the read's earlier split reports are dropped.
    const DataBlock& last = blocks.back();
    CopyField(last, "data_id");
    CopyField(last, "read_id");
    CopyField(last, "channel");
    CopyField(last, "read_start_time");
    CopyField(last, "events_flushed_before_hairpin", "num_template_events");
    CopyField(last, "events_flushed_after_hairpin", "num_complement_events");
    CopyField(last, "duration_flushed_before_hairpin", "template_duration");
    CopyField(last, "duration_flushed_after_hairpin", "complement_duration");
    CopyField(last, "hairpin_found");
}

}  // namespace Workflows
