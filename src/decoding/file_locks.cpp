/*
 * Hands out one process-wide mutex per normalised absolute path from a static map that its own
 * mutex guards; entries are never erased, so the returned references stay valid.
 */
#include "decoding/file_locks.h"

#include <map>
#include <memory>

#include <boost/filesystem.hpp>

namespace BasecallCommon {

std::mutex& file_lock(const std::string& path) {
    static std::mutex registryLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    // The key is built before the registry lock is taken, so path resolution does not hold it.
    const std::string key = boost::filesystem::absolute(path).lexically_normal().string();
    std::lock_guard<std::mutex> guard(registryLock);
    std::unique_ptr<std::mutex>& lock = locks[key];
    if (!lock) lock.reset(new std::mutex);
    return *lock;
}

}  // namespace BasecallCommon
