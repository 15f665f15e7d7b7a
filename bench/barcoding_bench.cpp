// Accuracy and speed of barcode classification on simulated called reads:
// barcodes of 24 bases at a pairwise edit distance of at least 10, carried at
// both ends of each read behind flanks of up to 4 bases, 8% errors over the
// whole read (substitutions, insertions and deletions alike), windows of 30
// bases, a +5/-4 matrix. Reads without barcodes must come out unclassified.
// Prints, per barcode count and scoring function, the shares classified
// correctly, wrongly and not at all, the score spread of true and of
// barcode-free reads, and the median time per read over several runs (one core).
//
// Usage: bench_barcoding [reads per set] [min_score for ADD] [min_score for MAX]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../tests/cpp/barcoding/called_read_sim.h"
#include "barcoding/barcode_scorer.h"

namespace {

constexpr int kWindow = 30;
constexpr double kErrorRate = 0.08;
constexpr int kRuns = 5;

boost::numeric::ublas::matrix<int> Matrix() {
    boost::numeric::ublas::matrix<int> m(4, 4);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) m(i, j) = i == j ? 5 : -4;
    return m;
}

// start_gap1, end_gap1, open_gap1, extend_gap1, start_gap2, end_gap2, open_gap2, extend_gap2:
// window bases outside the barcode are free, every other gap position costs 4.
const std::vector<int> kGaps{4, 4, 4, 4, 0, 0, 4, 4};

float Percentile(std::vector<float> v, double q) {
    if (v.empty()) return 0.0f;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void Study(int barcodeCount, const char* scoring, int reads, float minScore) {
    std::mt19937 rng(1000u + unsigned(barcodeCount));
    const auto barcodes = barcode_sim::DrawBarcodes(barcodeCount, 24, 10, rng);
    const auto arrangements = barcode_sim::BothEnds(barcodes, scoring);
    Barcoding::BarcodeScorer scorer(arrangements, barcodes, minScore, kWindow, kWindow,
                                    Barcoding::BarcodeAligner(Matrix(), kGaps, "ACGT"));

    std::vector<std::string> names;
    for (const auto& a : arrangements)
        if (names.empty() || names.back() != a.normalised_id) names.push_back(a.normalised_id);
    std::vector<barcode_sim::CalledRead> sample;
    std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
    for (int i = 0; i < reads; ++i)
        sample.push_back(barcode_sim::SimulateRead(barcodes, names[pick(rng)], 300, 4, kErrorRate, rng));
    for (int i = 0; i < reads / 4; ++i)
        sample.push_back(barcode_sim::SimulateRead(barcodes, "", 300, 4, kErrorRate, rng));

    int correct = 0, wrong = 0, missed = 0, freeClassified = 0;
    std::vector<float> trueScores, freeScores;
    std::vector<double> perRead;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& read : sample) {
            const std::string& s = read.sequence;
            const auto front = scorer.InspectFront(s.substr(0, std::min<size_t>(s.size(), kWindow)));
            const auto results =
                scorer.InspectRearAndFinalise(s.size() > kWindow ? s.substr(s.size() - kWindow) : s, front);
            if (run > 0) continue;
            const std::string& verdict = results.front().normalised_id;
            if (read.barcode.empty()) {
                freeScores.push_back(results.front().score);
                freeClassified += verdict != "unclassified";
            } else {
                float own = -1e30f;
                for (const auto& r : results)
                    if (r.normalised_id == read.barcode) own = std::max(own, r.score);
                if (verdict == "unclassified")
                    own = results.front().id.rfind(read.barcode + "_", 0) == 0 ? results.front().score : own;
                trueScores.push_back(own);
                if (verdict == read.barcode)
                    ++correct;
                else if (verdict == "unclassified")
                    ++missed;
                else
                    ++wrong;
            }
        }
        perRead.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                          double(sample.size()));
    }
    std::sort(perRead.begin(), perRead.end());
    std::printf(
        "%2d barcodes %s min_score %.1f: correct %.2f%%  wrong %.2f%%  unclassified %.2f%%  "
        "barcode-free classified %d/%d\n",
        barcodeCount, scoring, minScore, 100.0 * correct / reads, 100.0 * wrong / reads, 100.0 * missed / reads,
        freeClassified, reads / 4);
    std::printf("    true-barcode score  min %.2f  0.1%% %.2f  1%% %.2f  median %.2f\n",
                *std::min_element(trueScores.begin(), trueScores.end()), Percentile(trueScores, 0.001),
                Percentile(trueScores, 0.01), Percentile(trueScores, 0.5));
    std::printf("    barcode-free score  median %.2f  99%% %.2f  99.9%% %.2f  max %.2f\n", Percentile(freeScores, 0.5),
                Percentile(freeScores, 0.99), Percentile(freeScores, 0.999),
                *std::max_element(freeScores.begin(), freeScores.end()));
    std::printf("    time per read: median %.1f us over %d runs (%zu alignments of %d x 24 cells)\n",
                perRead[kRuns / 2], kRuns, 2 * names.size(), kWindow);
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 4000;
    const float minAdd = argc > 2 ? float(std::atof(argv[2])) : 6.0f;
    const float minMax = argc > 3 ? float(std::atof(argv[3])) : 3.5f;
    for (int count : {12, 24}) {
        Study(count, "ADD", reads, minAdd);
        Study(count, "MAX", reads, minMax);
    }
    return 0;
}
