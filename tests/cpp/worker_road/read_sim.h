/*
 * Builds a random k-mer current model, writes it as a tab-separated table, and turns base
 * sequences into raw sample vectors. MakeModel draws each state's level and noise parameters.
 * Simulator::Raw emits a stall, then walks the sequence's k-mers through the model; for two-strand
 * reads it adds a fixed hairpin pattern and the reverse complement strand. A Simulator holds only
 * a reference to its model, so the model must outlive it. All randomness comes from the
 * simulator's own Mersenne Twister, which Rng exposes so callers can draw sequences from the same
 * stream.
 */
#pragma once
// Raw reads simulated from known sequences through a random k-mer model, as
// the Python simulator makes them: each k-mer dwells for a few samples around
// its level x scale + shift, after an open-pore stall; two-strand reads carry
// the hairpin's current signature between template and reverse complement.

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace RoadSim {

// Each simulated read's block carries this as sampling_rate. The simulator itself never reads it,
// so its dwells are counted in samples only.
const float SamplingRate = 4000.0f;

// A state index packs a k-mer at two bits per base (A=0, C=1, G=2, T=3), with the first base in
// the highest bits. From MakeModel, all four vectors hold 4^k entries.
struct KmerModel {
    int k = 0;
    std::vector<float> levelMean, levelStdv, sdMean, sdStdv;

    void Write(const std::string& path) const {
        static const char bases[] = "ACGT";
        std::ofstream out(path);
        out << "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
        // The row count comes from levelMean alone, so the other three vectors must be at least as
        // long.
        for (size_t state = 0; state < levelMean.size(); ++state) {
            std::string kmer;
            // Decodes the state from its highest base pair of bits down. For k=2, state 6 (binary
            // 0110) gives 'C' from bits 2-3, then 'G' from bits 0-1, so the k-mer is "CG".
            for (int i = k - 1; i >= 0; --i) kmer += bases[(state >> (2 * i)) & 3];
            out << kmer << '\t' << levelMean[state] << '\t' << levelStdv[state] << '\t' << sdMean[state] << '\t'
                << sdStdv[state] << '\n';
        }
    }
};

// The four values of each state are drawn in a fixed order, so the model depends only on k and
// seed.
inline KmerModel MakeModel(int k, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> level(50.0f, 130.0f), levelSd(0.7f, 1.5f), sd(0.8f, 1.5f),
        sdSd(0.2f, 0.4f);
    KmerModel model;
    model.k = k;
    // There are 1 << 2k = 4^k states; k=5 gives 1024 rows.
    for (int s = 0; s < (1 << (2 * k)); ++s) {
        model.levelMean.push_back(level(rng));
        model.levelStdv.push_back(levelSd(rng));
        model.sdMean.push_back(sd(rng));
        model.sdStdv.push_back(sdSd(rng));
    }
    return model;
}

inline std::string RandomSequence(size_t length, std::mt19937& rng) {
    static const char bases[] = "ACGT";
    std::string seq(length, 'A');
    for (char& c : seq) c = bases[rng() % 4];
    return seq;
}

inline std::string ReverseComplement(const std::string& seq) {
    std::string out(seq.rbegin(), seq.rend());
    // T maps to A because it falls through to the last branch. Any other character also becomes
    // 'A'.
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

class Simulator {
public:
    // Only a reference to the model is kept; the seed fixes every value drawn from here on.
    Simulator(const KmerModel& model, unsigned seed) : model(model), rng(seed) {}

    // Stall, then the strand of `sequence`; with `hairpin`, the signature and
    // the reverse complement strand follow.
    std::shared_ptr<std::vector<float>> Raw(const std::string& sequence, bool hairpin) {
        auto raw = std::make_shared<std::vector<float>>();
        std::normal_distribution<float> z(0.0f, 1.0f);
        // 300 samples scattered around 220 (sd 2) form the stall before the strand.
        for (int i = 0; i < 300; ++i) raw->push_back(220.0f + 2.0f * z(rng));
        // Shift and scale are drawn once per read, so both strands of a two-strand read share
        // them; typical values are near 4 and 1.05.
        const float shift = 4.0f + 0.3f * z(rng), scale = 1.05f * (1.0f + 0.003f * z(rng));
        Strand(sequence, shift, scale, *raw);
        if (hairpin) {
            // Five plateaus of (level, sample count), mirrored around the 240-sample low middle,
            // make 400 samples between the two strands.
            const std::pair<float, int> parts[] = {{250.0f, 60}, {120.0f, 20}, {10.0f, 240}, {120.0f, 20}, {250.0f, 60}};
            for (const auto& [level, count] : parts)
                for (int i = 0; i < count; ++i) raw->push_back(level + 1.5f * z(rng));
            Strand(ReverseComplement(sequence), shift, scale, *raw);
        }
        return raw;
    }

    std::mt19937& Rng() { return rng; }

private:
    void Strand(const std::string& sequence, float shift, float scale, std::vector<float>& raw) {
        std::normal_distribution<float> z(0.0f, 1.0f);
        std::geometric_distribution<int> extra(1.0 / 7.0);  // mean dwell 3 + 6 samples
        int state = 0;
        const int mask = (1 << (2 * model.k)) - 1;
        for (size_t i = 0; i < sequence.size(); ++i) {
            const char c = sequence[i];
            // Shifts in the new base and masks to the last k bases. For k=5 the mask is 1023, so
            // the sixth base pushes the first one out.
            state = ((state << 2) | (c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3)) & mask;
            // The first k-1 bases only fill the state. A sequence of n bases gives n-k+1 dwells,
            // and one shorter than k gives none.
            if (int(i) + 1 < model.k) continue;
            // The level is drawn once per k-mer and held for the whole dwell; only the per-sample
            // noise, scaled by sdMean, varies within it.
            const float level = model.levelMean[state] + z(rng) * model.levelStdv[state];
            const int dwell = 3 + extra(rng);
            for (int d = 0; d < dwell; ++d)
                raw.push_back(level * scale + shift + z(rng) * model.sdMean[state] * scale);
        }
    }

    // This is a reference, so the KmerModel passed to the constructor must stay alive as long as
    // the simulator does.
    const KmerModel& model;
    std::mt19937 rng;
};

}  // namespace RoadSim
