#pragma once
// The blocks of one harvest grouped per read id, and within a read per
// callback name, both in first-seen order.

#include <map>
#include <string>
#include <vector>

#include "framework/data_block.h"

namespace Workflows {

// One read's blocks, grouped by "callback_name".
class ReadResults {
public:
    // Appends a copy of the block under its "callback_name".
    void AddData(Framework::DataBlock& block);

    std::string readId;
    std::vector<std::string> callbackOrder;
    std::map<std::string, std::vector<Framework::DataBlock>> callbacks;
};

// One harvest's blocks, grouped by "read_id".
class PipelineResults {
public:
    // Requires string "data_id" and "read_id"; drops the non-read traffic of
    // read ids "message" and "log". A block without "callback_name" (the
    // marker of a read's end on an output nothing takes) adds its read
    // without a block.
    void AddData(Framework::DataBlock& block);

    std::vector<std::string> readOrder;
    std::map<std::string, ReadResults> reads;
};

}  // namespace Workflows
