/*
 * Checks how the loader turns nested JSON arrays into a flat row-major vector plus a shape. Also
 * checks the flat-array helpers transpose, hstack, vstack and reorderFirstComponent, including the
 * exact text each refusal throws. Flatten wraps a JSON value as member "a" of an object and
 * extracts it as doubles into a WeightVector, so every ExtractArray case reads the same member.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error_of.h"
#include "nn/nn_loader.h"
#include "nn/nn_caller.h"
#include "nn/weight_arrays.h"

using BasecallNN::WeightVector;
using Shape = std::vector<uint64_t>;

namespace {

Shape Flatten(const std::string& json, WeightVector& out) {
    rapidjson::Document doc;
    doc.Parse(("{\"a\": " + json + "}").c_str());
    return BasecallNN::NNLoader::ExtractArray<double>(doc, "a", out);
}

// Builds a WeightVector from a float list so that expected arrays fit on one line.
WeightVector W(std::initializer_list<float> v) { return WeightVector(v); }

}  // namespace

TEST(ExtractArray, FlattensRowMajorAndReportsTheShape) {
    struct Case {
        const char* json;
        Shape shape;
        std::vector<float> values;
    } cases[] = {
        {"[[1, 2, 3], [4, 5, 6]]", {2, 3}, {1, 2, 3, 4, 5, 6}},
        {"[]", {0}, {}},
        {"[[]]", {1, 0}, {}},
        {"[7]", {1}, {7}},
        {"[1, [2, 3]]", {2, 2}, {1, 2, 3}},
        {"[2, 0.1]", {2}, {2.0f, 0.1f}},
    };
    for (const Case& c : cases) {
        // Output starts as {99}, and each case expects exactly its own values, so extraction
        // replaces what was there.
        WeightVector out{99};
        EXPECT_EQ(Flatten(c.json, out), c.shape) << c.json;
        EXPECT_EQ(std::vector<float>(out.begin(), out.end()), c.values) << c.json;
    }
}

TEST(ExtractArray, MissingMemberGivesEmptyShapeAndEmptiesOutput) {
    rapidjson::Document doc;
    doc.Parse("{\"b\": [1]}");
    WeightVector out{1, 2};
    // A missing member gives an empty shape and also clears the two earlier values.
    EXPECT_TRUE(BasecallNN::NNLoader::ExtractArray<double>(doc, "a", out).empty());
    EXPECT_TRUE(out.empty());
}

TEST(ExtractArray, RefusesIrregularAndNonNumericArrays) {
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {"[[1, 2], [3]]",
         "Can only load structured array. Sizes should be [size 2, capacity 2] {2; 2}, but size in dimension 2 was 1"},
        {"[[[1], [2]], [[3], [4], [5]]]",
         "Can only load structured array. Sizes should be [size 3, capacity 4] {2; 2; 1}, but size in dimension 2 "
         "was 3"},
        {"[1, \"2\"]", "Array 'a' holds a value that is not a number."},
        {"[null]", "Array 'a' holds a value that is not a number."},
        {"{\"x\": 1}", "Member 'a' must be an array."},
    };
    // Ragged sizes, non-numbers (a string or null) and a member that is not an array each throw
    // runtime_error with the case's text.
    for (const Case& c : cases) {
        WeightVector out;
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Flatten(c.json, out); }), c.message) << c.json;
    }
}

TEST(ExtractArray, IntegerLeavesMustBe32BitIntegers) {
    rapidjson::Document doc;
    doc.Parse("[[-1, 0], [1, 2]]");
    std::vector<int> out;
    // AppendArray reads the document root itself, with no member name, into ints. Below, 1.5 is
    // refused.
    EXPECT_EQ(BasecallNN::NNLoader::AppendArray<int>(doc, out), (Shape{2, 2}));
    EXPECT_EQ(out, (std::vector<int>{-1, 0, 1, 2}));
    doc.Parse("[1.5]");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { BasecallNN::NNLoader::AppendArray<int>(doc, out); }), "a value that is not a 32-bit integer");
}

TEST(WeightArrays, Transpose) {
    // The 2x3 matrix 1 2 3 / 4 5 6 with axes {1, 0} is read column by column: 1 4 2 5 3 6. Axes
    // {0, 1} keep the order.
    EXPECT_EQ(BasecallNN::transpose(W({1, 2, 3, 4, 5, 6}), {2, 3}, {1, 0}), W({1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(BasecallNN::transpose(W({1, 2, 3, 4, 5, 6}), {2, 3}, {0, 1}), W({1, 2, 3, 4, 5, 6}));
    // Shape {2, 2, 3} with axes {1, 0, 2} swaps the first two axes, moving whole blocks of three:
    // 0-2, 3-5, 6-8, 9-11 come out as 0-2, 6-8, 3-5, 9-11.
    EXPECT_EQ(BasecallNN::transpose(W({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {2, 2, 3}, {1, 0, 2}),
              W({0, 1, 2, 6, 7, 8, 3, 4, 5, 9, 10, 11}));
    // An empty shape, or a shape with no axes given, yields an empty result rather than an error.
    EXPECT_TRUE(BasecallNN::transpose(W({1, 2}), {}, {}).empty());
    EXPECT_TRUE(BasecallNN::transpose(W({1, 2}), {2}, {}).empty());
    // Data that does not fill the shape, or axes that are no permutation, are refused.
    EXPECT_EQ(ErrorOf<std::runtime_error>([] { BasecallNN::transpose(W({1, 2, 3}), {2, 2}, {1, 0}); }), "transpose(): full length 3 does not match the shape's 4 values");
    // A repeated axis or a wrong number of axes throws out_of_range, not runtime_error.
    EXPECT_EQ(ErrorOf<std::out_of_range>([] { BasecallNN::transpose(W({1, 2, 3, 4}), {2, 2}, {1, 1}); }), "transpose(): axes are not a permutation");
    EXPECT_EQ(ErrorOf<std::out_of_range>([] { BasecallNN::transpose(W({1, 2, 3, 4}), {2, 2}, {0}); }), "transpose(): 1 axes for 2 dimensions");
}

TEST(WeightArrays, StackAndReorder) {
    // hstack takes blocks of 2 from each argument in turn: rows 1 2 and 3 4 of the first
    // interleave with 5 6 and 7 8 of the second.
    EXPECT_EQ(BasecallNN::hstack(W({1, 2, 3, 4}), W({5, 6, 7, 8}), 2), W({1, 2, 5, 6, 3, 4, 7, 8}));
    EXPECT_EQ(BasecallNN::vstack(W({}), W({1, 2})), W({1, 2}));
    // Six values split into 3 blocks of 2, and output block k is input block order[k], so block 1,
    // {3, 4}, comes first.
    EXPECT_EQ(BasecallNN::reorderFirstComponent(W({1, 2, 3, 4, 5, 6}), 3, {1, 0, 2}), W({3, 4, 1, 2, 5, 6}));

    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { BasecallNN::hstack(W({1, 2, 3, 4, 5, 6}), W({1, 2, 3, 4, 5, 6, 7, 8}), 4); },
         "hstack(): first argument's full length 6 is not a multiple of length of first component 4"},
        {[] { BasecallNN::hstack(W({1, 2, 3, 4, 5, 6, 7, 8}), W({1, 2, 3, 4, 5, 6}), 4); },
         "hstack(): second argument's full length 6 is not a multiple of length of first component 4"},
        {[] { BasecallNN::reorderFirstComponent(W({1, 2, 3, 4, 5, 6, 7}), 3, {1, 0, 2}); },
         "reorderFirstComponent(): full length 7 is not a multiple of length of first component 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>(c.call), c.message);
    // An order entry of 3 names a block past the last of the 3 blocks and throws out_of_range.
    EXPECT_EQ(ErrorOf<std::out_of_range>([] { BasecallNN::reorderFirstComponent(W({1, 2, 3}), 3, {3}); }), "reorderFirstComponent(): block 3 of 3");
}
