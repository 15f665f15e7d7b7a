// Both back ends against the same reference: the library back end must give
// what the minimap2 program gives, line for line.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alignment/ext_align_process_caller.h"
#include "alignment/kivmm.h"
#include "alignment/minimap2_caller.h"
#include "alignment_fixture.h"
#include "error_of.h"

using namespace alignment_test;
using ThirdPartyAlignment::AlignmentResult;
using ThirdPartyAlignment::ExtAlignProcessCaller;
using ThirdPartyAlignment::Minimap2Caller;

namespace {

const char* const minimap2Program = "/usr/bin/minimap2";
const char* const minimap2Command = "{executable} -a -t 1 {reference} {strand}";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// A reference of three sequences of different lengths, chr3 holding a copy
// of a stretch of chr1 (1% diverged), and reads at about 8% errors: some from
// that stretch (secondary lines), some joined from chr1 and chr2
// (supplementary lines), some random (unmapped), half reverse-complemented.
struct SimulatedSet {
    std::string reference;
    std::vector<std::pair<std::string, std::string>> reads;  // name, bases

    explicit SimulatedSet(const TempDir& dir) {
        std::mt19937 rng(29);
        const std::string chr1 = RandomBases(rng, 30000), chr2 = RandomBases(rng, 20000);
        const std::string repeat = chr1.substr(10000, 4000);
        const std::string chr3 = RandomBases(rng, 4000) + Mutate(rng, repeat, 0.01) + RandomBases(rng, 4000);
        reference = dir.Write("set.fa", ">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n>chr3\n" + chr3 + "\n");
        const std::string* sources[] = {&chr1, &chr2, &chr3};
        auto piece = [&](const std::string& from, int length) {
            return from.substr(std::uniform_int_distribution<size_t>(0, from.size() - length)(rng), length);
        };
        std::uniform_int_distribution<int> length(600, 3000), half(800, 1500), source(0, 2);
        std::string fasta;
        for (int i = 0; i < 300; ++i) {
            std::string read;
            if (i % 20 == 0)
                read = RandomBases(rng, length(rng));
            else if (i % 10 == 1 || i % 10 == 2)
                read = piece(repeat, std::min(length(rng), 3500));
            else if (i % 10 == 3)
                read = piece(chr1, half(rng)) + piece(chr2, half(rng));
            else
                read = piece(*sources[source(rng)], length(rng));
            read = Mutate(rng, read, 0.08);
            if (i % 2) read = ReverseComplement(read);
            reads.emplace_back("read" + std::to_string(i), read);
            fasta += ">" + reads.back().first + "\n" + read + "\n";
        }
        dir.Write("set_reads.fa", fasta);
    }
};

}  // namespace

TEST(LibraryBackEnd, EveryLineEqualsTheProgramsOnDefaultSettings) {
    TempDir dir;
    const SimulatedSet set(dir);

    // The program once over all reads, on its default settings.
    const std::string command = std::string(minimap2Program) + " -a -t 1 '" + set.reference + "' '" +
                                dir.File("set_reads.fa") + "' 2> /dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string programText;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) programText.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);

    std::map<std::string, std::string> lengths;  // from the program's "@SQ" lines
    std::map<std::string, std::vector<std::vector<std::string>>> programLines;
    for (const std::string& line : Split(programText, '\n')) {
        std::vector<std::string> fields = Split(line, '\t');
        if (line.rfind("@SQ", 0) == 0) lengths[fields[1].substr(3)] = fields[2].substr(3);
        if (line.empty() || line[0] == '@') continue;
        // The library does not write the repeat length.
        fields.erase(std::remove_if(fields.begin(), fields.end(), [](const std::string& f) { return f.rfind("rl:i:", 0) == 0; }),
                     fields.end());
        programLines[fields[0]].push_back(fields);
    }
    ASSERT_EQ(programLines.size(), set.reads.size());

    Minimap2Caller library(set.reference);
    int mismatches = 0;  // reported for the first three reads only
    std::map<int, int> flagCounts;  // by the flag bits 4, 16, 256 and 2048
    for (const auto& [name, bases] : set.reads) {
        std::vector<std::vector<std::string>> lines;
        std::vector<std::string> header;
        for (const std::string& line : Split(library.Call(bases, name), '\n')) {
            if (line.rfind("@SQ", 0) == 0)
                header.push_back(line);
            else
                lines.push_back(Split(line, '\t'));
        }
        if (lines != programLines[name] && ++mismatches <= 3)
            ADD_FAILURE() << name << " differs from the program's lines";
        // One header line, with its length, for each sequence the lines name.
        std::vector<std::string> named;
        for (const auto& fields : lines) {
            ASSERT_GE(fields.size(), 11u) << name;
            const int flag = std::stoi(fields[1]);
            for (int bit : {4, 16, 256, 2048}) flagCounts[bit] += (flag & bit) != 0;
            if (fields[2] != "*" && std::find(named.begin(), named.end(), fields[2]) == named.end())
                named.push_back(fields[2]);
        }
        std::vector<std::string> expected;
        for (const std::string& rname : named) expected.push_back("@SQ\tSN:" + rname + "\tLN:" + lengths.at(rname));
        if (header != expected && ++mismatches <= 3)
            ADD_FAILURE() << name << " header " << ::testing::PrintToString(header) << ", expected "
                          << ::testing::PrintToString(expected);
    }
    EXPECT_EQ(mismatches, 0);
    // The set holds every kind of line.
    for (int bit : {4, 16, 256, 2048}) EXPECT_GE(flagCounts[bit], 5) << "lines with flag bit " << bit;
}

namespace {

// Bytes the whole process read (all threads, any file) while f ran.
long BytesReadDuring(const std::function<void()>& f) {
    auto readSoFar = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long value = -1;
        while (io >> key >> value && key != "rchar:") {
        }
        return value;
    };
    const long before = readSoFar();
    f();
    return readSoFar() - before;
}

class Backends : public ::testing::Test {
protected:
    TempDir dir;
    Reference ref{dir};
    Minimap2Caller library{ref.path};
    ExtAlignProcessCaller process{ref.path, minimap2Program, minimap2Command};
};

}  // namespace

TEST_F(Backends, CoverageFilterOnEverySequence) {
    // Both reads cover their reference stretch nearly whole; a minimum just
    // above the coverage filters them in both back ends. The library back end
    // names the sequence each read aligns to in its header, so the second
    // sequence is filtered like the first.
    std::mt19937 rng(5);
    for (const std::string& source : {ref.chrA, ref.chrB}) {
        const std::string read = Mutate(rng, source.substr(3000, 1000), 0.02);
        const AlignmentResult open = library.Align(read, "{identifier}", 0.0f, false);
        ASSERT_TRUE(std::isfinite(open.coverage)) << open.sam_output;
        ASSERT_GT(open.coverage, 0.5f);
        for (auto* backend : {static_cast<ThirdPartyAlignment::ExtAlignCaller*>(&library),
                              static_cast<ThirdPartyAlignment::ExtAlignCaller*>(&process)}) {
            EXPECT_EQ(backend->Align(read, "{identifier}", open.coverage, false).genome, "no_match");
            EXPECT_EQ(backend->Align(read, "{identifier}", open.coverage - 0.01f, false).genome,
                      open.genome);
        }
    }
    EXPECT_EQ(library.Call(ref.chrB.substr(0, 500), "r").rfind("@SQ\tSN:chrB\tLN:6000\nr\t0\tchrB\t", 0), 0u);
    EXPECT_EQ(library.Call(RandomBases(rng, 500), "r").rfind("r\t4\t*\t", 0), 0u);
}

TEST_F(Backends, SameHeaderFromBothBackEnds) {
    // The header lines of one read's SAM text: one per sequence its lines
    // name, whichever back end aligned it (the program itself lists every
    // sequence of the reference and adds a program line).
    auto header = [](const std::string& sam) {
        std::string lines;
        for (const std::string& line : Split(sam, '\n'))
            if (line.rfind("@", 0) == 0) lines += line + "\n";
        return lines;
    };
    std::mt19937 rng(11);
    const struct {
        std::string read, expected;
    } cases[] = {
        {Mutate(rng, ref.chrB.substr(2000, 1200), 0.02), "@SQ\tSN:chrB\tLN:6000\n"},
        // The longer piece gives the primary line, so chrA is named first.
        {Mutate(rng, ref.chrA.substr(500, 1500) + ReverseComplement(ref.chrB.substr(4000, 1000)), 0.02),
         "@SQ\tSN:chrA\tLN:6000\n@SQ\tSN:chrB\tLN:6000\n"},
        {RandomBases(rng, 800), ""},
    };
    for (const auto& c : cases) {
        const std::string fromLibrary = header(library.Call(c.read, "{identifier}"));
        EXPECT_EQ(fromLibrary, c.expected);
        EXPECT_EQ(header(process.Call(c.read, "{identifier}")), fromLibrary);
    }
}

TEST_F(Backends, ReverseDirectionAlignsTheReversedCharacters) {
    const std::string forward = ref.chrA.substr(200, 900);
    const std::string reversed(forward.rbegin(), forward.rend());
    const AlignmentResult r = library.Align(reversed, "{identifier}", 0.0f, true);
    EXPECT_EQ(r.genome, "chrA");
    EXPECT_EQ(r.genome_start, 201);
}

TEST(Minimap2Caller, LoadFailuresAndSharedIndex) {
    TempDir dir;
    const std::string missing = dir.File("missing.fa");
    Minimap2Caller caller(missing);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { caller.Call("ACGT", "r"); }), "Could not load index " + missing)
            << attempt;
    // A reference that appears later is loaded by the next read.
    Reference ref(dir);
    boost::filesystem::rename(ref.path, missing);
    EXPECT_NO_THROW(caller.Call(ref.chrA.substr(0, 500), "r"));

    // Refused: a prebuilt index (even a damaged one), standard input, files
    // without sequences, a directory.
    for (const std::string& bad : {dir.Write("damaged.mmi", std::string("MMI\2\1\0\0", 7)), std::string("-"),
                                   dir.Write("empty.fa", ""), dir.Write("text.fa", "no sequence here\n"),
                                   dir.path.string()}) {
        EXPECT_EQ(kivmm_load_index(bad.c_str()), nullptr) << bad;
    }

    // Copies share one index, loaded once even when their first reads start
    // together: the process reads no more of the reference than one load
    // does, and once the file is gone every copy, old or new, still aligns.
    const std::string read = ref.chrB.substr(1000, 700);
    const long referenceBytes = static_cast<long>(boost::filesystem::file_size(missing));
    Minimap2Caller single(missing);
    const long oneLoad = BytesReadDuring([&] { single.Call(read, "r"); });
    ASSERT_GE(oneLoad, referenceBytes);

    Minimap2Caller prototype(missing);
    std::vector<std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller>> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(prototype.Copy());
    std::vector<std::string> answers(copies.size());
    const long together = BytesReadDuring([&] {
        std::atomic<int> waiting{static_cast<int>(copies.size())};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < copies.size(); ++i)
            threads.emplace_back([&, i] {
                for (--waiting; waiting > 0;) std::this_thread::yield();
                answers[i] = copies[i]->Call(read, "r");
            });
        for (auto& t : threads) t.join();
    });
    EXPECT_LT(together, oneLoad + referenceBytes / 2);
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);

    boost::filesystem::remove(missing);
    copies.push_back(prototype.Copy());
    for (const auto& c : copies) EXPECT_EQ(c->Call(read, "r"), answers[0]);
}

TEST(Kivmm, QueryAndAnswerRecords) {
    TempDir dir;
    Reference ref(dir);
    void* index = kivmm_load_index(ref.path.c_str());
    ASSERT_NE(index, nullptr);
    const auto* header = static_cast<const KivmmIndexHeader*>(index);
    ASSERT_EQ(header->sequenceCount, 2u);
    EXPECT_STREQ(header->sequences[1].name, "chrB");
    EXPECT_EQ(header->sequences[1].length, 6000u);

    const std::string read = ref.chrA.substr(10, 600);
    char* sam = kivmm_align(index, KivmmQuery{int32_t(read.size()), 0, "q1", read.c_str(), 0});
    ASSERT_NE(sam, nullptr);
    EXPECT_EQ(std::string(sam).rfind("q1\t0\tchrA\t11\t", 0), 0u) << sam;
    free(sam);
    // A length that disagrees with the bases is an error text, not a crash.
    sam = kivmm_align(index, KivmmQuery{int32_t(read.size()) + 5, 0, "q1", read.c_str(), 0});
    EXPECT_EQ(std::string(sam).rfind("ERROR:", 0), 0u);
    free(sam);
    // An empty read comes back unmapped.
    sam = kivmm_align(index, KivmmQuery{0, 0, "q2", "", 0});
    EXPECT_EQ(std::string(sam).rfind("q2\t4\t*\t0\t", 0), 0u) << sam;
    free(sam);
    kivmm_unload_index(index);

    char* hello = kivmm_test();
    EXPECT_STREQ(hello, "Hello World.");
    free(hello);
}
