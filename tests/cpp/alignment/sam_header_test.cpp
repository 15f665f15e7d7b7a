/*
 * Tests WithNamedSequenceHeader, which returns the SAM text keeping only the @SQ line of the
 * reference that the first alignment line names. It throws a runtime_error when that line's LN is
 * absent, empty, zero, negative, not a number or beyond int.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "alignment/sam_header.h"
#include "error_of.h"

using ThirdPartyAlignment::WithNamedSequenceHeader;

namespace {

// An alignment record at POS 5 with CIGAR 4M against rname, carrying NM and AS.
std::string Line(const std::string& rname) {
    return "r\t0\t" + rname + "\t5\t60\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n";
}

// The runtime_error text WithNamedSequenceHeader throws for sam.
std::string HeaderError(const std::string& sam) {
    return ErrorOf<std::runtime_error>([&] { WithNamedSequenceHeader(sam); });
}

}  // namespace

TEST(SamHeader, ALengthThatIsNoNumberFailsTheAlignmentItMeasures) {
    const std::string measured = ": the alignment cannot be measured.";
    const struct {
        std::string header;
        std::string problem;
    } refused[] = {
        {"@SQ\tSN:chrA\tLN:abc\n", "length 'abc', which is not a positive whole number"},
        {"@SQ\tSN:chrA\tLN:12x\n", "length '12x', which is not a positive whole number"},
        {"@SQ\tSN:chrA\tLN:0\n", "length '0', which is not a positive whole number"},
        {"@SQ\tSN:chrA\tLN:-5\n", "length '-5', which is not a positive whole number"},
        {"@SQ\tSN:chrA\tLN:99999999999\n", "length '99999999999', which is not a positive whole number"},
        {"@SQ\tSN:chrA\tLN:\n", "no length"},
        {"@SQ\tSN:chrA\n", "no length"},
    };
    // Every refused header gives the same message shape, naming chrA and the problem with its
    // length.
    for (const auto& c : refused)
        EXPECT_EQ(HeaderError(c.header + Line("chrA")),
                  "The aligner's @SQ line of reference sequence 'chrA' gives " + c.problem + measured)
            << c.header;

    // Only the sequence the first alignment line names is measured; a read
    // that did not align needs no length.
    const struct {
        std::string sam;
        std::string expected;
    } accepted[] = {
        {"@SQ\tSN:chrA\tLN:abc\n@SQ\tSN:chrB\tLN:700\n" + Line("chrB") + Line("chrA"),
         "@SQ\tSN:chrB\tLN:700\n" + Line("chrB") + Line("chrA")},
        {"@SQ\tSN:chrA\tLN:abc\nu\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n", "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n"},
        {"@SQ\tSN:chrA\tLN:500\r\n" + Line("chrA"), "@SQ\tSN:chrA\tLN:500\n" + Line("chrA")},
        {"@SQ\tSN:chrA\tLN:500\n\n" + Line("chrA"), "@SQ\tSN:chrA\tLN:500\n\n" + Line("chrA")},
    };
    // The accepted outputs show that @SQ lines of unnamed sequences are dropped even when their LN
    // is unreadable, that a header CRLF is written as LF, and that a blank line is kept.
    for (const auto& c : accepted) EXPECT_EQ(WithNamedSequenceHeader(c.sam), c.expected) << c.sam;
}
