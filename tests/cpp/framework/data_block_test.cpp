/*
 * Checks how a DataBlock reads fields back through extract and get. A read succeeds only for the
 * exact stored type, with no numeric or base-class conversion. Each refusal comes as a
 * runtime_error whose text names the field and, in most forms, the requested and actual types.
 * When a field is missing, the error ends with a dump of the block's fields sorted by name.
 * Defaulted reads, HasField, size, and what copies and assignments share are covered as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_of.h"
#include "framework/data_block.h"

using Framework::DataBlock;
using Framework::extract;

namespace {

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

}  // namespace

TEST(DataBlock, MissingFieldTextEndsWithDumpInNameOrder) {
    DataBlock empty;
    // With nothing in the block the text stops right after the header line.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<int>(empty, "channel"); }),
              "Field 'channel' not found in DataBlock object. Fields present are:\n");

    DataBlock block;
    block["zeta"] = 2;
    // Lookup is case-sensitive. "Channel" also sorts before "alpha" because uppercase letters
    // order below lowercase ones.
    block["Channel"] = 1;  // other case, other field
    block["alpha"] = 0.5f;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<int>(block, "channel"); }),
              "Field 'channel' not found in DataBlock object. Fields present are:\n"
              "Channel\tint = 1\nalpha\tfloat = 0.5\nzeta\tint = 2\n");
}

TEST(DataBlock, NoConversionBetweenTypes) {
    DataBlock block;
    block["channel"] = 3;
    block["name"] = std::string("x");
    // operator[] alone creates an entry with no value, whose type is reported as void.
    block["empty"];
    const std::string prefix = "Failed to convert DataBlock field '";
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<unsigned int>(block, "channel"); }),
              prefix + "channel' using boost::any_cast: requested type is unsigned int, but actual type is int");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<long>(block, "channel"); }),
              prefix + "channel' using boost::any_cast: requested type is long, but actual type is int");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<float>(block, "channel"); }),
              prefix + "channel' using boost::any_cast: requested type is float, but actual type is int");
    // A string held by value cannot be read as a shared pointer to a string.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<std::shared_ptr<std::string>>(block, "name"); }),
              prefix + "name' using boost::any_cast: requested type is shared_ptr<string>, but actual type is string");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<int>(block, "empty"); }),
              prefix + "empty' using boost::any_cast: requested type is int, but actual type is void");
    EXPECT_EQ(extract<int>(block, "channel"), 3);
}

TEST(DataBlock, DefaultedReadsAndGet) {
    DataBlock block;
    block["flags"] = 1;  // an int, not the unsigned int readers ask for
    block["empty"];
    const unsigned int none = 7;

    // A missing field yields the default, both from extract and from get.
    EXPECT_EQ(extract<unsigned int>(block, "absent", none), 7u);
    EXPECT_EQ(block.get<std::string>("absent", "[none]"), "[none]");
    EXPECT_FALSE(block.HasField("absent"));
    // An entry made empty by operator[] still counts as present.
    EXPECT_TRUE(block.HasField("empty"));

    // The defaulted overload names no types and ends with a full stop ...
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<unsigned int>(block, "flags", none); }),
              "Failed to convert DataBlock field 'flags' using boost::any_cast.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { extract<unsigned int>(block, "empty", none); }),
              "Failed to convert DataBlock field 'empty' using boost::any_cast.");
    // ... while get gives the full text.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { block.get<unsigned int>("flags", none); }),
              "Failed to convert DataBlock field 'flags' using boost::any_cast: requested type is unsigned int, "
              "but actual type is int");
    // Neither the defaulted reads nor HasField added "absent", so only the two stored entries
    // remain.
    EXPECT_EQ(block.size(), 2u);
}

TEST(DataBlock, CopiesShareOnlyPayloadsHeldThroughSharedPointers) {
    DataBlock block;
    block["raw"] = std::make_shared<std::vector<float>>(3, 1.0f);
    block["data_id"] = std::string("abc");
    // The copy holds the same vector through a shared pointer, but a string of its own.
    DataBlock copy(block);

    // A write through the copy's pointer shows up in the original block.
    extract<std::shared_ptr<std::vector<float>>>(copy, "raw")->at(0) = 5.0f;
    // extract returns the string by value, so appending to it changes neither block.
    std::string id = extract<std::string>(copy, "data_id");
    id += "def";
    EXPECT_EQ(extract<std::shared_ptr<std::vector<float>>>(block, "raw")->at(0), 5.0f);
    EXPECT_EQ(extract<std::string>(block, "data_id"), "abc");

    // Replacing a value replaces its type.
    copy["data_id"] = 12;
    EXPECT_EQ(extract<int>(copy, "data_id"), 12);
    EXPECT_EQ(extract<std::string>(block, "data_id"), "abc");

    DataBlock other;
    other["only_here"] = true;
    // Assignment replaces the whole field set, so "only_here" is dropped.
    other = block;
    EXPECT_FALSE(other.HasField("only_here"));
    EXPECT_EQ(other.size(), 2u);
    const DataBlock& same = other;
    // Self-assignment through a reference leaves both fields in place.
    other = same;
    EXPECT_EQ(other.size(), 2u);
}

TEST(DataBlock, DerivedPointerIsNotReadableAsBase) {
    DataBlock block;
    block["network"] = std::make_shared<Derived>();
    // any_cast matches the exact stored type, so a pointer stored as Derived does not read as
    // Base.
    EXPECT_THROW(extract<std::shared_ptr<Base>>(block, "network"), std::runtime_error);
    block["network"] = std::shared_ptr<Base>(std::make_shared<Derived>());
    EXPECT_NE(extract<std::shared_ptr<Base>>(block, "network"), nullptr);
}
