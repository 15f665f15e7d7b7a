#pragma once
// The k-mer lengths of the calls the system makes and joins: the read
// stitcher decodes, and the HMM's scaling fit and emission models exist for,
// 1,024 and 4,096 states only.

#include <algorithm>
#include <iterator>
#include <string>

namespace BasecallCommon {

inline constexpr int KmerLengths[] = {5, 6};

inline bool IsCalledKmerLength(int k) {
    return std::find(std::begin(KmerLengths), std::end(KmerLengths), k) != std::end(KmerLengths);
}

/// KmerLengths as a message names them ("5 and 6").
inline std::string KmerLengthsText() {
    std::string lengths;
    for (const int length : KmerLengths) lengths += (lengths.empty() ? "" : " and ") + std::to_string(length);
    return lengths;
}

}  // namespace BasecallCommon
