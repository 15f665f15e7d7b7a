/*
 * Tests ReadStitcher, which joins decoded overlapping chunks into one read. Accept takes a chunk's
 * events and call result, sets chunkSequence and chunkQstring to the characters the chunk adds,
 * and returns how many already-sent characters must be dropped from the end. windowStart and
 * windowLength mark the chunk's events that belong to the read, and Finalize extends the last
 * window to the chunk's end. The tests trace a worked join, rebuild whole reads with Receiver,
 * check refused chunks, statistics, qscores, Swap and Clear, and the static check that chunk sizes
 * allow a join.
 */
#include "decoding/read_stitcher.h"

#include <gtest/gtest.h>

#include <cmath>

#include "decoding/states_to_sequence.h"
#include "decoding/test_helpers.h"
#include "error_of.h"

using BasecallCommon::ReadStitcher;
using decoding_test::Chunk;
using decoding_test::make_chunk;
using decoding_test::path_states;
using decoding_test::view_of;

namespace {

// Intercept 0 and slope 1 leave qscores as computed.
const BasecallCommon::QScoreAdjuster kIdentity{0.0f, 1.0f};

std::string random_bases(size_t n, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // A fixed linear congruential step, so each seed gives a repeatable sequence. Bits 16 and
        // 17 pick the letter.
        seed = seed * 1103515245u + 12345u;
        s += "ACGT"[(seed >> 16) & 3];
    }
    return s;
}

std::vector<int> random_moves(size_t n, unsigned seed) {
    std::vector<int> m(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The first move is 1 so the path opens on a whole k-mer. Later moves are 0, 1 or 2.
        m[i] = i == 0 ? 1 : int((seed >> 16) % 3);
    }
    return m;
}

std::string spelled(const std::vector<int>& states, int k) {
    // k 5 uses the 1024-state speller, and any other k the 4096-state one.
    if (k == 5) return BasecallCommon::StatesToSequence<1024>::SequenceString(view_of(states), {});
    return BasecallCommon::StatesToSequence<4096>::SequenceString(view_of(states), {});
}

// Receiver side of the read blocks: drop trim characters, append the part.
struct Receiver {
    std::string sequence, qstring;
    std::vector<unsigned long> events;
    // Replays the caller's side: drop `trim` characters from both strings, append the chunk's
    // part, then record the start of each window event. A negative window length records none.
    void take(const ReadStitcher& s, int trim, bool withBases = true) {
        if (withBases) {
            sequence.resize(sequence.size() - size_t(trim));
            qstring.resize(qstring.size() - size_t(trim));
            sequence += s.chunkSequence;
            qstring += s.chunkQstring;
        }
        for (int i = 0; i < std::max(s.windowLength, 0); ++i) events.push_back(s.chunkEvents.start[size_t(s.windowStart + i)]);
    }
};

}  // namespace

TEST(ReadStitcher, WorkedExample) {
    // Overlap 4, k = 5: chunks of 6 events with the moves of the example.
    auto chunk_with_moves = [](const std::vector<signed char>& moves) {
        Chunk c = make_chunk(std::vector<int>(6, 0), 5);
        c.result.move = moves;
        return c;
    };
    ReadStitcher s(kIdentity, 4, 5);
    Chunk a = chunk_with_moves({1, 1, 0, 2, 1, 1});
    // The first chunk spells k plus its later moves, 5 + 5 = 10 bases. Its window drops the last
    // overlap/2 = 2 of its 6 events, leaving 4.
    EXPECT_EQ(s.Accept(a.events, a.result, -1.0f), 0);
    EXPECT_EQ(s.chunkSequence.size(), 10u);
    EXPECT_EQ(s.windowStart, 0);
    EXPECT_EQ(s.windowLength, 4);
    EXPECT_EQ(s.numEvents, 4);
    EXPECT_EQ(s.callScore, -2.0f);

    Chunk b = chunk_with_moves({1, 1, 1, 0, 1, 2});
    // The join trims 4 sent characters and adds bases 4..9, so numBases is 10 - 4 + 6 = 12. The
    // window starts at overlap/2 = 2 with 2 events, bringing numEvents to 6.
    EXPECT_EQ(s.Accept(b.events, b.result, -1.0f), 4);
    EXPECT_EQ(s.chunkSequence.size(), 6u);  // bases 4..9 of the second chunk
    EXPECT_EQ(s.numBases, 12);
    EXPECT_EQ(s.windowStart, 2);
    EXPECT_EQ(s.windowLength, 2);
    EXPECT_EQ(s.numEvents, 6);
    // Finalize takes the chunk's last 2 events as well: window 4..5, numEvents 8.
    s.Finalize();
    EXPECT_EQ(s.numEvents, 8);
    EXPECT_EQ(s.windowStart, 4);
    EXPECT_EQ(s.windowLength, 2);
}

// Chunks cut from one event path with the given overlap must stitch back to
// the path's own spelling, and the windows must cover every event once.
TEST(ReadStitcher, JoinsReproduceTheRead) {
    struct Case {
        int k, overlap, chunkLength;
    };
    for (const Case& c : std::vector<Case>{{5, 4, 12}, {6, 4, 12}, {5, 5, 12}, {6, 7, 15}, {5, 1, 9}, {6, 1, 9},
                                           {6, 6, 10}}) {
        const size_t total = 60;
        const std::vector<int> moves = random_moves(total, unsigned(c.k * 100 + c.overlap));
        const std::string seq = random_bases(200, unsigned(c.overlap));
        const std::vector<int> states = path_states(seq, moves, c.k);

        ReadStitcher s(kIdentity, c.overlap, c.k);
        Receiver r;
        // Consecutive chunks share `overlap` events, and the last chunk may be shorter.
        const size_t step = size_t(c.chunkLength - c.overlap);
        for (size_t first = 0;; first += step) {
            const size_t last = std::min(total, first + size_t(c.chunkLength));
            const std::vector<int> part(states.begin() + std::ptrdiff_t(first), states.begin() + std::ptrdiff_t(last));
            // Passing `first` makes each event's start its index in the read, so the recorded
            // events must equal 0..59.
            Chunk ch = make_chunk(part, c.k, first);
            r.take(s, s.Accept(ch.events, ch.result, -1.0f));
            if (last == total) break;
        }
        s.Finalize();
        // After Finalize only the final window's events are taken, since every base was already
        // sent.
        r.take(s, 0, false);
        const std::string label = "k " + std::to_string(c.k) + " overlap " + std::to_string(c.overlap);
        EXPECT_EQ(r.sequence, spelled(states, c.k)) << label;
        // Every base is expected to carry qscore 60, i.e. character 60 + 33.
        EXPECT_EQ(r.qstring, std::string(r.sequence.size(), char(60 + 33))) << label;
        EXPECT_EQ(s.numBases, int(r.sequence.size())) << label;
        std::vector<unsigned long> all(total);
        for (size_t i = 0; i < total; ++i) all[i] = i;
        EXPECT_EQ(r.events, all) << label;
        EXPECT_EQ(s.NumEvents(), int(total)) << label;
    }
}

TEST(ReadStitcher, RefusalsLeaveTheStitcherUnchanged) {
    const std::vector<int> three = path_states("ACGTACGTAC", {1, 1, 1}, 5);
    Chunk short3 = make_chunk(three, 5);
    Chunk six = make_chunk(path_states("ACGTACGTACGT", {1, 1, 1, 1, 1, 1}, 5), 5);
    Chunk bad = six;
    // Weight is one entry shorter than the other columns.
    bad.result.weight.pop_back();

    struct Case {
        int overlap, k;
        const Chunk* before;
        const Chunk* chunk;
        std::string error;
    };
    Chunk k6 = make_chunk(path_states("ACGTACGTACGT", {1, 1, 1}, 6), 6);
    Chunk k4 = make_chunk(path_states("ACGTACGTACGT", {1, 1, 1}, 4), 4);
    Chunk k0 = make_chunk({0, 0}, 0);
    // overlap/2 is 3 for both 6 and 7, so a later chunk of 3 moves is refused either way.
    const std::vector<Case> cases = {
        {4, 5, nullptr, &bad, "ReadSticher::Accept() has been passed vectors of non-matching length."},
        {4, 5, nullptr, &k6,
         "ReadStitcher::Accept() has been passed call result with labl length 6, but had been initialised to labl "
         "length 5"},
        {4, 4, nullptr, &k4, "Unrecognized labl lengths in ReadStitcher::Finalize() function."},
        {4, 0, nullptr, &k0, "Unrecognized labl lengths in ReadStitcher::Finalize() function."},
        {6, 5, &short3, &six, "ReadStitcher::Accept(): Length of moves is 3 and overlap / 2 is 3"},
        {7, 5, &short3, &six, "ReadStitcher::Accept(): Length of moves is 3 and overlap / 2 is 3"},
        // A later chunk must hold the overlap's head events that its join sums.
        {7, 5, &six, &short3, "ReadStitcher::Accept(): Length of moves is 3 and overlap / 2 is 3"},
    };
    for (const Case& c : cases) {
        ReadStitcher s(kIdentity, c.overlap, c.k);
        Chunk big = make_chunk(path_states(random_bases(40, 3), std::vector<int>(30, 1), 5), 5);
        if (c.before != nullptr) s.Accept(c.before->events, c.before->result, -1.0f);
        const std::string seqBefore = s.chunkSequence;
        const int eventsBefore = s.numEvents;
        EXPECT_EQ(ErrorOf([&] { s.Accept(c.chunk->events, c.chunk->result, -1.0f); }), c.error);
        // For k 5 stitchers, a refused Accept must leave sequence and event count as they were.
        if (c.k == 5) {
            EXPECT_EQ(s.chunkSequence, seqBefore);
            EXPECT_EQ(s.numEvents, eventsBefore);
        }
    }
    // A short first chunk is accepted: the HMM caller sends them.
    ReadStitcher s(kIdentity, 8, 5);
    EXPECT_EQ(s.Accept(short3.events, short3.result, -1.0f), 0);
    // 5 + 2 = 7 bases. numEvents is 3 - 8/2 = -1, and NumEvents reports it as 0.
    EXPECT_EQ(s.chunkSequence.size(), 7u);
    EXPECT_EQ(s.NumEvents(), 0);
}

TEST(ReadStitcher, EmptyChunkAndShortJoin) {
    ReadStitcher s(kIdentity, 4, 5);
    Chunk none = make_chunk({}, 5);
    EXPECT_EQ(s.Accept(none.events, none.result, -1.5f), 0);
    EXPECT_TRUE(s.Empty());
    // Zero events minus overlap/2 gives -2, which NumEvents clamps to 0.
    EXPECT_EQ(s.numEvents, -2);
    EXPECT_EQ(s.NumEvents(), 0);
    EXPECT_EQ(s.callScore, 6.0f);

    // A later chunk whose start lies past its own bases adds none; the next one joins as a first chunk.
    ReadStitcher t(kIdentity, 8, 5);
    Chunk a = make_chunk(path_states(random_bases(30, 9), std::vector<int>(10, 1), 5), 5);
    t.Accept(a.events, a.result, -1.0f);
    Chunk stays = make_chunk(std::vector<int>(4, 7), 5);
    stays.result.move = {4, 0, 0, 0};  // start 4 + 2 is past the 5 decoded bases
    EXPECT_EQ(t.Accept(stays.events, stays.result, -1.0f), 6);  // 4 tail moves + 2
    EXPECT_TRUE(t.Empty());
    // The first chunk spelled 5 + 9 = 14 bases, and the 6 trimmed characters leave 8.
    EXPECT_EQ(t.numBases, 14 - 6);
    EXPECT_EQ(t.Accept(a.events, a.result, -1.0f), 0);
    // After the empty join, chunk a is taken as a first chunk with its window from 0.
    EXPECT_EQ(t.windowStart, 0);
}

TEST(ReadStitcher, StatisticsAndQscores) {
    // Window means 3, 1, 2, 4: median 3 (upper middle), deviation median 1.
    ReadStitcher s(kIdentity, 0, 5);
    Chunk a = make_chunk(path_states("ACGTACGT", {1, 1, 1, 1}, 5), 5, 0, {3, 1, 2, 4});
    float mean = -1, stdv = -1, mad = -1;
    // Before any Accept the outputs stay at -1.
    s.AveragedStats(mean, stdv, mad);
    EXPECT_EQ(mean, -1.0f);  // no events yet: nothing written
    s.Accept(a.events, a.result, -1.0f);
    s.AveragedStats(mean, stdv, mad);
    // Deviations from 3 are 0, 2, 1, 1, whose upper-middle median is 1.
    EXPECT_EQ(mean, 3.0f);
    EXPECT_EQ(stdv, 1.0f);
    EXPECT_EQ(mad, 1.0f);

    s.totalLens = {10, 30};
    s.meansMedians = {80, 100};
    s.stdvsMedians = {1, 1};
    s.meansMads = {0, 0};
    s.windowLength = 0;
    // With windowLength 0 only the stored lists count, weighted by totalLens: (10·80 + 30·100)/40
    // = 95.
    s.AveragedStats(mean, stdv, mad);
    EXPECT_EQ(mean, 95.0f);
    s.stdvsMedians.pop_back();
    // Lists of unequal length are refused, naming their sizes.
    EXPECT_EQ(ErrorOf([&] { s.AveragedStats(mean, stdv, mad); }),
              "error in calculation of current statistics: totalLens.size() = 2, meansMedians.size() = 2, "
              "stdvsMedians.size() = 1");

    ReadStitcher fresh(kIdentity, 4, 5);
    // With no bases the mean qscore is NaN.
    EXPECT_TRUE(std::isnan(fresh.MeanQscore()));
    ReadStitcher q20({20.0f, 0.0f}, 4, 5);
    q20.Accept(a.events, a.result, -1.0f);
    EXPECT_NEAR(q20.MeanQscore(), 20.0f, 1e-4);
    // Slope 0 makes every qscore 20, character 53. The chunk spells 5 + 3 = 8 bases.
    EXPECT_EQ(q20.chunkQstring, std::string(8, char(53)));

    q20.Swap(fresh);
    EXPECT_TRUE(std::isnan(q20.MeanQscore()));
    EXPECT_NEAR(fresh.MeanQscore(), 20.0f, 1e-4);
    // Clear empties the stitcher but keeps the label length, and resets numBases to 0.
    fresh.Clear();
    EXPECT_TRUE(fresh.Empty());
    EXPECT_EQ(fresh.chunkResult.labllen, 5);
    EXPECT_EQ(fresh.numBases, 0);
}

// RequireJoinableChunks needs maxEvents - overlap + extraRows to exceed overlap / 2. The least
// valid maxEvents is overlap + overlap/2 + 1 - extraRows: 76 for overlap 50, 75 with one extra
// row, and 14 for overlap 9. It also refuses maxEvents not above the overlap, and a negative
// overlap.
TEST(ReadStitcher, ChunkSizesNoChunkCouldBeJoinedAtAreRefusedNamingTheLeast) {
    const auto both = [](long maxEvents, long overlap) {
        return "Invalid settings c.max_events = " + std::to_string(maxEvents) + " and c.overlap = " +
               std::to_string(overlap) + ": ";
    };
    const auto least = [&](long maxEvents, long overlap, long value) {
        return both(maxEvents, overlap) +
               "a read's chunks hold about max_events - overlap events, and a chunk is joined to the next only when "
               "it holds more than overlap / 2, so no chunk could be joined; with this overlap max_events must be at "
               "least " + std::to_string(value) +
               ". Values near it construct but call poorly, each chunk holding few events: calls lose identity, and a "
               "chunk whose call fails ends its read's call, whose called_events then falls short of the read's "
               "num_events.";
    };
    const struct {
        long maxEvents, overlap, extraRows;
        std::string message;
    } cases[] = {
        {1000, 50, 0, ""},
        {76, 50, 0, ""},
        {75, 50, 0, least(75, 50, 76)},
        {75, 50, 1, ""},  // raw-sample rows: a chunk holds one row more
        {74, 50, 1, least(74, 50, 75)},
        {13, 9, 0, least(13, 9, 14)},
        {2, 1, 0, ""},
        {1, 0, 1, ""},  // without an overlap every chunk stands alone
        {50, 50, 0, both(50, 50) + "max_events must be greater than overlap."},
        {10, -1, 0, "Invalid setting c.overlap = -1: overlap must not be negative."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf([&] { ReadStitcher::RequireJoinableChunks(c.maxEvents, c.overlap, c.extraRows, "c"); }),
                  c.message);
}
