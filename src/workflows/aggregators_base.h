#pragma once
// The per-read summariser: reduces every block that one read sent under one
// callback name to one summary record.

#include <string>
#include <vector>

#include "framework/data_block.h"

namespace Workflows {

class AggregatorBase {
public:
    explicit AggregatorBase(const std::string& name) : name(name) {}
    virtual ~AggregatorBase() = default;

    // Receives the read's blocks in arrival order and writes the summary keys
    // into `results` by assignment.
    virtual void Store(const std::vector<Framework::DataBlock>& blocks) = 0;

    std::string name;            // the callback name served; the summary's key
    Framework::DataBlock results;  // empty until Store writes into it

protected:
    // Copies a field as held, type included; a missing field throws
    // std::out_of_range "map::at".
    void CopyField(const Framework::DataBlock& from, const std::string& key) {
        results[key] = from.at(key);
    }
    void CopyField(const Framework::DataBlock& from, const std::string& key,
                   const std::string& newKey) {
        results[newKey] = from.at(key);
    }
};

}  // namespace Workflows
