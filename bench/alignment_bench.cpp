// Reads per second of the two alignment back ends on the same simulated
// reads: the minimap2 program started per read (external process, on the
// FASTA reference and on a prebuilt index) and the
// in-memory library (index loaded once, then shared), on one core; the
// library also with several threads sharing one index. Reads of 2,000 bases
// with 5 % errors, half of them reverse-complemented, drawn from a random
// 1 Mbase reference. Also counts reads where the two back ends disagree.
// Usage: bench_alignment [reads] [threads]

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alignment/ext_align_process_caller.h"
#include "alignment/minimap2_caller.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string RandomBases(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[pick(rng)];
    return s;
}

std::string Mutate(std::mt19937& rng, const std::string& s, double rate) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string out;
    for (char c : s) {
        const double x = u(rng);
        if (x < rate / 3) out += RandomBases(rng, 1);
        else if (x < 2 * rate / 3) out += c + RandomBases(rng, 1);
        else if (x >= rate) out += c;
    }
    return out;
}

std::string ReverseComplement(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int readCount = argc > 1 ? std::atoi(argv[1]) : 100;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    namespace fs = boost::filesystem;
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("bench-align-%%%%-%%%%");
    fs::create_directories(dir);
    const std::string reference = (dir / "ref.fa").string();

    std::mt19937 rng(17);
    const std::string genome = RandomBases(rng, 1000000);
    std::ofstream(reference) << ">chr1\n" << genome.substr(0, 600000) << "\n>chr2\n" << genome.substr(600000) << "\n";
    std::vector<std::string> reads;
    std::uniform_int_distribution<size_t> start(0, genome.size() - 2000);
    for (int i = 0; i < readCount; ++i) {
        const std::string read = Mutate(rng, genome.substr(start(rng), 2000), 0.05);
        reads.push_back(i % 2 ? ReverseComplement(read) : read);
    }

    ThirdPartyAlignment::Minimap2Caller library(reference);
    ThirdPartyAlignment::ExtAlignProcessCaller process(reference, "/usr/bin/minimap2",
                                                       "{executable} -a -t 1 {reference} {strand}");

    // The program also on a prebuilt index, so that what remains is the
    // cost of a process and a file per read.
    const std::string prebuilt = (dir / "ref.mmi").string();
    const std::string indexCommand = "/usr/bin/minimap2 -d '" + prebuilt + "' '" + reference + "' 2> /dev/null";
    if (std::system(indexCommand.c_str()) != 0) std::fprintf(stderr, "could not prebuild the index\n");
    ThirdPartyAlignment::ExtAlignProcessCaller processIndexed(prebuilt, "/usr/bin/minimap2",
                                                              "{executable} -a -t 1 {reference} {strand}");

    auto t = Clock::now();
    library.Align(reads[0], "{identifier}", 0.0f, false);
    const double loadSeconds = Seconds(t);

    std::vector<ThirdPartyAlignment::AlignmentResult> fromLibrary, fromProcess;
    t = Clock::now();
    for (const auto& read : reads) fromLibrary.push_back(library.Align(read, "{identifier}", 0.0f, false));
    const double librarySeconds = Seconds(t);

    t = Clock::now();
    for (const auto& read : reads) fromProcess.push_back(process.Align(read, "{identifier}", 0.0f, false));
    const double processSeconds = Seconds(t);

    std::vector<ThirdPartyAlignment::AlignmentResult> fromIndexed;
    t = Clock::now();
    for (const auto& read : reads) fromIndexed.push_back(processIndexed.Align(read, "{identifier}", 0.0f, false));
    const double indexedSeconds = Seconds(t);

    // Several module instances' copies on their own threads, one index.
    t = Clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            auto copy = library.Copy();
            for (size_t i = size_t(w); i < reads.size(); i += size_t(threads)) copy->Align(reads[i], "{identifier}", 0.0f, false);
        });
    }
    for (auto& worker : workers) worker.join();
    const double threadedSeconds = Seconds(t);

    int differ = 0, unmatched = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const auto& a = fromLibrary[i];
        for (const auto* b : {&fromProcess[i], &fromIndexed[i]}) {
            if (a.genome != b->genome || a.genome_start != b->genome_start || a.genome_end != b->genome_end ||
                a.strand_start != b->strand_start || a.strand_end != b->strand_end ||
                a.num_correct != b->num_correct || a.score != b->score) {
                ++differ;
                break;
            }
        }
        if (a.genome == "no_match") ++unmatched;
    }

    std::printf("reads: %d of about 2000 bases, reference 1 Mbase in 2 sequences\n", readCount);
    std::printf("library index load (first read): %.3f s\n", loadSeconds);
    std::printf("library back end, 1 thread:      %9.1f reads/s\n", reads.size() / librarySeconds);
    std::printf("library back end, %d threads:     %9.1f reads/s\n", threads, reads.size() / threadedSeconds);
    std::printf("external process, 1 per read:    %9.1f reads/s\n", reads.size() / processSeconds);
    std::printf("external process on a prebuilt index: %6.1f reads/s\n", reads.size() / indexedSeconds);
    std::printf("speed-up library / process (1 thread): %.0fx, %.0fx against the prebuilt index\n",
                processSeconds / librarySeconds, indexedSeconds / librarySeconds);
    std::printf("reads with different results: %d; unmatched: %d\n", differ, unmatched);
    fs::remove_all(dir);
    return differ == 0 ? 0 : 1;
}
