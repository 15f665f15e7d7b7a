/*
 * Checks the text a DataBlock prints for a shared CallResult entry. The helper stores one value
 * under a name and streams the block, and the test compares whole dumps for a filled result and
 * for a null pointer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "decoding/call_result.h"
#include "framework/data_block.h"

namespace {

// Dump of a block holding one field.
template <typename T>
std::string entry(const std::string& name, const T& value) {
    Framework::DataBlock block;
    block[name] = value;
    std::ostringstream os;
    os << block;
    return os.str();
}

}  // namespace

TEST(BlockDump, CallResult) {
    // Label length 2 gives two-letter state names in the dump: state 0 prints AA, 1 prints AC and
    // 15 prints TT. State 16 has no two-letter name and prints []. Moves 65, 66 and 67 print as
    // the characters A, B and C.
    auto result = std::make_shared<BasecallCommon::CallResult<Deep>>(2);
    result->weight = {1.0f, 0.5f, 0.25f};
    result->move = {65, 66, 67};
    result->called.state = {0, 1, 16};
    result->called.prob = {0.5f, 0.5f, 0.5f};
    result->mp.state = {15, 15, 15};
    result->mp.prob = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(entry("call_result", result),
              "call_result\tshared_ptr<BasecallCommon::CallResult<Deep>> [3]\n"
              "    weight: [size 3, capacity 3] {1; 0.5; 0.25}\n"
              "    move: [size 3, capacity 3] {A; B; C}\n"
              "    called.state: [size 3, capacity 4] {AA; AC; []}\n"
              "    called.prob:  [size 3, capacity 3] {0.5; 0.5; 0.5}\n"
              "    mp.state:     [size 3, capacity 4] {TT; TT; TT}\n"
              "    mp.prob:      [size 3, capacity 3] {1; 1; 1}\n");
    // An empty shared_ptr prints a single "= null" line and no field lines.
    EXPECT_EQ(entry("call_result", std::shared_ptr<BasecallCommon::CallResult<Deep>>()),
              "call_result\tshared_ptr<BasecallCommon::CallResult<Deep>> = null\n");
}
