#pragma once
// Simulated called reads for barcode classification: a set of barcodes at a
// least pairwise edit distance, and reads that carry one barcode forward at
// the front and reverse-complemented at the rear, behind short flanks, with
// substitutions, insertions and deletions in equal shares.

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "barcoding/arrangement.h"
#include "common/edit_distance.h"
#include "common/seq_utils.h"

namespace barcode_sim {

inline std::string RandomBases(size_t n, std::mt19937& rng) {
    static const char bases[] = "ACGT";
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s(n, 'A');
    for (char& c : s) c = bases[pick(rng)];
    return s;
}

/// count barcodes of length bases, drawn until every pair is at least minDistance edits apart.
inline std::map<std::string, std::string> DrawBarcodes(int count, size_t length, int minDistance, std::mt19937& rng) {
    std::vector<std::string> drawn;
    while (int(drawn.size()) < count) {
        const std::string candidate = RandomBases(length, rng);
        if (std::all_of(drawn.begin(), drawn.end(),
                        [&](const std::string& b) { return Common::edit_distance(b, candidate) >= size_t(minDistance); }))
            drawn.push_back(candidate);
    }
    std::map<std::string, std::string> barcodes;
    for (size_t i = 0; i < drawn.size(); ++i) {
        const std::string name = "BC" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
        barcodes[name + "_FWD"] = drawn[i];
        barcodes[name + "_REV"] = Common::reverse_complement_strand(drawn[i]);
    }
    return barcodes;
}

/// The arrangements the loader makes of one section per barcode naming it at
/// both ends (two variants, which for equal barcodes are alike).
inline std::vector<Barcoding::Arrangement> BothEnds(const std::map<std::string, std::string>& barcodes,
                                                    const std::string& scoring) {
    std::vector<Barcoding::Arrangement> arrangements;
    for (const auto& entry : barcodes) {
        const std::string& key = entry.first;
        if (key.size() < 4 || key.compare(key.size() - 4, 4, "_FWD") != 0) continue;
        const std::string name = key.substr(0, key.size() - 4);
        for (const char* variant : {"var1", "var2"})
            arrangements.push_back({name + "_" + variant, name, "SIM", name + "_FWD", name + "_REV", scoring, variant});
    }
    return arrangements;
}

/// seq with each base, at the given rate, substituted, preceded by an
/// inserted base or deleted, the three equally often.
inline std::string AddErrors(const std::string& seq, double rate, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 2), shift(1, 3), pick(0, 3);
    static const char bases[] = "ACGT";
    std::string out;
    out.reserve(seq.size() + seq.size() / 8);
    for (const char c : seq) {
        if (u(rng) >= rate) {
            out += c;
            continue;
        }
        switch (kind(rng)) {
            case 0:
                out += bases[(std::string("ACGT").find(c) + size_t(shift(rng))) % 4];
                break;
            case 1:
                out += bases[pick(rng)];
                out += c;
                break;
            default:
                break;
        }
    }
    return out;
}

struct CalledRead {
    std::string sequence;
    std::string barcode;  // normalised id, or "" for a read without barcodes
};

/// A called read: flank of up to maxFlank bases, the barcode, an insert, the
/// barcode's reverse complement and another flank, then errors over all of it.
/// An empty barcode name gives a read without barcodes.
inline CalledRead SimulateRead(const std::map<std::string, std::string>& barcodes, const std::string& name,
                               size_t insert, int maxFlank, double errorRate, std::mt19937& rng) {
    std::uniform_int_distribution<int> flank(0, maxFlank);
    std::string seq = RandomBases(size_t(flank(rng)), rng);
    if (!name.empty()) seq += barcodes.at(name + "_FWD");
    seq += RandomBases(insert, rng);
    if (!name.empty()) seq += barcodes.at(name + "_REV");
    seq += RandomBases(size_t(flank(rng)), rng);
    return {AddErrors(seq, errorRate, rng), name};
}

}  // namespace barcode_sim
