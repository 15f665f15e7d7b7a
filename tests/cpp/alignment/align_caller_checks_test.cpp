/*
 * Tests for the checks run on an aligner's settings: the command template, the program it runs,
 * where a placeholder stands in the command, paths handed to the process, and the reference file
 * used by the library method. Each case calls a check inside ErrorOf. An accepted value is
 * expected to give an empty error text. A refused value is expected to give its exact message. The
 * warnings a check returns are compared in full. Files and directories are made under an
 * alignment_test::TempDir for each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <zlib.h>

#include "alignment/align_caller_checks.h"
#include "alignment_fixture.h"
#include "error_of.h"

using namespace ThirdPartyAlignment;

namespace {

// Every error and warning from the checks begins with this text, so each expected message below is
// built by prepending it.
const std::string prefix = "Aligner/CalibDetector: ";

}  // namespace

// Braces inside quotes, shell braces like ${HOME} or {a,b}, and escaped braces are all accepted.
// Only unquoted words in braces are taken as placeholders.
TEST(AlignCallerChecks, CommandTemplate) {
    // Braces inside quotes of either kind reach the program as written.
    for (const std::string accepted :
         {"{executable} -a {reference} {strand}", "{executable} --ref={reference} < {strand}", "{strand}",
          "'/opt/my tool' -a {reference} {strand}",
          "{executable} -a {reference} {strand} | awk '{print}' ${HOME} {a,b} \\{x}",
          "{executable} -a {reference} {strand} | awk \"{print}\"", "sed -n \"/./{p}\" {strand}",
          "{executable} --rg \"ID:{sample_1}\" {reference} {strand}", "echo \"it's\" 'say \"hi\"' {strand}",
          "{executable} \\\"{reference} \\'{strand}"}) {
        std::vector<std::string> warnings;
        // warnings is assigned only when the check returns, so an empty error together with the
        // empty warnings below shows that the template passed with no warning.
        EXPECT_EQ(ErrorOf([&] { warnings = CheckCommandTemplate(accepted, "al.align_command"); }), "") << accepted;
        EXPECT_TRUE(warnings.empty()) << accepted;
    }

    // Without {strand} the read's file is written all the same: a command
    // may find it itself. Constructed, with a warning.
    for (const std::string noStrand :
         {"{executable} -a {reference} *.fasta", "cat *.fasta | {executable} -a {reference} -", "{executable}",
          "{executable} -a {reference} < read.fa", "minimap2 -a ref.fa {strand "}) {
        // The last template, "{strand " with no closing brace, counts as not naming the
        // placeholder, so it draws the same warning as the others.
        std::vector<std::string> warnings;
        EXPECT_EQ(ErrorOf([&] { warnings = CheckCommandTemplate(noStrand, "al.align_command"); }), "") << noStrand;
        EXPECT_EQ(warnings, std::vector<std::string>{
                                prefix + "al.align_command '" + noStrand +
                                "' does not name the placeholder {strand}. Each read is still written to a file of "
                                "its own, a random name ending in '.fasta', which is the only FASTA file in the "
                                "command's working directory (a private directory of the back end) while the command "
                                "runs: the command must read it from there itself (as *.fasta does), or the aligner "
                                "never sees the read."});
    }

    // Each case names the first placeholder that stands inside quotes. In the first case all three
    // are quoted and only {executable} is reported. An escaped \" inside double quotes, or a
    // single quote reopened after '\'', still leaves {strand} inside quotes.
    const struct {
        std::string commandTemplate;
        std::string placeholder;
    } quoted[] = {
        {"\"{executable}\" -a \"{reference}\" \"{strand}\"", "{executable}"},
        {"{executable} -a '{reference}' {strand}", "{reference}"},
        {"{executable} \"--ref {reference}\" {strand}", "{reference}"},
        {"{executable} \"a\\\"b {strand}\"", "{strand}"},
        {"{executable} 'it'\\''s {strand}'", "{strand}"},
    };
    // These calls are expected to throw, so their return value is never used.
    for (const auto& c : quoted)
        EXPECT_EQ(ErrorOf([&] { CheckCommandTemplate(c.commandTemplate, "al.align_command"); }),
                  prefix + "al.align_command '" + c.commandTemplate + "': the placeholder " + c.placeholder +
                      " stands inside quotes. Each value is put in already quoted for the shell as one word, so "
                      "quotes around it would become part of the value: write the placeholders unquoted. Values are "
                      "taken literally (~ and $VAR in them are not expanded).");

    // A template that holds only whitespace counts as empty, just like "".
    for (const std::string empty : {"", "  \t"})
        EXPECT_EQ(ErrorOf([&] { CheckCommandTemplate(empty, "al.align_command"); }),
                  prefix + "al.align_command is empty: give the aligner's command with the placeholders {executable}, "
                           "{reference} and {strand}.");
    // An unquoted name in braces that is no placeholder reaches the aligner literally.
    const struct {
        // The word is the placeholder-like token that is reported, and matching is case-sensitive:
        // {Reference} is not {reference}. A quoted word before it does not change the result.
        std::string commandTemplate, word;
    } unknown[] = {
        {"{executable} -t {threads} {reference} {strand}", "{threads}"},
        {"{executable} \"-x\" {threads} {reference} {strand}", "{threads}"},
        {"{executable} {Reference} {strand}", "{Reference}"},
    };
    for (const auto& c : unknown)
        EXPECT_EQ(ErrorOf([&] { CheckCommandTemplate(c.commandTemplate, "al.align_command"); }),
                  prefix + "al.align_command '" + c.commandTemplate + "': " + c.word +
                      " is not a placeholder; the placeholders are {executable}, {reference} and {strand}, and "
                      "anything else in braces would reach the aligner as it stands.");
}

// The accepted values assume the host has /bin/sh and finds sh on PATH. plain.sh exists, but the
// expected message shows it is refused as not runnable.
TEST(AlignCallerChecks, Executable) {
    alignment_test::TempDir dir;
    const std::string notRunnable = dir.Write("plain.sh", "#!/bin/sh\n");
    for (const std::string accepted : {"/bin/sh", "sh"})
        EXPECT_EQ(ErrorOf([&] { CheckExecutable(accepted, "al.executable"); }), "") << accepted;
    const struct {
        std::string executable;
        std::string problem;
    } refused[] = {
        {"", " is not a program found on PATH."},
        {"no-such-aligner-here", " is not a program found on PATH."},
        {"bin/minimap2", " is a relative path, but the command runs in a private directory: give an absolute path "
                         "or a program name found on PATH."},
        {dir.File("absent"), " does not exist or cannot be run."},
        {notRunnable, " does not exist or cannot be run."},
        {dir.path.string(), " does not exist or cannot be run."},
    };
    // The message puts the value in quotes and the settings key in parentheses, then adds the
    // case's problem, which begins with a space.
    for (const auto& c : refused)
        EXPECT_EQ(ErrorOf([&] { CheckExecutable(c.executable, "al.executable"); }),
                  prefix + "executable '" + c.executable + "' (al.executable)" + c.problem);
}

// word means the placeholder stands as a whole whitespace-separated word somewhere. first means it
// is the first such word, after any leading spaces or tabs. In "{executable}x {executable}
// {strand}" a later whole word counts for word, but the first word is not the placeholder. A
// template without the placeholder gives false for both.
TEST(AlignCallerChecks, WhereAPlaceholderStands) {
    const struct {
        std::string commandTemplate;
        bool word, first;
    } cases[] = {
        {"{executable} -a {reference} {strand}", true, true},
        {" \t{executable}\t{reference}", true, true},
        {"{executable}", true, true},
        {"nice {executable} {strand}", true, false},
        {"/opt/{executable} -a /refs/{reference} {strand}", false, false},
        {"{executable}.sh --ref={reference} {strand}", false, false},
        {"{executable}x {executable} {strand}", true, false},
        {"{strand}", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StandsAsWord(c.commandTemplate, "{executable}"), c.word) << c.commandTemplate;
        EXPECT_EQ(StandsFirst(c.commandTemplate, "{executable}"), c.first) << c.commandTemplate;
    }
}

// The absolute cases are all taken as they stand, whatever they point to. A path is refused only
// when neither it nor any "path.<extension>" exists.
TEST(AlignCallerChecks, ProcessPath) {
    alignment_test::TempDir dir;
    // Whatever the program may take: a file of any content, a directory, an
    // index prefix (files named by it, a dot and an extension), a dangling link.
    boost::filesystem::create_directories(dir.path / "idx");
    dir.Write("idx/genome.bwt", "");
    // The link points at "gone", which is never created, so "link" dangles. It is still accepted.
    boost::filesystem::create_symlink(dir.path / "gone", dir.path / "link");
    const struct {
        std::string path, warning;
    } absolute[] = {
        {dir.Write("ref.mmi", std::string("MMI\2", 4)), ""},
        {dir.File("idx"), ""},
        {dir.File("idx/"), ""},
        {dir.File("idx/genome"), ""},
        {dir.File("link"), ""},
        // Only another file begins with the same letters: taken, with a warning.
        {dir.File("idx/gen"), "reference '" + dir.File("idx/gen") + "' (al.reference) names no file or directory, "
                              "and no file '" + dir.File("idx/gen") + ".<extension>'; '" +
                              dir.File("idx/genome.bwt") + "' only begins with the same letters. The program gets "
                              "the name as it stands."},
    };
    // The expected warning is stored without the prefix; an empty one stands for no warning at
    // all.
    for (const auto& c : absolute) {
        std::vector<std::string> warnings;
        EXPECT_EQ(ErrorOf([&] { warnings = CheckProcessPath(c.path, "al.reference", "reference"); }), "") << c.path;
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{prefix + c.warning});
    }
    // "idx/other" has no index files. "absent/" and "absent/genome" lie under a directory that
    // does not exist. "ref.mmi/" treats a plain file as a directory. None of these ends in the
    // prefix-only warning.
    for (const std::string& absent :
         {dir.File("idx/other"), dir.File("absent/genome"), dir.File("absent/"), dir.File("ref.mmi/")})
        EXPECT_EQ(ErrorOf([&] { CheckProcessPath(absent, "al.reference", "reference"); }),
                  prefix + "reference '" + absent + "' (al.reference) names no file or directory, and no file '" +
                      absent + ".<extension>'.")
            << absent;

    // Relative to the working directory: a bare name that names nothing there
    // (itself, or index files "name.<extension>") is one the program resolves
    // itself; other files beginning with the same letters do not count. A
    // path, or a name that names something there, would be looked for in the
    // private directory.
    dir.Write("reference_notes.txt", "");
    // hg19 has no extension, so the bare name "hg19" matches it exactly in the working directory.
    dir.Write("hg19", "");
    // Relative values below are judged against dir, which the refusal messages call the working
    // directory.
    const alignment_test::WorkingDirectory inside(dir.path);
    for (const char* accepted : {"hg38", "nt_db.v2", "reference", "idx.v1", "https://example.org/ref.fa",
                                 "s3://bucket/ref"})
        EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(CheckProcessPath(accepted, "al.reference", "reference").empty()); }), "")
            << accepted;
    // "" and "./hg38" hold no match in the working directory, so they get this shorter message.
    // Names that do match get a message that names the match.
    const std::string relative =
        " is a relative path, but the command runs in a private directory: give an absolute path.";
    const struct {
        std::string value, problem;
    } refused[] = {
        {"data/ref.fa", relative},
        {"./hg38", relative},
        {"", relative},
        {"1http://x", relative},
        {"a b://c", relative},
        {"idx", " is a relative path, and 'idx' in the working directory matches it, but the command runs in a "
                "private directory: give an absolute path."},
        {"hg19", " is a relative path, and 'hg19' in the working directory matches it, but the command runs in a "
                 "private directory: give an absolute path."},
        {"ref", " is a relative path, and 'ref.mmi' in the working directory matches it, but the command runs in a "
                "private directory: give an absolute path."},
        {"reference_notes", " is a relative path, and 'reference_notes.txt' in the working directory matches it, but "
                            "the command runs in a private directory: give an absolute path."},
    };
    // "ref" is refused through ref.mmi, written earlier in dir, which counts as "ref.<extension>".
    for (const auto& c : refused)
        EXPECT_EQ(ErrorOf([&] { CheckProcessPath(c.value, "al.reference", "reference"); }),
                  prefix + "reference '" + c.value + "' (al.reference)" + c.problem)
            << c.value;
}

namespace {

// The gz* calls are the ones zlib declares. The path is returned so the call can stand inline in a
// list of files, like TempDir::Write.
std::string WriteGzip(const alignment_test::TempDir& dir, const std::string& name, const std::string& content) {
    const std::string path = dir.File(name);
    gzFile file = gzopen(path.c_str(), "wb");
    gzwrite(file, content.data(), static_cast<unsigned>(content.size()));
    gzclose(file);
    return path;
}

}  // namespace

// A first record with no bases is skipped when a later record has some, in FASTA and FASTQ alike.
// A gzip-compressed FASTA is read through its compression.
TEST(AlignCallerChecks, LibraryReference) {
    alignment_test::TempDir dir;
    for (const std::string& accepted :
         {dir.Write("ref.fa", ">r\nACGT\n"), dir.Write("second.fa", ">empty\n\n>r\n\nACGT\n"),
          dir.Write("ref.fq", "@r\nACGT\n+\nIIII\n"), dir.Write("later.fq", "@e\n\n+\n@r\nAC\n+\nII\n"),
          WriteGzip(dir, "ref.fa.gz", ">r\nACGT\n")})
        EXPECT_EQ(ErrorOf([&] { CheckLibraryReference(accepted, "al.reference"); }), "") << accepted;
    // A prebuilt index, even a damaged one, is refused before any read.
    const std::string index = dir.Write("ref.mmi", std::string("MMI\2\1\0\0", 7));
    // This index file is a few bytes longer than the one in ProcessPath, yet it is still refused
    // by its kind alone. The message names the minimap2_library method.
    EXPECT_EQ(ErrorOf([&] { CheckLibraryReference(index, "al.reference"); }),
              prefix + "reference file '" + index + "' (al.reference) is a prebuilt minimap2 index; method "
                       "minimap2_library builds its own index and needs the FASTA or FASTQ file of the reference.");
    // A missing file and a directory both give the same "could not open" message.
    for (const std::string& absent : {dir.File("absent.fa"), dir.path.string()})
        EXPECT_EQ(ErrorOf([&] { CheckLibraryReference(absent, "al.reference"); }),
                  prefix + "could not open reference file '" + absent + "' (al.reference).");
    // Files the library would find no base in: every read would fail.
    for (const std::string& empty :
         {dir.Write("empty.fa", ""), dir.Write("text.fa", "no sequence here\nACGT\n"),
          dir.Write("names.fa", ">a\n>b\r\n\r\n\n"), dir.Write("empty.fq", "@r\n\n+\n\n"),
          WriteGzip(dir, "empty.fa.gz", ">r\n")})
        EXPECT_EQ(ErrorOf([&] { CheckLibraryReference(empty, "al.reference"); }),
                  prefix + "reference file '" + empty + "' (al.reference) holds no sequence: method "
                           "minimap2_library needs a FASTA or FASTQ file with at least one base.");
}
