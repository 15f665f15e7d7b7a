#pragma once
// One branch's note of which node last took a block of each read: when a read
// never reaches a callback, the runner names the node where it stopped. The
// note is kept on every delivery, so a delivery of the read taken last costs a
// field look-up and a string compare, and only a read's first block allocates.

#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "framework/data_block.h"

namespace Framework {

class ReadHolders {
public:
    // Node `node` takes `block`. Blocks of no read (no "read_id", or the ids
    // "message" and "log" of control traffic) are not noted.
    void Took(const DataBlock& block, int node);

    // The node that last took a block of the read, or -1.
    int Holder(const std::string& readId) const;

    void Forget(const std::string& readId);

    // Forgets every read for which `keep` is false.
    template <typename Keep>
    void ForgetUnless(Keep keep) {
        last = nullptr;
        for (auto it = holders.begin(); it != holders.end();) it = keep(it->first) ? std::next(it) : holders.erase(it);
    }

private:
    std::unordered_map<std::string, int> holders;
    // The entry of the read noted last: a branch passes one read's blocks
    // from node to node, so most deliveries find it here. Elements of an
    // unordered map keep their address when it grows.
    std::pair<const std::string, int>* last = nullptr;
};

}  // namespace Framework
