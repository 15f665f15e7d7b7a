/*
 * Tests the chunker that cuts a rough template/complement alignment into pieces, hands each piece
 * out as a chunk with event views and an alignment in local indices, and joins decoded chunks back
 * into one call. Besides piece boundaries and argument checks, it covers the straight-path prefix
 * AdaptAlignment builds from an anchor, the row-wise product of both strands' posteriors, and the
 * full round trip through the iterator. Tables built here store each event's index as its mean, so
 * the first mean of a view shows where that view starts.
 */
#include "error_of.h"
#include "twod/chunker_2d.h"

#include <gtest/gtest.h>

#include <cmath>

using Basecall2D::Chunk2D;
using Basecall2D::Chunker2D;
using Basecall2D::Pairs;

namespace {

const BasecallCommon::QScoreAdjuster kAdjuster{0.0f, 1.0f};

struct Table {
    Common::EventData<Deep> deep;
    Common::EventData<Shallow> view() const { return deep.ShallowCopy(); }
};

// Event i has mean i, start 10 * i and length 10, so the second chunk below shows 15 as its first
// template mean.
Table table(int n) {
    Table t;
    for (int i = 0; i < n; ++i) {
        t.deep.mean.push_back(float(i));
        t.deep.stdv.push_back(1.0f);
        t.deep.start.push_back(10ul * unsigned(i));
        t.deep.length.push_back(10);
    }
    return t;
}

Pairs diagonal(int n) {
    Pairs p;
    for (int i = 0; i < n; ++i) p.emplace_back(i, i);
    return p;
}

}  // namespace

// The cases follow n / size + 1 pieces, or one piece below a full chunk, with piece i ending at n
// * (i + 1) / pieces rounded down: 2500 pairs give 3 pieces ending at 833, 1666 and 2500.
TEST(Chunker2D, DividesTheRoughAlignmentIntoPieces) {
    struct Case { int n, size; std::vector<int> ends; };
    const Case cases[] = {
        {2500, 1000, {833, 1666, 2500}},
        {2000, 1000, {666, 1333, 2000}},
        {1000, 1000, {500, 1000}},
        {999, 1000, {999}},
        {0, 1000, {}},
    };
    for (const auto& c : cases) {
        // At least one event, so the empty case still has valid views and only its alignment is
        // empty.
        const Table t = table(std::max(c.n, 1));
        Chunker2D chunker(t.view(), t.view(), diagonal(c.n), kAdjuster, c.size, 10, 5, false);
        ASSERT_EQ(chunker.NumChunks(), int(c.ends.size())) << c.n;
        int begin = 0;
        for (int i = 0; i < chunker.NumChunks(); ++i) {
            EXPECT_EQ(chunker.ChunkAlignment(i).front().first, begin) << c.n;
            EXPECT_EQ(chunker.ChunkAlignment(i).back().first, c.ends[size_t(i)] - 1) << c.n;
            begin = c.ends[size_t(i)];
        }
    }
    // An empty alignment hands out the end marker first.
    const Table t = table(3);
    Chunker2D empty(t.view(), t.view(), {}, kAdjuster, 10, 2, 5, false);
    EXPECT_TRUE(empty.begin() == empty.end());
}

TEST(Chunker2D, ChunksViewTheirEventsInLocalIndices) {
    const Table t = table(30), c = table(40);
    Pairs rough;
    // Pairs (i + 5, 2 * i): 20 pairs at chunk size 15 make two pieces ending at 10 and 20, so the
    // second piece holds (15, 20) to (24, 38).
    for (int i = 0; i < 20; ++i) rough.emplace_back(i + 5, 2 * i);
    Chunker2D chunker(t.view(), c.view(), std::move(rough), kAdjuster, 15, 2, 5, false);
    ASSERT_EQ(chunker.NumChunks(), 2);
    const Chunk2D second = chunker.GetChunk(1);
    EXPECT_EQ(second.index, 1);
    EXPECT_EQ(second.template_start, 15);
    EXPECT_EQ(second.complement_start, 20);
    // Shifted by the chunk's starts, (24, 38) becomes (9, 18).
    EXPECT_EQ(second.alignment.front(), std::make_pair(0, 0));
    EXPECT_EQ(second.alignment.back(), std::make_pair(9, 18));
    // Template events 15 to 24 and complement events 20 to 38.
    EXPECT_EQ(second.template_events.size(), 10u);
    EXPECT_EQ(second.complement_events.size(), 19u);
    EXPECT_EQ(second.template_events.mean[0], 15.0f);
    // Past the last piece: an empty chunk with that index, not an error.
    const Chunk2D beyond = chunker.GetChunk(5);
    EXPECT_EQ(beyond.index, 5);
    EXPECT_TRUE(beyond.alignment.empty());
    EXPECT_EQ(beyond.template_events.size(), 0u);
}

TEST(Chunker2D, RefusesOverlapAndChunkSizeOutOfRange) {
    const Table t = table(5);
    EXPECT_EQ(ErrorOf([&] { Chunker2D(t.view(), t.view(), diagonal(5), kAdjuster, 10, 0, 5, false); }),
              "Chunker2D needs overlap > 0.");
    EXPECT_EQ(ErrorOf([&] { Chunker2D(t.view(), t.view(), {}, kAdjuster, 10, -3, 5, false); }),
              "Chunker2D needs overlap > 0.");
    EXPECT_NE(ErrorOf([&] { Chunker2D(t.view(), t.view(), diagonal(5), kAdjuster, 1, 2, 5, false); }), "");
}

TEST(Chunker2D, AnchorPrefixesAStraightPath) {
    struct Case { std::pair<int, int> anchor; Pairs piece, expected; };
    // The prefix steps one event of the longer gap at a time while the shorter side advances
    // evenly, so (0, 0) to (4, 2) moves the complement on every second step.
    const Case cases[] = {
        {{2, 3}, {{5, 6}, {6, 7}}, {{2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}},            // equal gaps: diagonal
        {{0, 0}, {{4, 2}}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},                    // template leads
        {{0, 0}, {{1, 3}}, {{0, 0}, {0, 1}, {0, 2}, {1, 3}}},                            // complement leads
        {{4, 2}, {{4, 2}, {5, 3}}, {{4, 2}, {5, 3}}},                                    // anchor at the start
    };
    for (const auto& c : cases) {
        Pairs piece = c.piece;
        Chunker2D::AdaptAlignment(piece, c.anchor);
        EXPECT_EQ(piece, c.expected);
    }
}

TEST(Chunker2D, JointPosteriorsMultiplyAndRescaleRows) {
    std::vector<float> tp(3 * 64, 0.0f), cp(3 * 64, 0.0f);
    for (int s = 0; s < 64; ++s) {
        tp[size_t(s)] = s < 2 ? 0.5f : 0.0f;       // row 0: states 0 and 1
        cp[size_t(s)] = s == 1 ? 0.8f : 0.2f / 63;  // row 0
        tp[size_t(64 + s)] = 1e-20f;                // row 1: vanishing product
        cp[size_t(64 + s)] = 1e-20f;
        tp[size_t(128 + s)] = std::nanf("");        // row 2: not finite
        cp[size_t(128 + s)] = 0.5f;
    }
    Common::MatView<float> tv, cv;
    tv.view(tp.data(), 3, 64);
    cv.view(cp.data(), 3, 64);
    // Result rows follow the pairs: two events multiply their rows and rescale them to sum 1,
    // while a -1 on one side copies the other strand's row, so (-1, 0) gives complement row 0.
    const auto joint = Chunker2D::MultiplyPosteriors<64>({{0, 0}, {-1, 0}, {0, -1}, {1, 1}, {2, 2}}, tv, cv);
    // Only states 0 and 1 survive the product: a = 0.4 for state 1 and b = 0.5 * 0.2 / 63 for
    // state 0, each divided by a + b.
    const float a = 0.5f * 0.8f, b = 0.5f * (0.2f / 63);
    EXPECT_FLOAT_EQ(joint.view(0, 1), a / (a + b));
    EXPECT_FLOAT_EQ(joint.view(0, 0), b / (a + b));
    EXPECT_EQ(joint.view(0, 2), 0.0f);
    EXPECT_EQ(joint.view(1, 1), 0.8f);  // single-strand rows are copied unchanged
    EXPECT_EQ(joint.view(2, 0), 0.5f);
    EXPECT_EQ(joint.view(3, 5), 1e-20f * 1e-20f);  // left unscaled
    EXPECT_TRUE(std::isnan(joint.view(4, 0)));
    EXPECT_EQ(ErrorOf([&] { Chunker2D::MultiplyPosteriors<64>({{-1, -1}}, tv, cv); }),
              "2D basecall alignment contains illegal position (-1,-1).");

    // Tables whose states are not contiguous give the same rows.
    std::vector<float> tp2(2 * tp.size(), -1.0f), cp2(2 * cp.size(), -1.0f);
    // Values sit in even slots with -1 between them, so reading a wrong column would show.
    for (size_t i = 0; i < tp.size(); ++i) {
        tp2[2 * i] = tp[i];
        cp2[2 * i] = cp[i];
    }
    Common::MatView<float> tv2, cv2;
    tv2.view(tp2.data(), 3, 64, 128, 2);
    cv2.view(cp2.data(), 3, 64, 128, 2);
    const auto strided = Chunker2D::MultiplyPosteriors<64>({{0, 0}, {-1, 0}, {0, -1}, {1, 1}, {2, 2}}, tv2, cv2);
    // Row 4 is NaN, which never equals itself, so only rows 0 to 3 are compared exactly.
    for (size_t i = 0; i < 4 * 64; ++i) EXPECT_EQ(strided.storage[i], joint.storage[i]) << i;
    EXPECT_TRUE(std::isnan(strided.view(4, 0)));
}

namespace {

// Chunks "decoded" as their own rough piece with one-hot posteriors of a
// known state path (steps only): joining them must give back the path's
// bases, with each event used once.
struct Walk {
    std::vector<int> truth;  // one 64-state per event
    // 64 values per event, 0.9 on the true state and 0.1 / 63 on each other, so each row sums to
    // 1.
    std::vector<float> post;
    Common::MatView<float> view(int first, int rows) const {
        Common::MatView<float> v;
        v.view(post.data() + size_t(first) * 64, rows, 64);
        return v;
    }
};

// The first state gives three bases, high bits first, and each later state adds only its low two
// bits, the base a step appends: 27 = 0b011011 gives CGT.
std::string bases_of(const std::vector<int>& states) {
    std::string s = {"ACGT"[states[0] >> 4], "ACGT"[(states[0] >> 2) & 3], "ACGT"[states[0] & 3]};
    for (size_t i = 1; i < states.size(); ++i) s += "ACGT"[states[i] & 3];
    return s;
}

}  // namespace

TEST(Chunker2D, JoinsDecodedChunksIntoOneCall) {
    const int n = 230;
    Walk w;
    unsigned seed = 9;
    int st = 27;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // A linear congruential draw picks the new base b from bits 16 and 17; st * 4 + b mod 64
        // keeps the last two bases and appends b.
        if (i > 0) st = (st * 4 + int((seed >> 16) & 3)) % 64;
        w.truth.push_back(st);
        for (int s = 0; s < 64; ++s) w.post.push_back(s == st ? 0.9f : 0.1f / 63);
    }
    const Table t = table(n);
    for (int overlap : {5, 30}) {
        Chunker2D chunker(t.view(), t.view(), diagonal(n), kAdjuster, 50, overlap, 3, false);
        auto it = chunker.begin();
        const auto end = chunker.end();
        int handed = 0;
        // Each chunk is filled as if decoded: posteriors sliced at its starts, states from the
        // truth, and a move of 1 except 0 for the read's first event.
        while (it != end) {
            Chunk2D& c = *it;
            const int rows = int(c.template_events.size());
            ASSERT_EQ(c.complement_events.size(), size_t(rows));
            c.template_posteriors = w.view(c.template_start, rows);
            c.complement_posteriors = w.view(c.complement_start, rows);
            c.states.clear();
            c.moves.clear();
            for (const auto& p : c.alignment) {
                ASSERT_EQ(p.first, p.second);
                c.states.push_back(w.truth[size_t(c.template_start + p.first)]);
                c.moves.push_back(c.template_start + p.first == 0 ? 0 : 1);
            }
            ++it;
            ++handed;
        }
        EXPECT_EQ(handed, chunker.NumChunks());
        EXPECT_EQ(chunker.alignment, diagonal(n)) << overlap;
        EXPECT_EQ(chunker.states, w.truth) << overlap;
        EXPECT_EQ(chunker.moves.size(), size_t(n));
        // Twelve quality values per joined pair.
        EXPECT_EQ(chunker.quality_data.storage.size(), size_t(n) * 12);
        EXPECT_EQ(chunker.scored_seq.sequence, bases_of(w.truth)) << overlap;
        EXPECT_EQ(chunker.scored_seq.qscores.size(), chunker.scored_seq.sequence.size());
    }
}

TEST(Chunker2D, ReceiveChecksTheChunk) {
    const Table t = table(10);
    Chunker2D chunker(t.view(), t.view(), diagonal(10), kAdjuster, 50, 2, 3, false);
    // The checks run in order: chunk index, then states against alignment length, then the
    // posteriors' state count, where 100 states passes the first two and fails the last.
    Chunk2D c = chunker.FirstChunk();
    c.index = 1;
    EXPECT_EQ(ErrorOf([&] { chunker.Receive2DResults(c); }), "chunk index in Chunk2D and Chunker2D do not match.");
    c.index = 0;
    c.states = {1};
    EXPECT_EQ(ErrorOf([&] { chunker.Receive2DResults(c); }), "alignment and states length in Chunk2D do not match.");
    std::vector<float> post(10 * 100, 0.01f);
    c.states.assign(10, 0);
    c.moves.assign(10, 1);
    c.template_posteriors.view(post.data(), 10, 100);
    c.complement_posteriors.view(post.data(), 10, 100);
    EXPECT_EQ(ErrorOf([&] { chunker.Receive2DResults(c); }), "Chunker2D::MakeScoredSeq(): numStates is not allowed.");
}

// A rough alignment that bends: the complement stalls for ten template
// events, then runs nine behind. The first chunk (33 pairs, overlap 15) has
// no cut position, so the next piece starts again at its first pair; a
// straight path from there would pass up to 5.5 events off the bend.
TEST(Chunker2D, ReanchoredPieceFollowsTheRoughAlignmentWhereALineWouldLeaveTheBand) {
    Pairs rough;
    // Template t pairs with t below 20, with 20 for 20 to 29 and with t - 9 after that; chunk size
    // 50 makes pieces ending at 33, 66 and 100.
    for (int t = 0; t < 100; ++t) rough.emplace_back(t, t < 20 ? t : t < 30 ? 20 : t - 9);
    const Table t = table(100);
    std::vector<float> post(100 * 64, 1.0f / 64);
    // -1 leaves the band unknown; 2 and 3 give the widths 5 and 7 named below.
    for (int band : {-1, 2, 3}) {
        Chunker2D chunker(t.view(), t.view(), Pairs(rough), kAdjuster, 50, 15, 3, false);
        chunker.band_size = band;
        const Pairs piece0 = chunker.ChunkAlignment(0), piece1 = chunker.ChunkAlignment(1);
        ASSERT_EQ(piece0.back(), std::make_pair(32, 23));
        Chunk2D c = chunker.FirstChunk();
        c.template_posteriors.view(post.data(), int(c.template_events.size()), 64);
        c.complement_posteriors.view(post.data(), int(c.complement_events.size()), 64);
        c.states.assign(c.alignment.size(), 0);
        c.moves.assign(c.alignment.size(), 1);
        chunker.Receive2DResults(c);
        EXPECT_TRUE(chunker.alignment.empty());
        Pairs expected;
        if (band == 2) {
            // Off by more than the band's width, 5: the piece decoded again
            // is this chunk's rough alignment.
            expected = piece0;
        } else {
            // Within 7 (or not known): the straight path.
            expected = piece1;
            // The straight path from (0, 0) to piece 1's first pair, (33, 24), has 33 pairs before
            // it, one per template step, and only those are kept.
            Chunker2D::AdaptAlignment(expected, {0, 0});
            expected.erase(expected.begin() + 33, expected.end());
        }
        expected.insert(expected.end(), piece1.begin(), piece1.end());
        EXPECT_EQ(chunker.ChunkAlignment(1), expected) << band;
    }
}
