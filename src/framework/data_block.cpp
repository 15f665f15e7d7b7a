/*
 * Builds the error texts that extract throws for an absent or mistyped field. It also sums a
 * block's byte estimate from a fixed overhead per block and per field plus each value's own
 * estimate.
 */
#include "framework/data_block.h"

#include <sstream>

#include "common/text_utils.h"
#include "framework/memory_usage.h"

namespace Framework {

namespace detail {

void throwMissingField(const DataBlock& block, const std::string& key) {
    std::ostringstream text;
    // The whole block is dumped after the text, so the message lists the fields actually present.
    text << "Field '" << key << "' not found in DataBlock object. " << "Fields present are:" << '\n' << block;
    throw MissingField(key, text.str());
}

void throwConversion(const std::string& key, const std::type_info& requested, const std::type_info& actual) {
    throw std::runtime_error("Failed to convert DataBlock field '" + key +
                             "' using boost::any_cast: requested type is " + Common::demangle(requested.name()) +
                             ", but actual type is " + Common::demangle(actual.name()));
}

void throwShortConversion(const std::string& key) {
    throw std::runtime_error("Failed to convert DataBlock field '" + key + "' using boost::any_cast.");
}

}  // namespace detail

int64_t DataBlock::SizeInMemory() const {
    Common::MemoryTracker tracker;
    int64_t total = 48;
    // Each field adds 32 plus its value's estimate: a block with one int field gives 48 + 32 + 4 =
    // 84.
    for (const auto& field : *this) total += 32 + tracker.MemUsageFromCast(field.second);
    return total;
}

}  // namespace Framework
