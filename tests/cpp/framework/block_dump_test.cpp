/*
 * Checks the text a DataBlock writes to a stream, and the flag and strand-section printers that
 * text relies on. Most cases build a block of one field through entry and compare the whole dump,
 * which is the field name, a tab, the type's name, then " = value", a bracketed size summary, or
 * nothing. The cases cover plain scalars, a field named "flags" decoded into bit names, strings
 * and vectors shortened past a length, an event table and null shared pointers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/event_data.h"
#include "decoding/scale_obj.h"
#include "error_of.h"
#include "framework/data_block.h"

using Framework::DataBlock;

namespace {

// Writes the block with operator<< into a string stream, so an empty block gives "".
std::string dump(const DataBlock& block) {
    std::ostringstream os;
    os << block;
    return os.str();
}

// Dump of a block holding one field.
template <typename T>
std::string entry(const std::string& name, const T& value) {
    // A fresh block on each call keeps the dump to the one field under test.
    DataBlock block;
    block[name] = value;
    return dump(block);
}

}  // namespace

TEST(Flags, PrintFlags) {
    // Named bits print lowest first, joined by " | ". Every set bit outside the named ones folds
    // into a single "more flags" term, and zero prints "UNSET". For 0x101, bit 0 gives NEW_READ
    // and bit 8 is unnamed, so the text is "NEW_READ | more flags".
    const std::pair<unsigned int, const char*> cases[] = {
        {0x0, "UNSET"},
        {0x3, "NEW_READ | END_OF_READ"},
        {0x18, "RESET_CHANNEL | NO_DATA"},
        {0x30, "NO_DATA | END_OF_STREAM"},
        {0x80, "more flags"},
        {0x101, "NEW_READ | more flags"},
        {0xFFFFFFFF,
         "NEW_READ | END_OF_READ | BAD_READ | RESET_CHANNEL | NO_DATA | END_OF_STREAM | FLUSH | more flags"},
    };
    for (const auto& c : cases) EXPECT_EQ(Framework::printFlags(c.first), c.second) << c.first;
}

TEST(Flags, PrintStrandSection) {
    EXPECT_EQ(Framework::printStrandSection(Framework::TEMPLATE), "template");
    EXPECT_EQ(Framework::printStrandSection(Framework::COMPLEMENT), "complement");
    EXPECT_EQ(Framework::printStrandSection(Framework::ONE_D), "1d");
    EXPECT_EQ(Framework::printStrandSection(Framework::TWO_D), "2d");
    EXPECT_EQ(Framework::printStrandSection(Framework::UNKNOWN), "unknown");
    // Values past the enumerators, on either side, throw rather than print.
    for (int bad : {5, -1})
        EXPECT_EQ(ErrorOf<std::runtime_error>(
                      [&] { Framework::printStrandSection(static_cast<Framework::StrandSection>(bad)); }),
                  "unknown StrandSection value")
            << bad;
}

TEST(BlockDump, PlainValues) {
    EXPECT_EQ(dump(DataBlock()), "");
    EXPECT_EQ(entry("channel", 7), "channel\tint = 7\n");
    EXPECT_EQ(entry("offset", -5L), "offset\tlong = -5\n");
    EXPECT_EQ(entry("start_time", 4000UL), "start_time\tunsigned long = 4000\n");
    EXPECT_EQ(entry("sampling_rate", 4000.0f), "sampling_rate\tfloat = 4000\n");
    EXPECT_EQ(entry("ratio", 0.5f), "ratio\tfloat = 0.5\n");
    EXPECT_EQ(entry("fastq_out", true), "fastq_out\tbool = true\n");
    EXPECT_EQ(entry("strand_section", Framework::UNKNOWN), "strand_section\tFramework::StrandSection = unknown\n");
    // Types without a value text: name and type only.
    EXPECT_EQ(entry("x", 1.5), "x\tdouble\n");
    // Flag decoding follows the exact name "flags", so "Flags" in another case prints like any
    // unsigned int.
    EXPECT_EQ(entry("Flags", 3u), "Flags\tunsigned int\n");
    EXPECT_EQ(entry("scaling", std::make_shared<BasecallHMM::ScaleObj>()),
              "scaling\tshared_ptr<BasecallHMM::ScaleObj>\n");
    // The vector's type name is written out in full, allocator included.
    EXPECT_EQ(entry("v", std::make_shared<std::vector<double>>(2)), "v\tshared_ptr<vector<double,allocator<double>>>\n");
}

TEST(BlockDump, Flags) {
    EXPECT_EQ(entry("flags", 0u), "flags\tunsigned int = UNSET\n");
    // 0x83 sets bits 0 and 1, which are named, and bit 7, which is not, so the text ends in "more
    // flags".
    EXPECT_EQ(entry("flags", 0x83u), "flags\tunsigned int = NEW_READ | END_OF_READ | more flags\n");
    EXPECT_EQ(entry("flags", 0x80000000u), "flags\tunsigned int = more flags\n");

    // A "flags" of another type throws, leaving the entry's start behind.
    DataBlock block;
    block["a"] = 1;
    block["flags"] = 3;
    std::ostringstream os;
    // The name, tab, type and " = " are written before the cast to unsigned int fails. The stream
    // therefore keeps the whole earlier line for "a", which sorts first, and a cut-off line for
    // "flags".
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { os << block; }),
              "Failed to convert DataBlock field 'flags' using boost::any_cast: requested type is unsigned int, but "
              "actual type is int");
    EXPECT_EQ(os.str(), "a\tint = 1\nflags\tint = ");

    // An out-of-range strand section throws while dumping, as printStrandSection does.
    EXPECT_THROW(entry("strand_section", static_cast<Framework::StrandSection>(5)), std::runtime_error);
}

TEST(BlockDump, Strings) {
    const std::string sixty(60, 'r');
    // Under read_id even sixty characters print whole, without the size bracket that data_id gets
    // below.
    EXPECT_EQ(entry("read_id", sixty), "read_id\tstring = " + sixty + "\n");
    // longId is 59 characters long. Under data_id the dump keeps the first 47 and appends "...".
    const std::string longId = std::string(47, 'a') + "bcdefghijklm";
    std::string text = longId;
    text.shrink_to_fit();
    // The expected capacity is read back from the string itself, because shrink_to_fit need not
    // shrink it to the size.
    EXPECT_EQ(entry("data_id", text), "data_id\tstring [" + std::to_string(text.size()) + ", capacity " +
                                          std::to_string(text.capacity()) + "] = " + std::string(47, 'a') +
                                          "...\n");
    std::string fifty(50, 'x');
    // Fifty characters print untruncated, yet still carry the size and capacity bracket.
    EXPECT_EQ(entry("data_id", fifty),
              "data_id\tstring [50, capacity " + std::to_string(fifty.capacity()) + "] = " + fifty + "\n");
    auto sequence = std::make_shared<std::string>("ACGT");
    // After reserve the capacity is at least 40; the exact figure is taken from the string.
    sequence->reserve(40);
    EXPECT_EQ(entry("sequence", sequence), "sequence\tshared_ptr<string> [4, capacity " +
                                               std::to_string(sequence->capacity()) + "] = ACGT\n");
}

TEST(BlockDump, Vectors) {
    auto three = std::make_shared<std::vector<float>>(std::vector<float>{0.5f, 1.25f, 3.0f});
    three->reserve(4);
    // The dump shows size, capacity and the elements separated by "; ". All three elements fit
    // here.
    EXPECT_EQ(entry("raw", three), "raw\tshared_ptr<vector<float>>[size 3, capacity 4] {0.5; 1.25; 3}\n");
    auto four = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3, 4});
    // With four elements only the first two and the last are shown, with "..." in place of the
    // rest.
    EXPECT_EQ(entry("channels", four), "channels\tshared_ptr<vector<int>>[size 4, capacity 4] {1; 2; ...; 4}\n");
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"AAA", "CCC"});
    EXPECT_EQ(entry("model_state", names),
              "model_state\tshared_ptr<vector<string>>[size 2, capacity 2] {AAA; CCC}\n");
}

TEST(BlockDump, EventTable) {
    auto events = std::make_shared<Common::EventData<Deep>>();
    // An empty table prints its count as [0], then one line per column giving type, size and
    // stride, with empty braces.
    EXPECT_EQ(entry("events", events),
              "events\tshared_ptr<Common::EventData<Deep>> [0]\n"
              "    mean:   [type  float, size 0, stride 1] {}\n"
              "    stdv:   [type  float, size 0, stride 1] {}\n"
              "    start:  [type  unsigned long, size 0, stride 1] {}\n"
              "    length: [type  unsigned long, size 0, stride 1] {}\n");
}

TEST(BlockDump, NullSharedPointersAreWrittenAsNull) {
    // A null pointer prints " = null" in place of any summary.
    EXPECT_EQ(entry("sequence", std::shared_ptr<std::string>()), "sequence\tshared_ptr<string> = null\n");
    EXPECT_EQ(entry("raw", std::shared_ptr<std::vector<float>>()), "raw\tshared_ptr<vector<float>> = null\n");
    EXPECT_EQ(entry("events", std::shared_ptr<Common::EventData<Deep>>()),
              "events\tshared_ptr<Common::EventData<Deep>> = null\n");
}
