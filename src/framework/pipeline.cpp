/*
 * Builds one copy of the module graph for each worker branch and collects what reaches each
 * branch's end. The constructor splits the channels across branches in order. AddModule then gives
 * every branch its own instance of each module, built with that branch's channel list and pointed
 * at that branch's read-holder record, so module index i names the same node in every branch.
 * Callback handlers keep whole blocks per read until GetCallbacks hands out the complete reads,
 * while read-end sinks store only small markers in the same handler.
 */
#include "framework/pipeline.h"

#include <set>
#include <stdexcept>
#include <utility>

namespace Framework {

namespace {
// Checked before any per-branch container is sized from the count.
int checkedBranchCount(int branches) {
    if (branches < 1) throw std::runtime_error("Pipeline must have at least one branch.");
    return branches;
}
}  // namespace

Pipeline::Pipeline(int branches, const std::vector<int>& channels)
    : branchCount(checkedBranchCount(branches)),
      modules(branches),
      entryLinks(branches),
      branchChannels(branches),
      callbackHandlers(branches),
      readHolders(branches) {
    // Each sink keeps the address of its branch's handler, which stays valid only because
    // callbackHandlers is never resized after the member initializers.
    readEndSinks.reserve(static_cast<size_t>(branches));
    for (CallbackHandler& handler : callbackHandlers) readEndSinks.emplace_back(handler);
    if (channels.size() < static_cast<size_t>(branches))
        throw std::runtime_error("Must have at least one channel per worker.");
    // Repeated double-precision addition, not i * step: with 2 branches over
    // 12 channels the seventh channel still lands in branch 0 (7 and 5).
    const double step = static_cast<double>(branches) / static_cast<double>(channels.size());
    // Each channel goes to the branch floor(acc): 3 branches over 4 channels give step 0.75 and
    // acc 0, 0.75, 1.5, 2.25, so branches 0, 0, 1, 2. acc before the last channel is (n-1)*step,
    // below the branch count.
    double acc = 0.0;
    for (const int channel : channels) {
        const int branch = static_cast<int>(acc);
        branchChannels[branch].push_back(channel);
        // A channel listed twice is pushed into a branch list both times, but the map keeps only
        // its last branch.
        channelBranch[channel] = branch;
        acc += step;
    }
}

int Pipeline::AddModule(const std::string& type, DataBlock& settings, const std::string& node) {
    if (settings.HasField("channels"))
        throw std::runtime_error(
            "The DataBlock object passed to Pipeline::AddModule() must not contain a field named channels.");
    // Each branch gets a freshly built module; "channels" is overwritten with that branch's list
    // before each build.
    for (int w = 0; w < branchCount; ++w) {
        settings["channels"] = std::make_shared<std::vector<int>>(branchChannels[w]);
        const ModuleBase::ModuleMap* registry = ModuleBase::moduleList;
        if (registry == nullptr || registry->count(type) == 0)
            throw std::logic_error("Error: Module '" + type + "' not registered.");
        std::shared_ptr<ModuleBase> module = registry->at(type).second(settings);
        module->instanceName = module->Name();
        module->readHolders = &readHolders[w];
        // Every branch's copy gets the same index, equal to its position in modules[w].
        module->nodeIndex = moduleCount;
        modules[w].push_back(std::move(module));
    }
    // Removed so the same settings can be passed to the next AddModule, whose check above would
    // otherwise throw.
    settings.erase("channels");
    nodeNames.push_back({node, type});
    return moduleCount++;
}

void Pipeline::SwapChannelData(int branchA, int channelA, int branchB, int channelB) {
    if (branchA < 0 || branchA >= branchCount || branchB < 0 || branchB >= branchCount)
        throw std::runtime_error("Branch of pipeline does not exist.");
    // Module i of one branch swaps its per-channel state with module i of the other.
    for (int i = 0; i < moduleCount; ++i)
        modules[branchA][i]->SwapChannelData(channelA, channelB, *modules[branchB][i]);
}

void Pipeline::CallbackHandler::Invoke(const std::string& function, DataBlock& block) {
    if (!block.HasField("read_id")) return;
    // Written into the sender's block, so later receivers see it too.
    block["callback_name"] = function;
    storedBlocks.push_back(block);
}

void Pipeline::ReadEndSink::Invoke(const std::string&, DataBlock& block) {
    if (!block.HasField("read_id")) return;
    // Never a copy of the block: its arrays would be held until the harvest.
    DataBlock marker;
    for (const char* field : {"read_id", "data_id", "flags"}) {
        const auto it = block.find(field);
        if (it != block.end()) marker.insert(*it);
    }
    handler->storedBlocks.push_back(std::move(marker));
}

std::vector<DataBlock> Pipeline::CallbackHandler::GetCallbacks(bool completeOnly) {
    std::vector<DataBlock> result;
    if (!completeOnly) {
        result.swap(storedBlocks);
        return result;
    }
    if (storedBlocks.empty()) return result;

    std::vector<std::string> readIds;
    readIds.reserve(storedBlocks.size());
    std::set<std::string> complete;
    for (const DataBlock& block : storedBlocks) {
        readIds.push_back(extract<std::string>(block, "read_id"));
        // A missing "flags" counts as 0, so such records never complete a read.
        if (extract<unsigned int>(block, "flags", 0u) & END_OF_READ) complete.insert(readIds.back());
    }
    if (complete.empty()) return result;

    std::vector<DataBlock> kept;
    // Both the handed-out and the kept records stay in arrival order.
    for (size_t i = 0; i < storedBlocks.size(); ++i) {
        if (complete.count(readIds[i]))
            result.push_back(std::move(storedBlocks[i]));
        else
            kept.push_back(std::move(storedBlocks[i]));
    }
    storedBlocks.swap(kept);
    return result;
}

}  // namespace Framework
