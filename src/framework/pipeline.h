#pragma once
// The module graph of a run, once per worker branch: each branch has its own
// module instances, entry link, share of the channels and callback handler.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/data_block.h"
#include "framework/module_base.h"

namespace Framework {

class Pipeline {
public:
    // The end of a branch: keeps a copy of every record of a read that reaches
    // it, until the read is complete and collected.
    class CallbackHandler : public ModuleBase {
    public:
        CallbackHandler() { instanceName = "CallbackHandler"; }

        void Invoke(const std::string& function, DataBlock& block) override;

        // completeOnly: hand out the records of every read that one of its
        // records marked END_OF_READ and keep the rest; otherwise everything.
        std::vector<DataBlock> GetCallbacks(bool completeOnly);

        std::vector<DataBlock> storedBlocks;
    };

    // Receives what is sent on outputs that no link or callback takes. Of each
    // block it stores in its branch's callback handler only a marker ("read_id",
    // "data_id", "flags"; no "callback_name"), so that a read whose end goes
    // there is still collected, with what it left in the callbacks.
    class ReadEndSink : public ModuleBase {
    public:
        explicit ReadEndSink(CallbackHandler& handler) : handler(&handler) { instanceName = "ReadEndSink"; }

        void Invoke(const std::string& function, DataBlock& block) override;

    private:
        CallbackHandler* handler;
    };

    // Divides the channels among the branches; throws when there are fewer
    // channels than branches.
    Pipeline(int branches, const std::vector<int>& channels);
    // Links point into this object's modules and handlers: a copy would still
    // deliver into the original.
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Adds one instance of a registered module type to every branch, built
    // from settings plus the branch's "channels"; returns the module's index.
    // `node` is the descriptor's name for it, told where a read stopped.
    int AddModule(const std::string& type, DataBlock& settings, const std::string& node = std::string());

    std::vector<DataBlock> GetCallbacks(int branch, bool completeOnly) {
        return callbackHandlers[branch].GetCallbacks(completeOnly);
    }

    void SwapChannelData(int branchA, int channelA, int branchB, int channelB);

    // The node and module type of each module index.
    struct NodeName {
        std::string node;
        std::string type;
    };

    int branchCount;
    int moduleCount = 0;
    std::vector<std::vector<std::shared_ptr<ModuleBase>>> modules;
    std::vector<std::shared_ptr<ModuleLink>> entryLinks;
    std::vector<std::vector<int>> branchChannels;
    std::map<int, int> channelBranch;
    // Sized once: links point at their elements.
    std::vector<CallbackHandler> callbackHandlers;
    std::vector<ReadEndSink> readEndSinks;
    std::vector<NodeName> nodeNames;
    // Per branch, which module last took a block of each read. Sized once:
    // the modules point at their branch's element.
    std::vector<ReadHolders> readHolders;
};

}  // namespace Framework
