/*
 * Tests Common::Config. Each test writes INI-style files into a fresh temporary directory, lists
 * them in configFiles, declares options with declare, calls Init with an argument vector, and then
 * reads values through Get and Exists. The tests cover sections and comments, precedence (later
 * files over earlier ones, the command line over files), and warnings for unknown keys. They also
 * show that help, missing options and unreadable files throw runtime_error rather than ending the
 * process. Values are checked by type, and float settings listed in thresholdOptions or
 * maximumOptions accept some infinities.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/config.h"
#include "error_of.h"

namespace po = boost::program_options;
using Common::Config;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X characters in place and returns null on failure, which stops the
        // test before dir is used.
        char tmpl[] = "/tmp/bv_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // The path is quoted for the shell; everything written in the test is removed with the
    // directory.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Options must be declared before Init; window1 is the only required one.
    static void declare(Config& c) {
        c.requiredOptions.add_options()("event_detector.window1", po::value<int>(), "first window");
        c.optionalOptions.add_options()("event_detector.threshold", po::value<float>(), "threshold")(
            "pipeline.log_intermodule_messages", po::value<bool>(), "log")("fastq.name", po::value<std::string>(),
                                                                           "name");
    }
};

}  // namespace

TEST_F(ConfigTest, ReadsSectionsCommentsAndTypes) {
    Config c;
    // The trailing comment is stripped, the empty bool value is read as true, and quotation marks
    // stay part of the string.
    c.configFiles.push_back(write("a.cfg",
                                  "# leading comment\n[event_detector]\n  window1 = 5   # trailing\n"
                                  "threshold=2.5\n\n[pipeline]\nlog_intermodule_messages =\n"
                                  "[fastq]\nname = \"quoted\" text\n"));
    declare(c);
    c.Init(0, nullptr);
    EXPECT_EQ(c.Get("event_detector.window1").as<int>(), 5);
    EXPECT_FLOAT_EQ(c.Get("event_detector.threshold").as<float>(), 2.5f);
    EXPECT_TRUE(c.Get("pipeline.log_intermodule_messages").as<bool>());  // empty bool means true
    EXPECT_EQ(c.Get("fastq.name").as<std::string>(), "\"quoted\" text");
    EXPECT_TRUE(c.warnings.empty());
    // Only declared names exist; "config" is not one of them here.
    EXPECT_FALSE(c.Exists("config"));
    // Get returns the stored value with its declared type, and reading an int as a float throws.
    EXPECT_THROW(c.Get("event_detector.window1").as<float>(), boost::bad_any_cast);
}

TEST_F(ConfigTest, LastRegisteredFileWinsAndUnknownKeysWarn) {
    Config c;
    const std::string first = write("first.cfg", "[event_detector]\nwindow1 = 3\nthreshold = 1\n");
    const std::string second = write("second.cfg", "[event_detector]\nwindow1 = 9\n[bar]\nfoo = 1\n");
    // The empty name is skipped. The later file overrides window1 with 9, while threshold from the
    // first file stays.
    c.configFiles = {first, "", second};
    declare(c);
    c.Init(0, nullptr);
    EXPECT_EQ(c.Get("event_detector.window1").as<int>(), 9);
    EXPECT_FLOAT_EQ(c.Get("event_detector.threshold").as<float>(), 1.0f);
    ASSERT_EQ(c.warnings.size(), 1u);
    // One warning per file, giving the file, the key and its value on separate lines.
    EXPECT_EQ(c.warnings[0],
              "The following unknown options were specified in config file '" + second + "'.\nbar.foo\n1");
    EXPECT_FALSE(c.Exists("fastq.name"));
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { c.Get("fastq.name"); }),
              "Parameter 'fastq.name' not found in options.");
}

TEST_F(ConfigTest, CommandLineBeatsFiles) {
    Config c;
    c.configFiles = {write("a.cfg", "[event_detector]\nwindow1 = 3\n")};
    declare(c);
    const char* argv[] = {"prog", "--event_detector.window1", "42"};
    // Values from the command line take precedence over those from files.
    c.Init(3, argv);
    EXPECT_EQ(c.Get("event_detector.window1").as<int>(), 42);
}

TEST_F(ConfigTest, Errors) {
    {
        Config c;
        const std::string missing = dir + "/none.cfg";
        c.configFiles = {missing};
        declare(c);
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { c.Init(0, nullptr); }),
                  "Could not open config file '" + missing + "'.");
    }
    {
        Config c;
        c.configFiles = {write("twice.cfg", "[event_detector]\nwindow1 = 1\nwindow1 = 2\n")};
        declare(c);
        // A key given twice in one file throws boost's multiple_occurrences rather than keeping
        // one value.
        EXPECT_THROW(c.Init(0, nullptr), po::multiple_occurrences);
    }
}

TEST_F(ConfigTest, HelpMissingOptionsAndDirectoriesRaiseInsteadOfEndingTheProcess) {
    auto initError = [&](const std::vector<std::string>& files) {
        Config c;
        c.configFiles = files;
        declare(c);
        return ErrorOf<std::runtime_error>([&] { c.Init(0, nullptr); });
    };
    const std::string help = initError({write("help.cfg", "help = whatever\n")});
    // A help key in a file makes Init throw an error whose text starts with the usage.
    EXPECT_EQ(help.rfind("Usage:\n", 0), 0u) << help;
    EXPECT_NE(help.find("Required Parameters"), std::string::npos);
    // The missing option is named first, the usage text follows.
    const std::string missing = initError({write("empty.cfg", "[event_detector]\n")});
    EXPECT_EQ(missing.rfind("Missing required option 'event_detector.window1'.\n", 0), 0u) << missing;
    EXPECT_NE(missing.find("--event_detector.window1"), std::string::npos);
    // An empty file name causes no open error; only the required option is reported missing.
    EXPECT_EQ(initError({""}).rfind("Missing required option 'event_detector.window1'.", 0), 0u);
    // A directory gets the same message as a file that does not exist.
    EXPECT_EQ(initError({dir}), "Could not open config file '" + dir + "'.");
}

TEST_F(ConfigTest, NumbersThatAreNotFiniteAreRefusedByKey) {
    for (const std::string value : {"nan", "inf", "-inf"}) {
        Config c;
        c.configFiles = {write("a.cfg", "[event_detector]\nwindow1 = 3\nthreshold = " + value + "\n")};
        declare(c);
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { c.Init(0, nullptr); }),
                  "Invalid setting event_detector.threshold = " + value + ": must be a finite number.");
    }
    Config c;
    c.configFiles = {write("b.cfg", "[event_detector]\nwindow1 = 3\nthreshold = -3e38\n")};
    declare(c);
    c.Init(0, nullptr);
    // -3e38 is within float range and finite, so it is accepted.
    EXPECT_FLOAT_EQ(c.Get("event_detector.threshold").as<float>(), -3e38f);
}

TEST_F(ConfigTest, AValueThatDoesNotConvertNamesTheKeyAndWhatItTakes) {
    const struct {
        std::string line, message;
    } cases[] = {
        {"[event_detector]\nwindow1 = five", "event_detector.window1 = five: must be a whole number from "
                                             "-2147483648 to 2147483647."},
        {"[event_detector]\nwindow1 = 3.5", "event_detector.window1 = 3.5: must be a whole number from "
                                            "-2147483648 to 2147483647."},
        {"[event_detector]\nwindow1 = 3\nthreshold = 1,4", "event_detector.threshold = 1,4: must be a number."},
        {"[event_detector]\nwindow1 = 3\n[pipeline]\nlog_intermodule_messages = maybe",
         "pipeline.log_intermodule_messages = maybe: must be true or false (or yes/no, on/off, 1/0)."},
    };
    for (const auto& c : cases) {
        Config config;
        config.configFiles = {write("bad.cfg", c.line + "\n")};
        declare(config);
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { config.Init(0, nullptr); }), "Invalid setting " + c.message)
            << c.line;
    }
}

TEST_F(ConfigTest, ThresholdsTakeInfinitiesAndMaximaInfButNoneNan) {
    enum Kind { Plain, Threshold, Maximum };
    const struct {
        Kind kind;
        std::string value;
        float read;           // when taken
        std::string refusal;  // after "Invalid setting event_detector.threshold = <value>: "
    } cases[] = {
        {Threshold, "inf", HUGE_VALF, ""},
        {Threshold, "-inf", -HUGE_VALF, ""},
        {Threshold, "nan", 0, "must be a number."},
        {Maximum, "inf", HUGE_VALF, ""},
        {Maximum, "2.5", 2.5f, ""},
        {Maximum, "-inf", 0, "must be a finite number, or inf for no limit."},
        {Maximum, "nan", 0, "must be a finite number, or inf for no limit."},
        {Plain, "inf", 0, "must be a finite number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Config config;
        config.configFiles = {write("a.cfg", "[event_detector]\nwindow1 = 3\nthreshold = " + c.value + "\n")};
        declare(config);
        // The sets must be filled before Init, since Init checks the values.
        if (c.kind == Threshold) config.thresholdOptions.insert("event_detector.threshold");
        if (c.kind == Maximum) config.maximumOptions.insert("event_detector.threshold");
        const std::string error = ErrorOf<std::runtime_error>([&] { config.Init(0, nullptr); });
        if (c.refusal.empty()) {
            // An empty message means Init returned without throwing.
            ASSERT_EQ(error, "");
            EXPECT_EQ(config.Get("event_detector.threshold").as<float>(), c.read);
        } else {
            EXPECT_EQ(error, "Invalid setting event_detector.threshold = " + c.value + ": " + c.refusal);
        }
    }
}
