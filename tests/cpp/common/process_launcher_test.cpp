/*
 * Exercises Common::ProcessLauncher, which runs shell commands inside a working directory of its
 * own and reads and writes files there. Given an empty name, it draws a fresh directory name under
 * the temporary directory, creates the directory at first use with owner-only permissions, and
 * removes it with its content on destruction. A named directory is also created at first use, but
 * it is kept afterwards. Launch returns the raw wait status, captures standard output up to
 * maxOutput, and can throw on a nonzero status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/process_launcher.h"
#include "error_of.h"

namespace fs = boost::filesystem;
using Common::ProcessLauncher;

namespace {

// Returns an empty string when getcwd fails, for instance on a path longer than the buffer.
std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof(buf)) ? buf : "";
}

// Accepts four groups of four hex digits joined by hyphens, 19 characters in all.
bool isNamePattern(const std::string& s) {
    if (s.size() != 19) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((i % 5 == 4) ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

class NamedDir : public ::testing::Test {
protected:
    fs::path root;
    // Only a path is chosen and nothing is created, so the tests can check that the launcher makes
    // the directory itself.
    void SetUp() override { root = fs::temp_directory_path() / fs::unique_path("bv_launcher_%%%%%%%%"); }
    void TearDown() override { fs::remove_all(root); }
};

}  // namespace

TEST(ProcessLauncher, PrivateDirectoryLifecycle) {
    fs::path d1, d2;
    {
        ProcessLauncher a(""), b("");
        d1 = a.directory;
        d2 = b.directory;
        EXPECT_NE(d1, d2);
        EXPECT_EQ(d1.parent_path(), fs::temp_directory_path());
        EXPECT_TRUE(isNamePattern(d1.filename().string())) << d1;
        EXPECT_FALSE(fs::exists(d1));  // created at first use only

        const std::string name = a.NewFilename(".fasta");
        // A drawn name plus the suffix gives 19 + 6 = 25 characters.
        EXPECT_EQ(name.size(), 25u);
        EXPECT_EQ(name.substr(19), ".fasta");
        EXPECT_EQ(a.WriteFile(name, "x"), (a.directory / name).string());
        EXPECT_TRUE(fs::is_directory(a.directory));
        EXPECT_EQ(fs::status(a.directory).permissions() & 0777, fs::owner_all);

        // Removed by someone else after first use: made again, as at first use.
        fs::remove_all(a.directory);
        // Launch recreates the removed directory before it runs the command.
        EXPECT_EQ(a.Launch("echo again > f; cat f", true), 0);
        EXPECT_EQ(a.output, "again\n");
        EXPECT_EQ(fs::status(a.directory).permissions() & 0777, fs::owner_all);
    }
    EXPECT_FALSE(fs::exists(d1));  // removed with its content
}

TEST(ProcessLauncher, NeverAdoptsAnExistingEntryOfItsName) {
    // Plant a directory under the name the launcher drew.
    ProcessLauncher l("");
    const fs::path planted = l.directory;
    fs::create_directory(planted);
    std::ofstream((planted / "keep").string()) << "mine";
    l.WriteFile("a.txt", "x");
    // At first use, an existing entry under the drawn name is left untouched and another name is
    // used.
    EXPECT_NE(l.directory, planted);
    EXPECT_TRUE(fs::exists(l.directory / "a.txt"));
    EXPECT_FALSE(fs::exists(planted / "a.txt"));
    fs::path unusedName;
    {
        ProcessLauncher other("");
        unusedName = other.directory;
        fs::create_directory(unusedName);
        std::ofstream((unusedName / "keep").string()) << "mine";
    }  // destroyed before first use: the entry of its name is not its own
    EXPECT_TRUE(fs::exists(unusedName / "keep"));
    fs::remove_all(unusedName);
    fs::remove_all(planted);
}

TEST_F(NamedDir, FilesInNamedDirectory) {
    {
        ProcessLauncher l(root.string());
        EXPECT_EQ(l.Directory(), root.string());
        EXPECT_FALSE(fs::exists(root));
        l.WriteFile("sub/f.txt", "first\n");
        // WriteFile creates the missing subdirectory, overwrites the earlier content and returns
        // the full path.
        EXPECT_EQ(l.WriteFile("sub/f.txt", "a\r\nb"), (root / "sub/f.txt").string());
        // ReadFile splits at newlines only, so the carriage return stays, and a final newline adds
        // no empty line.
        EXPECT_EQ(l.ReadFile("sub/f.txt"), (std::vector<std::string>{"a\r", "b"}));
        l.WriteFile("g.txt", "1\n2\n");
        EXPECT_EQ(l.ReadFile("g.txt").size(), 2u);
        // A missing file reads as no lines, and deleting a file that does not exist is not an
        // error.
        EXPECT_TRUE(l.ReadFile("missing.txt").empty());
        l.DeleteFile("g.txt");
        EXPECT_FALSE(fs::exists(root / "g.txt"));
        EXPECT_NO_THROW(l.DeleteFile("g.txt"));

        // A file that cannot be written is an error naming it.
        fs::create_directory(root / "adir");
        const std::string target = (root / "adir").string();
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { l.WriteFile("adir", "x"); }),
                  "Could not write file '" + target + "'.");
    }
    EXPECT_TRUE(fs::exists(root / "sub/f.txt"));  // a named directory stays
}

TEST_F(NamedDir, LaunchStatusOutputAndErrors) {
    ProcessLauncher l(root.string());
    const std::string before = cwd();

    // Only standard output is captured, so the text sent to standard error is absent.
    EXPECT_EQ(l.Launch("printf 'one\\ntwo\\n'; echo err >&2", true), 0);
    EXPECT_EQ(l.output, "one\ntwo\n");
    EXPECT_EQ(l.Launch("true", true), 0);
    EXPECT_EQ(l.output, "");
    // The status is given as wait reports it: exit code 1 becomes 256, and a command the shell
    // cannot find gives 127 * 256 = 32512. When the second argument is true, a nonzero status
    // throws instead.
    EXPECT_EQ(l.Launch("exit 1", false), 256);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { l.Launch("exit 1", true); }),
              "Command 'exit 1' finished with error code 256");
    EXPECT_EQ(l.Launch("no_such_command_bv 2> /dev/null", false), 32512);

    // Relative paths resolve in the launcher's directory; the process's stays.
    l.WriteFile("in.txt", "payload");
    EXPECT_EQ(l.Launch("cat in.txt; pwd", true), 0);
    // pwd reports the canonical form of root, while the test process keeps its own working
    // directory.
    EXPECT_EQ(l.output, "payload" + fs::canonical(root).string() + "\n");
    EXPECT_EQ(cwd(), before);

    // Long lines arrive in pieces and are kept whole; a NUL ends its piece.
    EXPECT_EQ(l.Launch("head -c 5000 /dev/zero | tr '\\0' x", true), 0);
    EXPECT_EQ(l.output, std::string(5000, 'x'));
    EXPECT_EQ(l.Launch("printf 'ab\\0cd\\nef\\n'", true), 0);
    // Text after a NUL up to the end of its line is lost, including that line's newline.
    EXPECT_EQ(l.output, "abef\n");

    l.maxOutput = 10;
    // Exactly maxOutput bytes are accepted, and one more byte throws.
    EXPECT_EQ(l.Launch("printf 0123456789", true), 0);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { l.Launch("printf 0123456789X", true); }),
              "Output read from command 'printf 0123456789X' is longer than allowed buffer.");
    EXPECT_EQ(cwd(), before);
}

TEST(ProcessLauncher, ConcurrentLaunchesRunInTheirOwnDirectories) {
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &ok] {
            // Each thread has its own launcher and so its own directory. All 20 reads returning
            // the thread's own id show that concurrent launches do not see each other's files.
            ProcessLauncher l("");
            l.WriteFile("id.txt", std::to_string(t));
            int good = 0;
            for (int i = 0; i < 20; ++i)
                if (l.Launch("cat id.txt", true) == 0 && l.output == std::to_string(t)) ++good;
            ok[t] = good;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, (std::vector<int>{20, 20, 20, 20}));
}
