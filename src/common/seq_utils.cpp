/*
 * Helpers that move between base letters, two-bit base codes and base-4 k-mer states. Labels come
 * from a digit counter, least significant digit first, that bump carries. The first base sits in
 * the most significant digit, so label j and state j agree. Reverse complements read their input
 * backwards and map each element through a fixed table.
 */
#include "common/seq_utils.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace Common {

namespace {
const char letters[] = "ACGT";
}

std::string seq_vector_to_string(const VecView<signed char>& codes) {
    // Only the low two bits of each code pick the letter, so every code yields one of A, C, G, T.
    std::string out(static_cast<size_t>(codes.size), 'A');
    for (int64_t i = 0; i < codes.size; ++i) out[static_cast<size_t>(i)] = letters[codes[i] & 3];
    return out;
}

std::vector<int> string_to_seq_vector(const std::string& seq) {
    std::vector<int> out(seq.size());
    for (size_t i = 0; i < seq.size(); ++i) {
        switch (seq[i]) {
            case 'A': case 'a': out[i] = 0; break;
            case 'C': case 'c': out[i] = 1; break;
            case 'G': case 'g': out[i] = 2; break;
            case 'T': case 't': out[i] = 3; break;
            default: out[i] = -1;
        }
    }
    return out;
}

std::vector<std::string> kmer_labels(int k) {
    // 4^k labels must fit the 32-bit count.
    if (k > 15) throw std::length_error("K-mer length " + std::to_string(k) + " is too large for a label list.");
    // k = 2 gives n = 16; k of 0 or below gives no labels.
    const uint32_t n = k > 0 ? uint32_t(1) << (2 * k) : 0;
    std::vector<std::string> labels(n);
    if (n == 0) return labels;
    std::vector<int> digits(static_cast<size_t>(k), 0);
    for (uint32_t j = 0; j < n; ++j) {
        std::string& label = labels[j];
        label.assign(static_cast<size_t>(k), 'A');
        // digits[0] is the last letter, so counting up from AA gives AC, AG, AT, CA.
        for (int i = 0; i < k; ++i) label[static_cast<size_t>(k - 1 - i)] = letters[digits[i]];
        if (digits[0] < 3) {
            ++digits[0];
        } else {
            digits[0] = 0;
            if (k > 1) bump(digits, 1);
        }
    }
    return labels;
}

void build_labls(std::vector<std::string>& labels, std::map<std::string, int>& index, int k) {
    labels = kmer_labels(k);
    index.clear();
    for (size_t j = 0; j < labels.size(); ++j) index[labels[j]] = static_cast<int>(j);
}

// Carries past a 3 by zeroing it; a carry out of the last digit leaves those digits all zero.
void bump(std::vector<int>& digits, int position) {
    for (size_t i = static_cast<size_t>(position); i < digits.size(); ++i) {
        if (digits[i] < 3) {
            ++digits[i];
            return;
        }
        digits[i] = 0;
    }
}

std::string reverse_complement_strand(const std::string& seq) {
    static const std::array<char, 256> translationDict = [] {
        std::array<char, 256> t;
        t.fill('X');
        t['A'] = 'T';
        t['T'] = 'A';
        t['C'] = 'G';
        t['G'] = 'C';
        return t;
    }();
    const size_t n = seq.size();
    std::string out(n, 'X');
    for (size_t i = 0; i < n; ++i) out[i] = translationDict[static_cast<unsigned char>(seq[n - 1 - i])];
    return out;
}

std::vector<signed char> reverse_complement_strand(const std::vector<signed char>& codes) {
    static const std::array<signed char, 4> translationDict = {3, 2, 1, 0};
    const size_t n = codes.size();
    std::vector<signed char> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = translationDict[codes[n - 1 - i] & 3];
    return out;
}

// K = 5, k = 3, ACGTA = 108: d = 2, t = 1, 108 >> 2 = 27, mask 63 keeps 27 = CGT.
int reduce_state(int state, int K, int k, bool flag) {
    const int64_t d = int64_t(K) - k;
    if (d <= 0) return state;
    if (k <= 0) return 0;
    const int64_t t = d / 2 + ((d % 2 == 1 && !flag) ? 1 : 0);
    if (t >= 16) return 0;  // every base of a 32-bit state is dropped
    // Keeps the low 2k bits, or the whole word when k is 16 or more.
    const unsigned mask = k >= 16 ? ~0u : (1u << (2 * k)) - 1u;
    return static_cast<int>((static_cast<unsigned>(state) >> (2 * t)) & mask);
}

}  // namespace Common
