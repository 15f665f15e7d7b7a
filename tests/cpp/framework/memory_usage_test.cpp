/*
 * Checks the byte estimates MemoryTracker gives boost::any values and the total
 * DataBlock::SizeInMemory builds from them. Fixed-size types count their size in bytes. A string
 * counts its capacity plus 8, plus 1 when the capacity is non-zero. A shared pointer adds 28
 * whether null or not, and a vector adds 24 plus its capacity times the element size. Types
 * without a rule give -1.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/data_block.h"
#include "framework/memory_usage.h"

namespace {

// Each call uses a fresh tracker.
int64_t estimate(const boost::any& value) { return Common::MemoryTracker().MemUsageFromCast(value); }

// For a capacity of 15 this gives 15 + 8 + 1 = 24; a capacity of 0 gives 8.
int64_t stringEstimate(const std::string& s) {
    const int64_t c = static_cast<int64_t>(s.capacity());
    return c + 8 + (c != 0 ? 1 : 0);
}

}  // namespace

TEST(MemoryTracker, FixedSizes) {
    // An empty any and vectors of double or unsigned int have no rule and give -1.
    EXPECT_EQ(estimate(boost::any()), -1);
    EXPECT_EQ(estimate(true), 1);
    EXPECT_EQ(estimate(1), 4);
    EXPECT_EQ(estimate(1u), 4);
    EXPECT_EQ(estimate(1.0f), 4);
    EXPECT_EQ(estimate(Framework::TWO_D), 4);
    EXPECT_EQ(estimate(1UL), 8);
    EXPECT_EQ(estimate(1L), 8);
    EXPECT_EQ(estimate(1.0), 8);
    EXPECT_EQ(estimate(std::make_shared<std::vector<double>>(4)), -1);
    EXPECT_EQ(estimate(std::make_shared<std::vector<unsigned int>>(4)), -1);
}

TEST(MemoryTracker, StringsAndVectorsCountTheirCapacity) {
    boost::any text = std::string("abcde");
    boost::any_cast<std::string&>(text).reserve(40);
    const int64_t capacity = static_cast<int64_t>(boost::any_cast<const std::string&>(text).capacity());
    EXPECT_GE(capacity, 40);
    // The result is capacity + 9, because the capacity here is non-zero.
    EXPECT_EQ(estimate(text), capacity + 9);
    auto shared = std::make_shared<std::string>("abcde");
    shared->reserve(60);
    EXPECT_EQ(estimate(shared), 28 + stringEstimate(*shared));
    // A null pointer counts only its own 28 bytes.
    EXPECT_EQ(estimate(std::shared_ptr<std::string>()), 28);
    EXPECT_EQ(estimate(std::shared_ptr<std::vector<int>>()), 28);

    auto floats = std::make_shared<std::vector<float>>(3);
    floats->reserve(10);
    // The 40 comes from a capacity of 10 floats at 4 bytes each, not from the size of 3.
    EXPECT_EQ(estimate(floats), 28 + 24 + 40);
    auto chars = std::make_shared<std::vector<signed char>>(5);
    EXPECT_EQ(estimate(chars), 28 + 24 + 5);
    auto longs = std::make_shared<std::vector<long>>(2);
    EXPECT_EQ(estimate(longs), 28 + 24 + 16);
    auto pairs = std::make_shared<std::vector<std::pair<int, int>>>(3);
    EXPECT_EQ(estimate(pairs), 28 + 24 + 24);

    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(4);
    names->push_back("abc");
    names->push_back(std::string(30, 'x'));
    // Each string adds its own estimate, and each reserved but unused slot of the capacity of 4
    // adds 8.
    const int64_t expected =
        28 + 24 + stringEstimate((*names)[0]) + stringEstimate((*names)[1]) + 8 * 2;  // two spare slots
    EXPECT_EQ(estimate(names), expected);
}

TEST(DataBlock, SizeInMemory) {
    Framework::DataBlock block;
    // An empty block counts 48 bytes, and each field adds 32 plus its value's estimate. The
    // valueless field's -1 therefore leaves 32 - 1.
    EXPECT_EQ(block.SizeInMemory(), 48);
    block["channel"] = 3;
    EXPECT_EQ(block.SizeInMemory(), 48 + 32 + 4);
    Framework::DataBlock other;
    other["x"] = 1.5;
    other["empty"];
    EXPECT_EQ(other.SizeInMemory(), 48 + (32 + 8) + (32 - 1));
}
