// Reads per second of the alignment back ends on the same simulated reads,
// all in one run: the in-memory library (index loaded once, then shared),
// the minimap2 program started per read (the external-process back end) and
// the minimap2 program run once over all reads with one thread, the last two
// each on the FASTA reference and on a prebuilt index. The library also runs
// with several threads sharing one index. Reads of 2,000 bases with 5 %
// errors, half of them reverse-complemented, drawn from a random 1 Mbase
// reference; the program started per read, hundreds of times slower, takes
// only the first reads. Also counts reads where the back ends disagree.
// Usage: bench_alignment [reads] [threads] [reads for the program started per read]

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alignment/ext_align_process_caller.h"
#include "alignment/minimap2_caller.h"
#include "alignment/sam_header.h"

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

// The minimap2 program once over a FASTA file of all reads; returns the
// seconds it took, its SAM text in `sam`.
double RunOnce(const std::string& reference, const std::string& readsFile, const std::string& samFile,
               std::string& sam) {
    const std::string command =
        "/usr/bin/minimap2 -a -t 1 '" + reference + "' '" + readsFile + "' > '" + samFile + "' 2> /dev/null";
    const auto t = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the minimap2 program failed\n");
    const double seconds = Seconds(t);
    std::ifstream in(samFile);
    sam.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return seconds;
}

// Serves each read the lines that one run of the program over all reads
// gave it, behind that run's header, so that they are parsed and filtered
// as a back end's answer is.
class BatchAnswers : public ThirdPartyAlignment::ExtAlignCaller {
public:
    explicit BatchAnswers(const std::string& sam) {
        std::istringstream in(sam);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            if (line[0] == '@')
                header += line + "\n";
            else
                lines[line.substr(0, line.find('\t'))] += line + "\n";
        }
    }
    std::string Call(const std::string&, const std::string& name) override {
        return ThirdPartyAlignment::WithNamedSequenceHeader(header + lines[name]);
    }
    std::shared_ptr<ExtAlignCaller> Copy() const override { return std::make_shared<BatchAnswers>(*this); }

private:
    std::string header;
    std::map<std::string, std::string> lines;  // by read name
};

}  // namespace

int main(int argc, char** argv) {
    const int readCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    const size_t perReadCount = std::min<size_t>(argc > 3 ? std::atoi(argv[3]) : 50, size_t(readCount));
    namespace fs = boost::filesystem;
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("bench-align-%%%%-%%%%");
    fs::create_directories(dir);
    const std::string reference = (dir / "ref.fa").string();

    std::mt19937 rng(17);
    const std::string genome = RandomBases(rng, 1000000);
    std::ofstream(reference) << ">chr1\n" << genome.substr(0, 600000) << "\n>chr2\n" << genome.substr(600000) << "\n";
    std::vector<std::string> reads;
    std::uniform_int_distribution<size_t> start(0, genome.size() - 2000);
    const std::string readsFile = (dir / "reads.fa").string();
    std::ofstream readsFasta(readsFile);
    for (int i = 0; i < readCount; ++i) {
        const std::string read = Mutate(rng, genome.substr(start(rng), 2000), 0.05);
        reads.push_back(i % 2 ? ReverseComplement(read) : read);
        readsFasta << ">read" << i << "\n" << reads.back() << "\n";
    }
    readsFasta.close();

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
    for (size_t i = 0; i < perReadCount; ++i) fromProcess.push_back(process.Align(reads[i], "{identifier}", 0.0f, false));
    const double processSeconds = Seconds(t);

    std::vector<ThirdPartyAlignment::AlignmentResult> fromIndexed;
    t = Clock::now();
    for (size_t i = 0; i < perReadCount; ++i)
        fromIndexed.push_back(processIndexed.Align(reads[i], "{identifier}", 0.0f, false));
    const double indexedSeconds = Seconds(t);

    // The program once over all reads, on the FASTA reference (index built
    // in the run) and on the prebuilt index.
    std::string batchSam, batchIndexedSam;
    const double batchSeconds = RunOnce(reference, readsFile, (dir / "batch.sam").string(), batchSam);
    const double batchIndexedSeconds = RunOnce(prebuilt, readsFile, (dir / "batch_index.sam").string(), batchIndexedSam);
    std::vector<ThirdPartyAlignment::AlignmentResult> fromBatch, fromBatchIndexed;
    BatchAnswers batch(batchSam), batchIndexed(batchIndexedSam);
    for (size_t i = 0; i < reads.size(); ++i) {
        fromBatch.push_back(batch.Align(reads[i], "read" + std::to_string(i), 0.0f, false));
        fromBatchIndexed.push_back(batchIndexed.Align(reads[i], "read" + std::to_string(i), 0.0f, false));
    }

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

    auto same = [](const ThirdPartyAlignment::AlignmentResult& a, const ThirdPartyAlignment::AlignmentResult& b) {
        return a.genome == b.genome && a.genome_start == b.genome_start && a.genome_end == b.genome_end &&
               a.strand_start == b.strand_start && a.strand_end == b.strand_end && a.num_correct == b.num_correct &&
               a.score == b.score;
    };
    int differ = 0, unmatched = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const auto& a = fromLibrary[i];
        if (!same(a, fromBatch[i]) || !same(a, fromBatchIndexed[i]) || (i < perReadCount && (!same(a, fromProcess[i]) || !same(a, fromIndexed[i]))))
            ++differ;
        if (a.genome == "no_match") ++unmatched;
    }

    std::printf("reads: %d of about 2000 bases (program per read: the first %zu), reference 1 Mbase in 2 "
                "sequences\n",
                readCount, perReadCount);
    std::printf("library index load (first read): %.3f s\n", loadSeconds);
    std::printf("library back end, 1 thread:               %9.1f reads/s\n", reads.size() / librarySeconds);
    std::printf("library back end, %d threads:              %9.1f reads/s\n", threads, reads.size() / threadedSeconds);
    std::printf("program per read, FASTA reference:        %9.1f reads/s\n", perReadCount / processSeconds);
    std::printf("program per read, prebuilt index:         %9.1f reads/s\n", perReadCount / indexedSeconds);
    std::printf("program on all reads, -t 1, FASTA:        %9.1f reads/s (%.3f s)\n", reads.size() / batchSeconds,
                batchSeconds);
    std::printf("program on all reads, -t 1, prebuilt index: %7.1f reads/s (%.3f s)\n",
                reads.size() / batchIndexedSeconds, batchIndexedSeconds);
    std::printf("reads with different results: %d; unmatched: %d\n", differ, unmatched);
    fs::remove_all(dir);
    return differ == 0 ? 0 : 1;
}
