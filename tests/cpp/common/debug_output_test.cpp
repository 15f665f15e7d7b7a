/*
 * Checks the text helpers of common/debug_output.h by exact string comparison: messages built only
 * when streamed, vector and state lists with a size header and an optional elided middle, state
 * paths turned into bases, posterior tables cut by a threshold and an event count, and pair
 * alignments with optional scores. States print as A, C, G, T for 0 to 3 and as [] for the value
 * just past them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/debug_output.h"
#include "error_of.h"

using namespace Common;

namespace {

// The returned view refers to v's elements, so v must stay alive while the view is used.
template <typename T>
VecView<T> viewOf(const std::vector<T>& v) {
    VecView<T> out;
    out.view(v);
    return out;
}

// Align is not needed here. Mismatch packs both arguments into its result, so a printed score
// shows which pair was passed: 27 and 27 give 10 * 27 + 27 = 297.
struct FixedAligner : PairAlignment::Aligner {
    int Align(const VecView<int>&, const VecView<int>&, std::vector<PairAlignment::AlignPos>&) override { return 0; }
    int Mismatch(int a, int b) override { return 10 * a + b; }
};

}  // namespace

TEST(DebugOutput, DeferredOutputBuildsOnlyWhenWritten) {
    int calls = 0;
    // The counter goes up each time the text is built, which is how the test sees whether building
    // was deferred.
    DeferredOutput msg([&] {
        ++calls;
        return std::string("built");
    });
    // Level 0 is no message level: nothing is built or written at any level.
    for (int level : {-1, 0, 1, 2}) LogSource("Test").Log(msg, level);
    EXPECT_EQ(calls, 0);
    std::ostringstream os;
    // Each insertion builds the text again, with no caching: two insertions make two calls.
    os << msg << msg;
    EXPECT_EQ(os.str(), "builtbuilt");
    EXPECT_EQ(calls, 2);
    nullstream << msg;  // a failed stream still evaluates its operands
    EXPECT_EQ(calls, 3);
    // An empty callback is only found when the text is built, so the stream insertion throws, not
    // the construction.
    EXPECT_THROW(os << DeferredOutput(std::function<std::string()>()), std::bad_function_call);
}

TEST(DebugOutput, PrintVector) {
    std::vector<int> ints{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ints.reserve(16);
    const VecView<int> v = viewOf(ints);
    // A positive capacity gives a size and capacity header, and zero or less gives a type, size
    // and stride header. With all false, head elements are shown, then "..." and the last one.
    // Every element is shown when head + 1 reaches the size (9 of 10) or head is negative; head 8
    // still elides element 8.
    struct Case {
        bool all;
        int head;
        int capacity;
        const char* text;
    } cases[] = {
        {false, 2, 16, "[size 10, capacity 16] {0; 1; ...; 9}"},
        {true, 2, 16, "[size 10, capacity 16] {0; 1; 2; 3; 4; 5; 6; 7; 8; 9}"},
        {false, 9, 16, "[size 10, capacity 16] {0; 1; 2; 3; 4; 5; 6; 7; 8; 9}"},  // n = head + 1
        {false, 8, 16, "[size 10, capacity 16] {0; 1; 2; 3; 4; 5; 6; 7; ...; 9}"},
        {false, 0, 16, "[size 10, capacity 16] {...; 9}"},
        {false, -1, 16, "[size 10, capacity 16] {0; 1; 2; 3; 4; 5; 6; 7; 8; 9}"},
        {false, 2, 0, "[type  int, size 10, stride 1] {0; 1; ...; 9}"},
        {false, 2, -5, "[type  int, size 10, stride 1] {0; 1; ...; 9}"},
    };
    for (const Case& c : cases) EXPECT_EQ(debugPrintVector(v, c.all, c.head, c.capacity), c.text);

    const std::vector<float> f{0.5f, 1.25f, 3.0f};
    // Floats print in their shortest form, so 3.0f appears as 3.
    EXPECT_EQ(debugPrintVector(viewOf(f), false, 2, 4), "[size 3, capacity 4] {0.5; 1.25; 3}");
    EXPECT_EQ(debugPrintVector(VecView<float>(), false, 2, 0), "[type  float, size 0, stride 1] {}");
    // signed char elements print as characters, not as numbers.
    EXPECT_EQ(debugPrintVector(viewOf(std::vector<signed char>{65, 66}), false, 2, 2), "[size 2, capacity 2] {A; B}");
    // slice(9, 3, -2) starts at index 9 and steps back by 2 for 3 elements, giving 9, 7, 5.
    EXPECT_EQ(debugPrintVector(v.slice(9, 3, -2), false, 2, 0), "[type  int, size 3, stride -2] {9; 7; 5}");
}

TEST(DebugOutput, PrintStates) {
    // Each value is written as 2 base-4 digits, most significant first, so 4 becomes 1 then 0,
    // "CA". The header describes the list of strings built from the input, so an empty input
    // reports type string, and the capacity is not an argument.
    EXPECT_EQ(debugPrintStates(std::vector<int>{0, 1, 4}, 2, false, 2), "[size 3, capacity 4] {AA; AC; CA}");
    EXPECT_EQ(debugPrintStates(std::vector<int>{}, 2, false, 2), "[type  string, size 0, stride 1] {}");
    // With one base per state, 4 prints as [], and all true shows every element whatever the head.
    EXPECT_EQ(debugPrintStates(std::vector<int>{0, 1, 2, 3, 4}, 1, true, 2), "[size 5, capacity 8] {A; C; G; T; []}");
    const std::vector<int> s{3, 2, 1};
    EXPECT_EQ(debugPrintStates(viewOf(s).slice(2, 3, -1), 1, true, 0), "[size 3, capacity 4] {C; G; T}");
    // With one base, values outside 0 to 4 print as plain numbers.
    EXPECT_EQ(debugPrintStates(std::vector<int>{-1, 0, 5}, 1, true, 2), "[size 3, capacity 4] {-1; A; 5}");
}

TEST(DebugOutput, PrintPathAsSequence) {
    EXPECT_EQ(debugPrintPathAsSequence({}, 3), "");
    EXPECT_EQ(debugPrintPathAsSequence({27, 27, 27}, 3), "G");  // "CGT", middle base
    EXPECT_EQ(debugPrintPathAsSequence({27, 0}, 4), "GA");      // "ACGT": later of the two middle bases
    // Builds n runs of two equal states that alternate between 0 and 1. Each run yields one base,
    // because a repeated state adds nothing.
    const auto runs = [](int n) {
        std::vector<int> p;
        for (int i = 0; i < n; ++i) p.insert(p.end(), 2, i % 2);
        return p;
    };
    EXPECT_EQ(debugPrintPathAsSequence(runs(99), 1).size(), 99u);
    // The output stops at 100 bases and gains "..." even when there are exactly 100, so 100 and
    // 150 runs both give 103 characters.
    EXPECT_EQ(debugPrintPathAsSequence(runs(100), 1).size(), 103u);
    const std::string capped = debugPrintPathAsSequence(runs(150), 1);
    EXPECT_EQ(capped.size(), 103u);
    // Bases 98 and 99 come from runs 98 and 99, states 0 then 1.
    EXPECT_EQ(capped.substr(98), "AC...");
}

TEST(DebugOutput, PrintPosteriors) {
    // Two events of five states, stored row by row. Only entries above the cut-off are listed:
    // event 0 shows just 0.9, and every 0.2 of event 1 is kept.
    const std::vector<float> m{0.05f, 0.9f, 0.02f, 0.02f, 0.01f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    MatView<float> mv;
    mv.view(m.data(), 2, 5);
    EXPECT_EQ(debugPrintPosteriors(mv, 1),
              "2 events, 5 states\n\n>>> Event 0<<<\nstate 1 (C): 0.9\n>>> Event 1<<<\nstate 0 (A): 0.2\n"
              "state 1 (C): 0.2\nstate 2 (G): 0.2\nstate 3 (T): 0.2\nstate 4 ([]): 0.2");

    const std::vector<double> logp{-3.0, -1.0, -2.0, -5.0};  // negative first value: threshold -2.3
    MatView<double> lv;
    lv.view(logp.data(), 1, 4);
    // Of -3, -1, -2 and -5, only -1 and -2 lie above -2.3.
    EXPECT_EQ(debugPrintPosteriors(lv, 1), "1 events, 4 states\n\n>>> Event 0<<<\nstate 1 (C): -1\nstate 2 (G): -2");

    MatView<float> none;
    none.view(m.data(), 0, 5);
    // With no events only the header line is written, without the blank line that comes before the
    // first event.
    EXPECT_EQ(debugPrintPosteriors(none, 1), "0 events, 5 states\n");

    std::vector<float> tall(250, 0.5f);
    MatView<float> tv;
    tv.view(tall.data(), 250, 1);
    const std::string t = debugPrintPosteriors(tv, 1);
    // Only the first 200 events are printed, 0 to 199.
    EXPECT_NE(t.find(">>> Event 199<<<"), std::string::npos);
    EXPECT_EQ(t.find(">>> Event 200<<<"), std::string::npos);

    // Banded: row i stores columns colOffsets[i] .. colOffsets[i] + 1.
    const std::vector<float> band{0.5f, 0.05f, 0.05f, 0.7f};
    // Row 0 holds states 0 and 1: 0.5 is kept and 0.05 dropped. Row 1 starts at column 3, so 0.7
    // is state 4 and prints as []. numCols sets the state count in the header.
    BandMatView<float> b;
    b.band.view(band.data(), 2, 2);
    b.colOffsets = {0, 3};
    b.numCols = 6;
    EXPECT_EQ(debugPrintPosteriors(b, 1),
              "2 events, 6 states\n\n>>> Event 0<<<\nstate 0 (A): 0.5\n>>> Event 1<<<\nstate 4 ([]): 0.7");

    // A band over no data fails when its first row is read.
    BandMatView<float> nul;
    nul.band.view(nullptr, 2, 2);
    nul.colOffsets = {0, 0};
    nul.numCols = 4;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { debugPrintPosteriors(nul, 1); }), "Cannot view nullptr with size > 0");
}

TEST(DebugOutput, PrintLablAlignment) {
    const std::vector<int> seq1{27, 0}, seq2{6, 27};  // 3-mers "CGT", "AAA"; "ACG", "CGT"
    // A -1 on either side is a gap, printed as [] padded to the k-mer width, and is given no
    // score.
    const std::vector<PairAlignment::AlignPos> path{{0, 1}, {1, -1}, {-1, 0}};
    const int score = 7;
    FixedAligner aligner;
    // The aligner scores only matched pairs. The total score passed in follows the length in the
    // header.
    EXPECT_EQ(debugPrintLablAlignment(path, seq1, seq2, 3, 3, &score, &aligner),
              "(length 3, score 7):\npos 0: 0 = 1 (CGT = CGT), score 297\npos 1: 1 = -1 (AAA = [] )\n"
              "pos 2: -1 = 0 ( [] = ACG)\n");
    // Reduced from 3-mers to 2-mers with the extra base dropped at the start.
    const std::vector<std::pair<int, int>> pairs{{0, 0}};
    // A null score pointer leaves the score out of the header.
    EXPECT_EQ(debugPrintLablAlignment(pairs, viewOf(seq1), viewOf(seq2), 3, 2, nullptr, nullptr),
              "(length 1):\npos 0: 0 = 0 (GT = CG)\n");
    // An empty path prints {} on the header line.
    EXPECT_EQ(debugPrintLablAlignment(std::vector<std::pair<int, int>>{}, seq1, seq2, 3, 3, &score, nullptr),
              "(length 0, score 7): {}\n");

    // Of 250 positions, the first 101 (0 to 100) and the last 100 (150 to 249) are printed, and
    // the middle is left out.
    std::vector<std::pair<int, int>> longPath(250, {0, 0});
    const std::string t = debugPrintLablAlignment(longPath, seq1, seq2, 3, 3, nullptr, nullptr);
    EXPECT_NE(t.find("pos 100:"), std::string::npos);
    EXPECT_EQ(t.find("pos 101:"), std::string::npos);
    EXPECT_EQ(t.find("pos 149:"), std::string::npos);
    EXPECT_NE(t.find("pos 150:"), std::string::npos);
}
