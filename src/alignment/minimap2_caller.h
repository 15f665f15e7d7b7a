#pragma once
// The back end that aligns reads in memory through the alignment library.
// The reference index is loaded on the first read any copy aligns and shared
// by all copies; the last copy to go unloads it.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "alignment/ext_align_caller.h"
#include "alignment/sam_header.h"

namespace ThirdPartyAlignment {

class MMIndexWrapper {
public:
    MMIndexWrapper() = default;
    ~MMIndexWrapper();
    MMIndexWrapper(const MMIndexWrapper&) = delete;
    MMIndexWrapper& operator=(const MMIndexWrapper&) = delete;

    /// The loaded index, loading it from reference first when needed; null
    /// when loading fails (tried again on the next call).
    void* Get(const std::string& reference);

    std::atomic<void*> index{nullptr};
    std::mutex mutex;
    /// Length of each reference sequence by name, filled before the index
    /// is published; the names point into the index.
    SequenceLengths sequenceLengths;
};

class Minimap2Caller : public ExtAlignCaller {
public:
    explicit Minimap2Caller(const std::string& reference);

    /// One "@SQ" line for each reference sequence the library's lines name
    /// (so each finds its length for the coverage test), then those lines.
    std::string Call(const std::string& sequence, const std::string& name) override;
    std::shared_ptr<ExtAlignCaller> Copy() const override;

    std::string reference;
    std::shared_ptr<MMIndexWrapper> indexWrapper;
};

}  // namespace ThirdPartyAlignment
