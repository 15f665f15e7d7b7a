#pragma once
// The parsed outcome of aligning one read; a default-constructed result is
// the no-match value that callers report when nothing (good enough) aligned.

#include <string>

namespace ThirdPartyAlignment {

struct AlignmentResult {
    std::string genome = "no_match";  // reference name, "_rc" appended for the reverse strand
    int genome_start = -1;            // POS as written (1-based)
    int genome_end = -1;
    int strand_start = -1;  // leading clip length
    int strand_end = -1;
    int seq_length = -1;
    int num_insertions = -1;
    int num_deletions = -1;
    int num_aligned = -1;
    int num_correct = -1;
    float coverage = -1.0f;
    float identity = -1.0f;
    float accuracy = -1.0f;
    int score = -1;
    std::string sam_output;
};

}  // namespace ThirdPartyAlignment
