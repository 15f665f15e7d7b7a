/*
 * Tests the back end that runs an outside aligner as a shell command, with small shell scripts
 * standing in for the aligner. Script writes each fake aligner into a TempDir, and FilesIn counts
 * the temporary read files left in the caller's launcher directory. The tests check that values
 * reach the script as single quoted words and never run as shell code, and how BuildCommand fills
 * the template. They also check the number of launches and the error text when the aligner keeps
 * failing, and how the SAM header is cut down to the sequences the alignment lines name. Each test
 * builds its own scratch directory and callers, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

#include "alignment/ext_align_process_caller.h"
#include "alignment_fixture.h"
#include "error_of.h"

using namespace alignment_test;
using ThirdPartyAlignment::ExtAlignProcessCaller;
namespace fs = boost::filesystem;

namespace {

// A fake aligner: a shell script made executable.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.Write(name, "#!/bin/sh\n" + body);
    // owner_all gives the owner read, write and execute and clears every other bit; the caller
    // runs this path directly as the executable, so it must be executable.
    fs::permissions(path, fs::owner_all);
    return path;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t FilesIn(const ExtAlignProcessCaller& caller) {
    // Before the first call, or after cleanup, the directory may not exist, and iterating a
    // missing directory throws.
    if (!fs::exists(caller.launcher.directory)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(caller.launcher.directory), {}));
}

// One header line and one 4M alignment scoring AS:i:8, which the retry test checks as the genome
// "ref" and score 8.
const std::string sam = "@SQ\tSN:ref\tLN:100\nr\t0\tref\t1\t60\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n";

}  // namespace

TEST(ExtAlignProcessCaller, ValuesArriveAsSingleWordsAndRunNothing) {
    TempDir dir;
    const std::string marker = dir.File("ran");
    // Prints its arguments, one per line, and the read file it was given.
    const std::string echo = Script(dir, "echo args.sh", "for a in \"$@\"; do echo \"[$a]\"; done; cat \"$2\"\n");
    // Each value uses a different form of shell injection; if any of them ran, the marker file
    // would appear.
    const std::string references[] = {
        "ref; touch " + marker,
        "ref;touch${IFS}" + marker,
        "$(touch${IFS}" + marker + ")",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "it's | touch " + marker + " & 'x'",
    };
    for (const std::string& reference : references) {
        ExtAlignProcessCaller caller(reference, echo, "{executable} {reference} {strand}");
        const std::string output = caller.Call("AACG", "{identifier}");
        // The first output line must be the whole reference in brackets, showing it arrived as one
        // argument; for "ab" the prefix is "[ab]\n", the size plus three characters.
        EXPECT_EQ(output.substr(0, reference.size() + 3), "[" + reference + "]\n") << output;
        // cat "$2" prints the read file, which must hold the identifier text as given, followed by
        // the bases.
        EXPECT_NE(output.find("\n>{identifier}\nAACG\n"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(marker)) << reference;
        EXPECT_EQ(FilesIn(caller), 0u);
    }
    // NUL and line ends are refused before anything runs.
    for (const std::string& reference : {"ref\ntouch " + marker, std::string("ref\0x", 5), std::string("ref\r")}) {
        // The template itself appends a touch, so the throw must come before anything is launched.
        ExtAlignProcessCaller caller(reference, echo, "{executable} {reference} {strand}; touch " + marker);
        EXPECT_THROW(caller.Call("ACGT", "r"), std::runtime_error);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(FilesIn(caller), 0u);
    }
}

TEST(ExtAlignProcessCaller, CommandTemplate) {
    ExtAlignProcessCaller caller("/data/my ref.fa", "/opt/al", "{executable} {reference} {reference} < {strand}");
    // Every value is single quoted and " 2> /dev/null" is appended.
    EXPECT_EQ(caller.BuildCommand("f.fasta"), "'/opt/al' '/data/my ref.fa' '/data/my ref.fa' < 'f.fasta' 2> /dev/null");
    // A value holding a placeholder is not scanned again: the reference
    // cannot reach into the executable's quotes.
    ExtAlignProcessCaller nested("x'; touch y; '", "/bin/{reference}", "{executable} {strand}");
    // The executable's "{reference}" stays literal, so the quote inside the reference never
    // reaches the command.
    EXPECT_EQ(nested.BuildCommand("f"), "'/bin/{reference}' 'f' 2> /dev/null");
}

TEST(ExtAlignProcessCaller, RetriesAndTemporaryFiles) {
    TempDir dir;
    const std::string counter = dir.File("count");
    const std::string count = "echo x >> '" + counter + "'\n";

    // Fails every time: eleven launches, the last error passed on, no file left.
    {
        const std::string failing = Script(dir, "fail.sh", count + "exit 3\n");
        ExtAlignProcessCaller caller("ref", failing, "{executable} {strand}");
        const std::string text = ErrorOf<std::runtime_error>([&] { caller.Call("ACGT", "r"); });
        // The message quotes the whole built command, which starts with its own quote, hence the
        // doubled quote.
        ASSERT_EQ(text.rfind("Command ''" + failing + "' '", 0), 0u) << text;
        // 768 is the wait status of exit code 3, that is 3 times 256.
        const std::string tail = ".fasta' 2> /dev/null' finished with error code 768";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        const std::string launches = ReadAll(counter);
        // The script appends one line per launch: eleven means the first try and ten retries.
        EXPECT_EQ(std::count(launches.begin(), launches.end(), '\n'), 11);
        EXPECT_EQ(FilesIn(caller), 0u);
    }
    fs::remove(counter);
    // Fails once, then answers.
    {
        const std::string flaky = Script(dir, "flaky.sh",
                                         count + "[ $(wc -l < '" + counter + "') -lt 2 ] && exit 1\nprintf '" + sam + "'\n");
        ExtAlignProcessCaller caller("ref", flaky, "{executable} {strand}");
        const auto result = caller.Align("ACGT", "r", 0.0f, false);
        EXPECT_EQ(result.genome, "ref");
        EXPECT_EQ(result.score, 8);
        EXPECT_EQ(FilesIn(caller), 0u);
    }
    // No "{strand}" in the template, reverse order sent, empty answer rejected.
    {
        // With no "{strand}", the script finds the read file by a glob in its working directory.
        ExtAlignProcessCaller caller("ref", Script(dir, "cat.sh", "cat *.fasta\n"), "{executable}");
        EXPECT_EQ(caller.Call("AACG", "n"), ">n\nAACG\n");
        ExtAlignProcessCaller silent("ref", Script(dir, "silent.sh", "true\n"), "{executable}");
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { silent.Align("AACG", "n", 0.0f, false); }),
                  "The aligner's output is empty: it printed nothing.");
        // Header lines alone hold no alignment either.
        ExtAlignProcessCaller headerOnly("ref", Script(dir, "header.sh", "printf '@SQ\\tSN:r\\tLN:9\\n'\n"),
                                         "{executable}");
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { headerOnly.Align("AACG", "n", 0.0f, false); }),
                  "The aligner's output holds no SAM alignment line (a line not beginning with '@').");
        // GCAA is AACG with its characters reversed, not complemented; the script answers only
        // when the file holds it.
        ExtAlignProcessCaller reversed("ref", Script(dir, "rev.sh", "grep -q '^GCAA$' \"$1\" && printf '" + sam + "'\n"),
                                       "{executable} {strand}");
        EXPECT_EQ(reversed.Align("AACG", "n", 0.0f, true).genome, "ref");
    }
}

TEST(ExtAlignProcessCaller, HeaderNamesOnlyTheAlignedSequences) {
    TempDir dir;
    // The program's header lists every sequence (one with LN before SN) and
    // more; its lines name s2, then s1, a sequence it gave no length and "*".
    const std::string answer =
        "@HD\tVN:1.6\n@SQ\tSN:s1\tLN:500\n@SQ\tLN:700\tSN:s2\n@SQ\tSN:s3\tLN:900\n@PG\tID:al\n"
        "r\t0\ts2\t5\t60\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n"
        "r\t2048\ts1\t9\t60\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n"
        "r\t256\ts2\t70\t0\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n"
        "r\t256\ts9\t70\t0\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n"
        "u\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n";
    const std::string lines = answer.substr(answer.find("\nr\t") + 1);
    ExtAlignProcessCaller caller("ref", Script(dir, "sam.sh", "printf '" + answer + "'\n"), "{executable}");
    // The order is the order in which lines first name a sequence. LN is read whatever its
    // position in the line. s9, @HD and @PG are dropped.
    EXPECT_EQ(caller.Call("ACGT", "r"), "@SQ\tSN:s2\tLN:700\n@SQ\tSN:s1\tLN:500\n" + lines);
    EXPECT_EQ(caller.Align("ACGT", "r", 0.0f, false).coverage, 1.0f);  // 4 of the read's 4 bases
}

TEST(ExtAlignProcessCaller, AnAlignmentAgainstALengthThatIsNoNumberFails) {
    // Measured against no length, the read would pass any coverage threshold.
    TempDir dir;
    const std::string answer = "@SQ\tSN:ref\tLN:abc\nr\t0\tref\t1\t60\t4M\t*\t0\t0\tACGT\t*\tNM:i:0\tAS:i:8\n";
    ExtAlignProcessCaller caller("ref", Script(dir, "sam.sh", "printf '" + answer + "'\n"), "{executable}");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { caller.Align("ACGT", "r", 0.5f, false); }),
              "The aligner's @SQ line of reference sequence 'ref' gives length 'abc', which is not a positive whole "
              "number: the alignment cannot be measured.");
}
