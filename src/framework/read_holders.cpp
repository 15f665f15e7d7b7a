/*
 * Records, per read, the last node index that took one of its blocks. A cached pointer to the
 * entry noted most recently lets repeated deliveries of one read skip the map look-up. Forget and
 * ForgetUnless clear that pointer before erasing the entry it may point at.
 */
#include "framework/read_holders.h"

namespace Framework {

namespace {
const std::string kReadId = "read_id";
}

void ReadHolders::Took(const DataBlock& block, int node) {
    const auto field = block.find(kReadId);
    if (field == block.end()) return;
    const std::string* readId = boost::any_cast<std::string>(&field->second);
    if (readId == nullptr) return;
    if (last != nullptr && last->first == *readId) {
        last->second = node;
        return;
    }
    // Checked after the cache, so control ids are never inserted.
    if (*readId == "message" || *readId == "log") return;
    auto& entry = *holders.try_emplace(*readId, node).first;
    entry.second = node;
    last = &entry;
}

int ReadHolders::Holder(const std::string& readId) const {
    const auto it = holders.find(readId);
    return it == holders.end() ? -1 : it->second;
}

void ReadHolders::Forget(const std::string& readId) {
    const auto it = holders.find(readId);
    if (it == holders.end()) return;
    if (last == &*it) last = nullptr;
    holders.erase(it);
}

}  // namespace Framework
