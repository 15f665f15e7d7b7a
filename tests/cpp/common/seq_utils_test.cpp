/*
 * Checks the sequence helpers in Common: building k-mer label lists with their index map, reverse
 * complements, converting between base letters and codes 0 to 3, and shrinking an integer k-mer
 * state to a shorter one. Each case compares against values worked out by hand, including stale,
 * empty, unknown and overflowing inputs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/seq_utils.h"

using namespace Common;

TEST(SeqUtils, BuildLabls) {
    std::vector<std::string> labels{"stale", "x", "y", "z", "w"};
    std::map<std::string, int> index{{"stale", 9}};
    // Both containers lose their stale contents rather than being appended to. A k of 1 gives the
    // four bases in code order.
    build_labls(labels, index, 1);
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "C", "G", "T"}));
    EXPECT_EQ(index, (std::map<std::string, int>{{"A", 0}, {"C", 1}, {"G", 2}, {"T", 3}}));

    build_labls(labels, index, 3);
    ASSERT_EQ(labels.size(), 64u);
    EXPECT_EQ(labels[4], "ACA");
    // Labels run in base-4 order with the first letter most significant: CGT is 1*16 + 2*4 + 3 =
    // 27.
    EXPECT_EQ(labels[27], "CGT");
    EXPECT_EQ(labels[63], "TTT");
    EXPECT_EQ(index.at("CGT"), 27);
    EXPECT_EQ(index.size(), 64u);

    build_labls(labels, index, 0);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(index.empty());
    // 4^16 labels do not fit the count: an error, not a wrapped shift.
    EXPECT_THROW(build_labls(labels, index, 16), std::length_error);
}

TEST(SeqUtils, ReverseComplementAndCodes) {
    // Any byte other than upper-case A, C, G or T, including N and lower case, comes back as X
    // after reversal. The code-vector form maps each code c to 3 - c.
    EXPECT_EQ(reverse_complement_strand(std::string("AACGTN")), "XACGTT");
    EXPECT_EQ(reverse_complement_strand(std::string("acgt")), "XXXX");
    EXPECT_EQ(reverse_complement_strand(std::string("")), "");
    EXPECT_EQ(reverse_complement_strand(std::string("A\x80")), "XT");
    EXPECT_EQ(reverse_complement_strand(std::vector<signed char>{0, 0, 1, 3}), (std::vector<signed char>{0, 2, 3, 3}));
    EXPECT_EQ(string_to_seq_vector("AcGtN-\xC3"), (std::vector<int>{0, 1, 2, 3, -1, -1, -1}));

    const std::vector<signed char> codes{0, 1, 2, 3, 3};
    VecView<signed char> v;
    v.view(codes);
    EXPECT_EQ(seq_vector_to_string(v), "ACGTT");
    EXPECT_EQ(seq_vector_to_string(v.slice(4, 5, -1)), "TTGCA");
    EXPECT_EQ(seq_vector_to_string(VecView<signed char>()), "");
}

TEST(SeqUtils, ReduceState) {
    const auto state = [](const std::string& s) {
        int v = 0;
        // Reads a string as a base-4 number with the first base most significant, so "CGT" gives
        // 27.
        for (int c : string_to_seq_vector(s)) v = v * 4 + c;
        return v;
    };
    struct Case {
        std::string from;
        int K, k;
        bool flag;
        std::string to;
    } cases[] = {
        {"ACGTTA", 6, 5, true, "CGTTA"}, {"ACGTTA", 6, 5, false, "ACGTT"}, {"ACGTT", 5, 3, true, "CGT"},
        {"ACGTT", 5, 3, false, "CGT"},   {"ACGT", 4, 2, true, "CG"},       {"ACGT", 4, 4, true, "ACGT"},
    };
    // Bases are dropped evenly from both ends. When K - k is odd, true drops the extra base from
    // the front and false from the back, so ACGTTA to 5 gives CGTTA or ACGTT, while ACGTT to 3
    // gives CGT either way.
    for (const Case& c : cases) EXPECT_EQ(reduce_state(state(c.from), c.K, c.k, c.flag), state(c.to)) << c.from;
    // A k of 0 leaves the single empty state 0. A k at or above K, as on the next line, returns
    // the state unchanged.
    EXPECT_EQ(reduce_state(27, 4, 0, true), 0);
    EXPECT_EQ(reduce_state(27, 3, 4, true), 27);
    // Differences that drop more than a 32-bit state holds, or that overflow an int.
    EXPECT_EQ(reduce_state(-1, 40, 2, true), 0);
    EXPECT_EQ(reduce_state(27, INT32_MAX, -1, true), 0);
}
