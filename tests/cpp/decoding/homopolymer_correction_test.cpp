/*
 * Tests homopolymerDwellCorrection, which raises moves inside runs of a repeated single-base k-mer
 * when the run's dwells call for more bases than its moves spell. Dwells may be integer counts or
 * float seconds, with the same outcome. The table covers run bounds, capping, runs that open the
 * path, repeats that are not homopolymers, unhandled state counts and zero dwells.
 */
#include "decoding/homopolymer_correction.h"

#include <gtest/gtest.h>

#include "decoding/states_to_sequence.h"
#include "decoding/test_helpers.h"

using BasecallCommon::homopolymerDwellCorrection;
using decoding_test::state_of;
using decoding_test::view_of;

namespace {

std::vector<int> states_of(const std::vector<std::string>& kmers) {
    std::vector<int> s;
    // Each k-mer is mapped through state_of, in order.
    for (const auto& k : kmers) s.push_back(state_of(k));
    return s;
}

}  // namespace

TEST(HomopolymerCorrection, WorkedExampleBothDwellTypes) {
    const std::vector<int> states = states_of({"ACG", "CGA", "AAA", "AAA", "AAA", "AAC"});
    const std::vector<signed char> before = {1, 1, 2, 0, 0, 1};
    const std::vector<signed char> after = {1, 1, 2, 1, 0, 1};

    std::vector<signed char> moves = before;
    const std::vector<unsigned long> counts = {8, 8, 10, 10, 10, 8};
    // Before correction, ACG, +A, +AA, 0, 0, +C spell ACGAAAC, with three A bases from the AAA
    // run.
    EXPECT_EQ(BasecallCommon::StatesToSequence<64>::SequenceString(view_of(states), view_of(moves)), "ACGAAAC");
    // The run's longer dwells (10 against 8) raise the second AAA move from 0 to 1. This adds one
    // A, and the call returns 1.
    EXPECT_EQ(homopolymerDwellCorrection(view_of(states), counts, moves, 64), 1);
    EXPECT_EQ(moves, after);
    EXPECT_EQ(BasecallCommon::StatesToSequence<64>::SequenceString(view_of(states), view_of(moves)), "ACGAAAAC");

    moves = before;
    const std::vector<float> seconds = {8, 8, 10, 10, 10, 8};
    // Dwells given as float seconds yield the same moves and return value.
    EXPECT_EQ(homopolymerDwellCorrection(view_of(states), seconds, moves, 64), 1);
    EXPECT_EQ(moves, after);
}

TEST(HomopolymerCorrection, RunBoundsAndSpecialCases) {
    struct Case {
        const char* name;
        std::vector<std::string> kmers;
        std::vector<signed char> moves;
        std::vector<unsigned long> dwells;
        int numStates;
        std::vector<signed char> expected;
    };
    const std::vector<Case> cases = {
        // A two-event run estimated at 12 bases is capped at k per event.
        {"long run", {"ACG", "CGT", "TTT", "TTT"}, {1, 1, 2, 0}, {10, 10, 10, 3000}, 64, {1, 1, 3, 3}},
        {"one-event run", {"ACG", "CGT", "GTT", "TTT", "TTG"}, {1, 1, 1, 1, 2}, {10, 10, 10, 2000, 10}, 64,
         {1, 1, 1, 3, 2}},
        // Estimated at 5 bases: the later moves rise, the path's first stays 1.
        {"run starts the path", {"CCC", "CCC", "CCC", "CCA", "CAG", "AGT", "GTC"}, {1, 0, 0, 1, 1, 1, 1},
         {300, 300, 300, 10, 10, 10, 10}, 64, {1, 2, 2, 1, 1, 1, 1}},
        {"repeated non-homopolymer", {"ACG", "ACG", "ACG"}, {1, 0, 0}, {50, 50, 50}, 64, {1, 0, 0}},
        {"unknown state count", {"ACG", "ACG", "CGT", "GTA"}, {1, 0, 1, 1}, {10, 10, 10, 10}, 16384, {1, 0, 0, 0}},
        {"all dwells zero", {"ACG", "CGA", "GAA", "AAA", "AAA"}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0}, 64,
         {1, 1, 1, 1, 0}},
        {"no moves and no dwell", {"AAA", "AAA"}, {0, 0}, {0, 0}, 64, {0, 0}},
    };
    // The case name is printed on a mismatch.
    for (const Case& c : cases) {
        const std::vector<int> states = states_of(c.kmers);
        std::vector<signed char> moves = c.moves;
        homopolymerDwellCorrection(view_of(states), c.dwells, moves, c.numStates);
        EXPECT_EQ(moves, c.expected) << c.name;
    }
    std::vector<signed char> moves = {1, 1};
    // An empty state view returns 0 and leaves the two moves untouched, even though their count
    // differs.
    EXPECT_EQ(homopolymerDwellCorrection(Common::VecView<int>(), std::vector<unsigned long>{1, 1}, moves, 64), 0);
    EXPECT_EQ(moves, (std::vector<signed char>{1, 1}));
}
