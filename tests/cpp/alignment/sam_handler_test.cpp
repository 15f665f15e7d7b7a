/*
 * Tests for SamHandler::Parse, which turns an aligner's SAM text for one read into an
 * AlignmentResult, and for the coverage decision ExtAlignCaller::Align makes when a back end
 * answers with fixed SAM. Line builds one alignment record over a 100-base read, and Parse passes
 * that read length, so every expected figure below is worked out from the CIGAR, the NM and AS
 * tags and, for coverage, the @SQ length in header. Error cases compare exception texts through
 * ErrorOf, where an empty text means the call threw nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "alignment/ext_align_caller.h"
#include "alignment/sam_handler.h"
#include "common/text_utils.h"
#include "error_of.h"

using ThirdPartyAlignment::AlignmentResult;
using ThirdPartyAlignment::SamHandler;

namespace {

// The @SQ line gives ref1 a length of 48502, longer than the 100-base read, so coverage in the
// tests that use this header is measured against the read.
const std::string header = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:ref1\tLN:48502\n@PG\tID:minimap2\tPN:minimap2\n";

// Builds one SAM record: QNAME read1, POS 1, MAPQ 60, no mate, a SEQ of 100 'A's and no qualities.
// The optional tags follow, by default NM 10 and AS 150, each led by its own tab.
std::string Line(const std::string& flag, const std::string& rname, const std::string& cigar,
                 const std::string& tags = "\tNM:i:10\tAS:i:150") {
    return "read1\t" + flag + "\t" + rname + "\t1\t60\t" + cigar + "\t*\t0\t0\t" + std::string(100, 'A') + "\t*" +
           tags + "\n";
}

// Copies the text into the string Parse takes; length is the read's base count, 100 by default to
// match Line's SEQ.
AlignmentResult Parse(const std::string& sam, int length = 100) { return SamHandler::Parse(std::string(sam), length); }

}  // namespace

TEST(SamHandler, ForwardAlignmentGivesEveryFigure) {
    const std::string sam = header + Line("0", "ref1", "5S90M2I3D3S");
    const AlignmentResult r = Parse(sam);
    EXPECT_EQ(r.genome, "ref1");
    EXPECT_EQ(r.genome_start, 1);
    EXPECT_EQ(r.genome_end, 94);
    EXPECT_EQ(r.strand_start, 5);
    EXPECT_EQ(r.strand_end, 97);
    EXPECT_EQ(r.seq_length, 100);
    EXPECT_EQ(r.num_aligned, 90);
    EXPECT_EQ(r.num_insertions, 2);
    EXPECT_EQ(r.num_deletions, 3);
    // NM 10 counts the 5 inserted and deleted bases plus 5 mismatches, so 90 aligned minus 5
    // leaves 85 correct. Identity divides by the 90 M bases, and accuracy divides by the 95
    // columns (90 + 2 + 3).
    EXPECT_EQ(r.num_correct, 85);
    EXPECT_FLOAT_EQ(r.identity, 85.0f / 90.0f);
    EXPECT_FLOAT_EQ(r.accuracy, 85.0f / 95.0f);
    // 90 aligned bases over the shorter of 48502 and 100.
    EXPECT_FLOAT_EQ(r.coverage, 0.9f);
    EXPECT_EQ(r.score, 150);
    // sam_output holds the whole input, header included.
    EXPECT_EQ(r.sam_output, sam);
}

TEST(SamHandler, FlagsClipsAndFieldVariants) {
    // Reverse strand: "_rc" appended, length still found under the plain name.
    AlignmentResult r = Parse(header + Line("16", "ref1", "5S90M2I3D3S"));
    EXPECT_EQ(r.genome, "ref1_rc");
    EXPECT_FLOAT_EQ(r.coverage, 0.9f);
    // Coverage against the shorter of reference and read.
    EXPECT_FLOAT_EQ(Parse("@SQ\tSN:ref1\tLN:50\n" + Line("0", "ref1", "45M55S")).coverage, 0.9f);
    // Clips: only a leading clip counts, hard or soft; every clip is a read base.
    EXPECT_EQ(Parse(header + Line("0", "ref1", "90M10S")).strand_start, 0);
    // With 7H90M3H, strand_start is the 7 leading hard-clipped bases.
    EXPECT_EQ(Parse(header + Line("0", "ref1", "7H90M3H")).strand_start, 7);
    // An empty optional value is accepted; a repeated tag keeps its last value.
    r = Parse(header + Line("0", "ref1", "100M", "\tXA:Z:\tNM:i:1\tAS:i:5\tNM:i:4"));
    // The later value, NM 4, is used: 100 aligned bases minus 4 mismatches gives 96.
    EXPECT_EQ(r.num_correct, 96);
    // Only the first alignment line counts.
    r = Parse(header + Line("0", "ref1", "100M", "\tNM:i:0\tAS:i:9") + Line("2048", "ref1", "3M", "\tNM:i:9\tAS:i:1"));
    EXPECT_EQ(r.num_aligned, 100);
    EXPECT_EQ(r.score, 9);
    // Lines end in CRLF.
    EXPECT_EQ(Parse(header + "read1\t0\tref1\t1\t60\t100M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:3\r\n").score, 3);
    // Here the @SQ line itself ends in CRLF, yet LN still reads as 200, and 100 aligned bases over
    // the shorter length of 100 give coverage 1.
    EXPECT_EQ(Parse("@SQ\tSN:ref1\tLN:200\r\n" + std::string("read1\t0\tref1\t1\t60\t100M\t*\t0\t0\tACGT\t*\tNM:i:0\t"
                                                             "AS:i:3\r\n")).coverage,
              1.0f);
}

TEST(SamHandler, UnknownReferenceAndUnmappedRead) {
    // 'other' has no @SQ line, so no length is known; 100 aligned bases then yield positive
    // infinity.
    AlignmentResult r = Parse(header + Line("0", "other", "100M"));
    EXPECT_TRUE(std::isinf(r.coverage) && r.coverage > 0);
    // With 10I90S no base is aligned as M, and together with the unknown length the coverage comes
    // out NaN.
    r = Parse(header + Line("0", "other", "10I90S", "\tNM:i:10\tAS:i:1"));
    EXPECT_TRUE(std::isnan(r.coverage));

    // Flag 4 with RNAME, POS and CIGAR unset and no tags at all: an unmapped read needs neither NM
    // nor AS.
    const std::string unmapped = header + "read1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n";
    r = Parse(unmapped);
    EXPECT_EQ(r.genome, "*");
    EXPECT_EQ(r.genome_start, 0);
    // An unmapped read reports -1 for coverage, counts and score instead of throwing.
    EXPECT_EQ(r.coverage, -1.0f);
    EXPECT_EQ(r.num_aligned, -1);
    EXPECT_EQ(r.score, -1);
    EXPECT_EQ(r.sam_output, unmapped);
}

TEST(SamHandler, HeaderLinesAreReadWhole) {
    // A short header line must not take the next line's words: the "@SQ"
    // line after it still gives the length.
    const AlignmentResult r = Parse("@CO\n@SQ\tSN:ref1\tLN:200\n" + Line("0", "ref1", "100M"));
    EXPECT_FLOAT_EQ(r.coverage, 1.0f);
}

TEST(SamHandler, ErrorTexts) {
    const std::string cigarError = "Currently only supporting HSIDM in SAM cigar string.";
    const std::string noLine = "The aligner's output holds no SAM alignment line (a line not beginning with '@').";
    const std::string noNM =
        "The aligner's SAM line has no NM field (the edit distance), which the alignment figures need.";
    // Each case pairs a SAM text with the exact runtime_error text Parse must throw. The CIGAR
    // cases cover an N operation, an operation with no count, a count with no operation, the '*'
    // CIGAR and a count beyond 32 bits; a trailing tab makes an empty optional field.
    const struct {
        std::string sam;
        std::string error;
    } cases[] = {
        {header + Line("0", "ref1", "90M1N10M"), cigarError},
        {header + Line("0", "ref1", "M"), cigarError},
        {header + Line("0", "ref1", "90M5"), cigarError},
        {header + Line("0", "ref1", "*"), cigarError},
        {header + Line("0", "ref1", "99999999999M"), cigarError},
        {header + Line("0", "ref1", "100M", "\tNM:i"), "optional SAM field 'NM:i' could not be parsed."},
        {header + Line("0", "ref1", "100M", "\tNM:i:0\tAS:i:1\t"), "optional SAM field '' could not be parsed."},
        {header + Line("0", "ref1", "100M", "\tAS:i:1"), noNM},
        {header + Line("0", "ref1", "100M", "\tNM:i:1"),
         "The aligner's SAM line has no AS field (the alignment score), which the alignment figures "
         "need."},
        {header + Line("0", "ref1", "100M", "\tNM:i:x\tAS:i:1"),
         "The aligner's SAM line gives NM 'x' (the edit distance), which is not a whole number within "
         "32 bits."},
        {header + Line("0", "ref1", "100M", "\tNM:i:1\tAS:i:99999999999"),
         "The aligner's SAM line gives AS '99999999999' (the alignment score), which is not a whole "
         "number within 32 bits."},
        {header + Line("0", "ref1", "100M", "\tNM:i:1\tAS:i:"),
         "The aligner's SAM line gives AS '' (the alignment score), which is not a whole number within "
         "32 bits."},
        {"", noLine},
        {header, noLine},
    };
    // Streaming c.sam names the failing input in the test output.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Parse(c.sam); }), c.error) << c.sam;
    // Header lines whose reference length cannot be read.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([] { Parse("@SQ\tSN:ref1\tLN:abc\n"); }), "stoi");
    // A length beyond int overflows stoi. An SN without ':', or an @SQ line without LN, makes
    // substr fail with out_of_range.
    const std::pair<std::string, std::string> outOfRange[] = {
        {"@SQ\tSN:ref1\tLN:99999999999\n", "stoi"},
        {"@SQ\tSN\tLN:5\n", "basic_string::substr"},
        {"@SQ\tSN:ref1\n" + Line("0", "ref1", "100M"), "basic_string::substr"},
    };
    for (const auto& c : outOfRange)
        EXPECT_EQ(ErrorOf<std::out_of_range>([&] { Parse(c.first); }), c.second) << c.first;
    // A non-number where the alignment line needs one fails too.
    for (const std::string line :
         {"read1\tzero\tref1\t1\t60\t100M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:1\n", "read1\t0\tref1\n"})
        EXPECT_NE(ErrorOf([&] { Parse(header + line); }), "") << line;
}

TEST(SamHandler, RecordsThatCannotDescribeTheReadFail) {
    // The read has 100 bases.
    const auto line = [](const std::string& pos, const std::string& cigar, const std::string& nm = "10") {
        // SEQ is '*', so the read length comes only from Parse's 100; NM defaults to 10.
        return header + "read1\t0\tref1\t" + pos + "\t60\t" + cigar + "\t*\t0\t0\t*\t*\tNM:i:" + nm + "\tAS:i:1\n";
    };
    const std::string prefix = "The aligner's SAM line with POS ";
    // Worked limits: 2147483600 plus 100 reference bases passes 2147483647. 2900M, and 5H90M10S
    // with 105 bases, exceed the 100 read bases. 90M2I3D8S has 5 gap bases in 95 columns, so NM
    // must lie between 5 and 95.
    const struct {
        std::string sam, error;
    } cases[] = {
        {line("-7", "100M"), prefix + "-7 and CIGAR '100M' places the read before the reference's first base (POS "
                                      "counts from 1)."},
        {line("0", "100M"), prefix + "0 and CIGAR '100M' places the read before the reference's first base (POS "
                                     "counts from 1)."},
        {line("1", "2147483647M2147483647I"),
         prefix + "1 and CIGAR '2147483647M2147483647I' counts more reference positions or alignment columns than 32 "
                  "bits hold."},
        {line("2147483600", "100M"),
         prefix + "2147483600 and CIGAR '100M' counts more reference positions or alignment columns than 32 bits "
                  "hold."},
        {line("1", "50M2147483647D50M"),
         prefix + "1 and CIGAR '50M2147483647D50M' counts more reference positions or alignment columns than 32 bits "
                  "hold."},
        {line("1", "2900M"), prefix + "1 and CIGAR '2900M' covers 2900 read bases (M, I, S and H), but the read has 100."},
        {line("1", "5H90M10S"), prefix + "1 and CIGAR '5H90M10S' covers 105 read bases (M, I, S and H), but the read "
                                         "has 100."},
        {line("1", "90M2I3D8S", "4"), prefix + "1 and CIGAR '90M2I3D8S' gives NM 4, but an alignment of 5 inserted and "
                                               "deleted bases in 95 columns has an edit distance from 5 to 95."},
        {line("1", "100M", "101"), prefix + "1 and CIGAR '100M' gives NM 101, but an alignment of 0 inserted and "
                                            "deleted bases in 100 columns has an edit distance from 0 to 100."},
        {line("1", "100M", "-1"), prefix + "1 and CIGAR '100M' gives NM -1, but an alignment of 0 inserted and "
                                           "deleted bases in 100 columns has an edit distance from 0 to 100."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Parse(c.sam); }), c.error) << c.sam;
    // At the limits a record is read: POS 1, NM from the gaps to the columns,
    // the last reference position 32 bits hold.
    EXPECT_EQ(Parse(line("1", "90M2I3D8S", "5")).num_correct, 90);
    EXPECT_EQ(Parse(line("1", "90M2I3D8S", "95")).num_correct, 0);
    // 2147483547 plus 100 reference bases ends at 2147483647, the largest int.
    EXPECT_EQ(Parse(line("2147483547", "100M", "0")).genome_end, 2147483647);
}

TEST(SamHandler, ALineOfTheAlignedPartOnlyIsRead) {
    // No clips written and SEQ only the aligned bases: fewer read bases than
    // the read has, counted from the line's first base.
    const AlignmentResult r = Parse(header + "read1\t0\tref1\t501\t60\t40M2I3D45M\t*\t0\t0\t" +
                                    std::string(87, 'A') + "\t*\tNM:i:9\tAS:i:60\n");
    EXPECT_EQ(r.genome, "ref1");
    // 40 M + 3 D + 45 M are 88 reference bases: 501 + 88 = 589.
    EXPECT_EQ(r.genome_start, 501);
    EXPECT_EQ(r.genome_end, 589);
    EXPECT_EQ(r.strand_start, 0);
    EXPECT_EQ(r.strand_end, 87);
    EXPECT_EQ(r.seq_length, 87);
    // NM 9 less the 5 gap bases leaves 4 mismatches among 85 M bases: 81 correct.
    EXPECT_EQ(r.num_correct, 81);
    EXPECT_FLOAT_EQ(r.identity, 81.0f / 85.0f);
    // 85 aligned bases over the shorter of 48502 and the given length of 100.
    EXPECT_FLOAT_EQ(r.coverage, 0.85f);
    // The leading 5H counts as read bases before the 90 M: 5 + 90 = 95.
    EXPECT_EQ(Parse(header + Line("0", "ref1", "5H90M")).strand_end, 95);
}

namespace {

// A back end whose answer is fixed.
class Answer : public ThirdPartyAlignment::ExtAlignCaller {
public:
    explicit Answer(std::string sam) : sam(std::move(sam)) {}
    // Returns the held SAM text whatever read and reference arguments it gets.
    std::string Call(const std::string&, const std::string&) override { return sam; }
    // A copy answers with the same text.
    std::shared_ptr<ExtAlignCaller> Copy() const override { return std::make_shared<Answer>(sam); }
    std::string sam;
};

}  // namespace

TEST(SamHandler, AReferenceWithoutAnSQLineIsJudgedByTheAlignedShareOfTheRead) {
    // Without its length the coverage is at least the read's aligned share
    // (here 90 of 100 bases): it decides the test when it exceeds the
    // minimum, and a minimum of 1 or more (no coverage exceeds 1) decides
    // it the other way; otherwise the alignment fails.
    const std::string read(100, 'A');
    // A share of 0.9 decides each case. Minimums of 0, 0.89 or below 0 are passed, so the read
    // keeps 'other' (with '_rc' on the reverse strand). Minimums of 1 or more cannot be met and
    // give 'no_match'.
    const struct {
        std::string flag;
        float minCoverage;
        std::string genome;
    } decided[] = {{"0", 0.0f, "other"}, {"16", 0.89f, "other_rc"}, {"0", -1.0f, "other"}, {"0", -5.0f, "other"},
                   {"0", 1.0f, "no_match"}, {"16", 1.5f, "no_match"}};
    for (const auto& c : decided) {
        Answer backend(header + Line(c.flag, "other", "90M10S"));
        std::string genome;
        // The test expects Align to throw nothing and reads the genome it chose.
        EXPECT_EQ(ErrorOf([&] { genome = backend.Align(read, "r", c.minCoverage, false).genome; }), "");
        EXPECT_EQ(genome, c.genome);
    }
    // A share of 0.9 does not exceed 0.9 and lies below 0.99, so neither minimum is decided
    // without the length.
    for (const float minCoverage : {0.9f, 0.99f}) {
        Answer backend(header + Line("16", "other", "90M10S"));
        EXPECT_EQ(ErrorOf([&] { backend.Align(read, "r", minCoverage, false); }),
                  "The aligner's output has no @SQ line that gives the length of the reference sequence its SAM line "
                  "names (the read aligned to 'other_rc'), so the coverage cannot be measured: 90 of the read's 100 "
                  "bases aligned, and min_coverage " + Common::Sprintf("%g", minCoverage) +
                      " needs the reference's length to judge that.");
    }
    // Nothing aligned: not even a minimum of 0 is passed for certain.
    Answer inserted(header + Line("0", "other", "10I90S", "\tNM:i:10\tAS:i:1"));
    // No M bases: a share of 0 does not exceed even a minimum of 0.
    EXPECT_NE(ErrorOf([&] { inserted.Align(read, "r", 0.0f, false); }), "");
    // ref1 has a length, so coverage 1 is measured and passes 0.5.
    EXPECT_EQ(Answer(header + Line("0", "ref1", "100M")).Align(read, "r", 0.5f, false).genome, "ref1");
}
