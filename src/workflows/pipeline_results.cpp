/*
 * Sorts harvested blocks into reads by "read_id" and, within a read, into groups by
 * "callback_name", with both orders kept as first seen and "message" and "log" traffic dropped.
 */
#include "workflows/pipeline_results.h"

namespace Workflows {

using Framework::extract;

void ReadResults::AddData(Framework::DataBlock& block) {
    const std::string name = extract<std::string>(block, "callback_name");
    auto it = callbacks.find(name);
    if (it == callbacks.end()) {
        // A name seen for the first time is appended to the order before its list is made, so
        // later blocks of it keep that position.
        callbackOrder.push_back(name);
        it = callbacks.emplace(name, std::vector<Framework::DataBlock>()).first;
    }
    it->second.push_back(block);
}

void PipelineResults::AddData(Framework::DataBlock& block) {
    extract<std::string>(block, "data_id");  // every harvested block must carry one
    const std::string readId = extract<std::string>(block, "read_id");
    // Dropped before any lookup, so these ids never enter readOrder.
    if (readId == "message" || readId == "log") return;
    auto it = reads.find(readId);
    // The first block of a read id records the read, even when that block is an end marker without
    // a callback name.
    if (it == reads.end()) {
        readOrder.push_back(readId);
        it = reads.emplace(readId, ReadResults()).first;
        it->second.readId = readId;
    }
    // A read end marker only makes its read known.
    if (block.HasField("callback_name")) it->second.AddData(block);
}

}  // namespace Workflows
