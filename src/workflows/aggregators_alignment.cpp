#include "workflows/aggregators_alignment.h"

#include <set>
#include <stdexcept>
#include <string>

namespace Workflows {

namespace {

// The fields the framework stamps on messages, summaries and stored callbacks.
const std::set<std::string> kExcluded = {
    "callback_name", "sender", "message", "timestamp", "work_duration",
    "bases_input", "curr_mem_usage", "max_mem_usage", "speed_kbase_per_sec"};

const std::set<std::string> kUnprefixed = {"read_id", "data_id", "channel", "aligned_speed_bps",
                                           "error_message"};

}  // namespace

void AlignerSummary::Store(const std::vector<Framework::DataBlock>& blocks) {
    if (blocks.empty()) return;
    // An aligner behind call handlers of both strands sends one per strand.
    if (blocks.size() > 1)
        throw std::runtime_error("Aligner/CalibDetector must only send one summary per read. This read sent " +
                                 std::to_string(blocks.size()) + " under callback name '" + name +
                                 "': give each strand its own aligner or calibration detector node, with a callback "
                                 "named for its strand.");
    results.clear();
    for (const auto& field : blocks.front()) {
        if (kExcluded.count(field.first)) continue;
        const std::string key = kUnprefixed.count(field.first) ? field.first : prefix + field.first;
        results[key] = field.second;
    }
}

}  // namespace Workflows
