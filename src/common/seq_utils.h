#pragma once
// Conversions between base letters, base codes (A=0, C=1, G=2, T=3) and k-mer
// states (base-4 numbers, first base most significant).

#include <map>
#include <string>
#include <vector>

#include "common/vec_view.h"

namespace Common {

/// One letter of "ACGT" per code, in view order.
std::string seq_vector_to_string(const VecView<signed char>& codes);

/// One code per character; -1 for anything that is not a base letter.
std::vector<int> string_to_seq_vector(const std::string& seq);

/// The k-letter text of every state s, in state order (first base most
/// significant).
std::vector<std::string> kmer_labels(int k);

/// labels[s] becomes the k-letter text of state s, index maps it back to s.
void build_labls(std::vector<std::string>& labels, std::map<std::string, int>& index, int k);

/// Adds one to a base-4 digit counter (least significant digit first) at position.
void bump(std::vector<int>& digits, int position);

/// Reverse complement of a letter sequence; non-ACGT bytes become 'X'.
std::string reverse_complement_strand(const std::string& seq);

/// Reverse complement of a code sequence (codes 0 to 3).
std::vector<signed char> reverse_complement_strand(const std::vector<signed char>& codes);

/// The k-mer in the middle of a K-mer state. For an odd K - k, flag true drops
/// the extra base at the start, false at the end.
int reduce_state(int state, int K, int k, bool flag);

/// k of a space of 4^k k-mer states (64, 256, 1024 or 4096); 0 for any other
/// state count.
constexpr int kmer_length(int numStates) {
    return numStates == 64 ? 3 : numStates == 256 ? 4 : numStates == 1024 ? 5 : numStates == 4096 ? 6 : 0;
}

}  // namespace Common
