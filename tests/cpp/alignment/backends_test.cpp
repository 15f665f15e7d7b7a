// Both back ends against the same reference: the library back end must give
// what the minimap2 program gives (run by the external-process back end).

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alignment/ext_align_process_caller.h"
#include "alignment/kivmm.h"
#include "alignment/minimap2_caller.h"
#include "alignment_fixture.h"

using namespace alignment_test;
using ThirdPartyAlignment::AlignmentResult;
using ThirdPartyAlignment::ExtAlignProcessCaller;
using ThirdPartyAlignment::Minimap2Caller;

namespace {

const char* const minimap2Program = "/usr/bin/minimap2";
const char* const minimap2Command = "{executable} -a -x map-ont -t 1 {reference} {strand}";

// FLAG, RNAME, POS, CIGAR, NM and AS of the first alignment line.
std::string KeyFields(const std::string& sam) {
    std::istringstream in(sam);
    std::string line;
    while (std::getline(in, line) && !line.empty() && line[0] == '@') {
    }
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.size() < 11) return "";
    std::string key = fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[5];
    for (size_t i = 11; i < fields.size(); ++i)
        if (fields[i].rfind("NM:", 0) == 0 || fields[i].rfind("AS:", 0) == 0) key += " " + fields[i];
    return key;
}

void ExpectSameResult(const AlignmentResult& a, const AlignmentResult& b, const std::string& what) {
    EXPECT_EQ(a.genome, b.genome) << what;
    EXPECT_EQ(a.genome_start, b.genome_start) << what;
    EXPECT_EQ(a.genome_end, b.genome_end) << what;
    EXPECT_EQ(a.strand_start, b.strand_start) << what;
    EXPECT_EQ(a.strand_end, b.strand_end) << what;
    EXPECT_EQ(a.num_aligned, b.num_aligned) << what;
    EXPECT_EQ(a.num_insertions, b.num_insertions) << what;
    EXPECT_EQ(a.num_deletions, b.num_deletions) << what;
    EXPECT_EQ(a.num_correct, b.num_correct) << what;
    EXPECT_EQ(a.score, b.score) << what;
    EXPECT_EQ(KeyFields(a.sam_output), KeyFields(b.sam_output)) << what;
}

class Backends : public ::testing::Test {
protected:
    TempDir dir;
    Reference ref{dir};
    Minimap2Caller library{ref.path};
    ExtAlignProcessCaller process{ref.path, minimap2Program, minimap2Command};
};

}  // namespace

TEST_F(Backends, SameAlignmentsAsTheProgram) {
    std::mt19937 rng(3);
    const struct {
        std::string name;
        std::string read;
        std::string genome;
        int start;  // 1-based origin on the reference, 0 for no match
    } cases[] = {
        {"forward", Mutate(rng, ref.chrA.substr(1000, 1500), 0.03), "chrA", 1001},
        {"reverse", ReverseComplement(Mutate(rng, ref.chrB.substr(2500, 1200), 0.03)), "chrB_rc", 2501},
        {"exact", ref.chrB.substr(100, 800), "chrB", 101},
        {"no match", RandomBases(rng, 1200), "no_match", 0},
    };
    for (const auto& c : cases) {
        const AlignmentResult fromLibrary = library.Align(c.read, "{identifier}", 0.0f, false);
        const AlignmentResult fromProgram = process.Align(c.read, "{identifier}", 0.0f, false);
        ExpectSameResult(fromLibrary, fromProgram, c.name);
        EXPECT_EQ(fromLibrary.genome, c.genome) << c.name;
        if (c.start > 0) {
            EXPECT_NEAR(fromLibrary.genome_start, c.start, 10) << c.name;
            EXPECT_NE(KeyFields(fromLibrary.sam_output), "") << c.name;
            EXPECT_GT(fromLibrary.accuracy, 0.85f) << c.name;
        } else {
            EXPECT_EQ(fromLibrary.sam_output, "") << c.name;
        }
    }
    // The exact read aligns end to end without an error.
    const AlignmentResult exact = library.Align(ref.chrB.substr(100, 800), "{identifier}", 0.0f, false);
    EXPECT_EQ(exact.num_aligned, 800);
    EXPECT_EQ(exact.num_correct, 800);
    EXPECT_EQ(exact.genome_end, 901);
}

TEST_F(Backends, CoverageFilterOnEverySequence) {
    // Both reads cover their reference stretch nearly whole; a minimum just
    // above the coverage filters them in both back ends. The library back end
    // names every sequence in its header, so the second sequence is filtered
    // like the first.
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
    const std::string sam = library.Call(ref.chrA.substr(0, 500), "r");
    EXPECT_EQ(sam.rfind("@SQ\tSN:chrA\tLN:6000\n@SQ\tSN:chrB\tLN:6000\n", 0), 0u) << sam;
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            caller.Call("ACGT", "r");
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Could not load index " + missing);
        }
    }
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
    // together.
    Minimap2Caller prototype(missing);
    std::vector<std::shared_ptr<ThirdPartyAlignment::ExtAlignCaller>> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(prototype.Copy());
    std::vector<std::thread> threads;
    std::vector<std::string> answers(copies.size());
    for (size_t i = 0; i < copies.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = copies[i]->Call(ref.chrB.substr(1000, 700), "r"); });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    void* index = prototype.indexWrapper->index.load();
    ASSERT_NE(index, nullptr);
    for (const auto& c : copies) EXPECT_EQ(static_cast<Minimap2Caller&>(*c).indexWrapper->index.load(), index);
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
