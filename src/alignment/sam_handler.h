#pragma once
// Reads the answer of an aligner in SAM format: reference lengths from the
// "@SQ" header lines and the first alignment line, which must carry the
// optional fields NM and AS. Understands the CIGAR operations H, S, I, D, M.
// A mapped line that cannot describe the read (a position below 1, a CIGAR
// longer than the read, counts beyond 32 bits, an impossible NM, an NM or AS
// that is no number) is refused with an exception that says what is wrong.

#include <string>
#include <utility>

#include "alignment/alignment_result.h"

namespace ThirdPartyAlignment {

class SamHandler {
public:
    /// sequenceLength is the length of the aligned read, used for coverage.
    static AlignmentResult Parse(std::string&& sam, int sequenceLength);

    /// Sets strand_start and the insertion, deletion and match counts.
    static void ParseCigar(const std::string& cigar, AlignmentResult& result);

    /// One count-letter pair at cursor, which moves behind it; ('?', -1) when
    /// the text there is not such a pair.
    static std::pair<char, int> NextOp(const char*& cursor);
};

}  // namespace ThirdPartyAlignment
