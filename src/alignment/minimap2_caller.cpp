/*
 * Aligns reads in memory through the alignment library. Call gets the shared index from
 * MMIndexWrapper, passes the read as a KivmmQuery, turns a null, empty or "ERROR:" answer into an
 * exception, and puts a header of the named sequences before the lines. Copies made by Copy share
 * one wrapper, so the index is unloaded only when the last owner drops it.
 */
#include "alignment/minimap2_caller.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "alignment/kivmm.h"
#include "alignment/sam_header.h"

namespace ThirdPartyAlignment {

namespace {

// Releases the library's text on every way out.
struct LibraryText {
    char* text;
    ~LibraryText() { std::free(text); }
};

}  // namespace

MMIndexWrapper::~MMIndexWrapper() {
    // An index that never loaded is not unloaded.
    if (void* loaded = index.load(std::memory_order_acquire)) kivmm_unload_index(loaded);
}

void* MMIndexWrapper::Get(const std::string& reference) {
    // The lock-free load serves every call after publication; the second load under the mutex
    // keeps two threads that both saw null from loading twice.
    void* loaded = index.load(std::memory_order_acquire);
    if (loaded != nullptr) return loaded;
    std::lock_guard<std::mutex> lock(mutex);
    loaded = index.load(std::memory_order_acquire);
    if (loaded == nullptr) {
        loaded = kivmm_load_index(reference.c_str());
        // A failed load publishes nothing, so the next call tries again.
        if (loaded == nullptr) return nullptr;
        const auto* header = static_cast<const KivmmIndexHeader*>(loaded);
        sequenceLengths.clear();
        for (uint32_t i = 0; i < header->sequenceCount; ++i)
            sequenceLengths.emplace(header->sequences[i].name, static_cast<int>(header->sequences[i].length));
        // The release store comes after the map is filled, so a thread whose acquire load sees the
        // index also sees a complete sequenceLengths.
        index.store(loaded, std::memory_order_release);
    }
    return loaded;
}

Minimap2Caller::Minimap2Caller(const std::string& reference)
    : reference(reference), indexWrapper(std::make_shared<MMIndexWrapper>()) {}

std::shared_ptr<ExtAlignCaller> Minimap2Caller::Copy() const {
    auto copy = std::make_shared<Minimap2Caller>(reference);
    copy->indexWrapper = indexWrapper;
    return copy;
}

std::string Minimap2Caller::Call(const std::string& sequence, const std::string& name) {
    void* index = indexWrapper->Get(reference);
    if (index == nullptr) throw std::runtime_error("Could not load index " + reference);
    const auto* header = static_cast<const KivmmIndexHeader*>(index);
    if (header->sequenceCount == 0) throw std::runtime_error("Minimap2 index contains 0 sequences.");
    // query.length is 32-bit, so longer reads are refused before the cast.
    if (sequence.size() > static_cast<size_t>(INT_MAX))
        throw std::runtime_error("Read of " + std::to_string(sequence.size()) + " bases is too long to align.");

    KivmmQuery query{};
    query.length = static_cast<int32_t>(sequence.size());
    query.name = name.c_str();
    query.sequence = sequence.c_str();
    query.zero = 0;
    // answer frees the library's malloc'ed text on every return and throw below.
    const LibraryText answer{kivmm_align(index, query)};

    if (answer.text == nullptr) throw std::runtime_error("Minimap2 returned NULL string");
    if (answer.text[0] == '\0') throw std::runtime_error("Minimap2 returned empty string");
    if (std::strncmp(answer.text, "ERROR:", 6) == 0)
        throw std::runtime_error(std::string("Minimap2 returned: ") + (answer.text + 6));

    return NamedSequenceHeader(answer.text, indexWrapper->sequenceLengths) + answer.text;
}

}  // namespace ThirdPartyAlignment
