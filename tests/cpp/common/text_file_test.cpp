#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/kmer_lambda.h"
#include "common/text_file.h"

using Common::TextFile;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/bv_textfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& text) {
        const std::string path = dir + "/t" + std::to_string(n++) + ".txt";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A k-mer table of `rows` rows: k-mers in order (for 4^k rows), level i,
    // spreads 2, 2 and 4 unless `row` gets `cells` (tab-separated) instead.
    std::string model(int rows, const std::string& columns = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv",
                      int row = -1, const std::string& cells = "") {
        int k = 1;
        while ((1 << (2 * k)) < rows) ++k;
        std::string text = "#a comment\n" + columns + "\n";
        for (int i = 0; i < rows; ++i) {
            std::string kmer;
            for (int b = k - 1; b >= 0; --b) kmer += "ACGT"[(i >> (2 * b)) & 3];
            text += kmer + "\t" + (i == row ? cells : std::to_string(i) + "\t2\t2\t4") + "\n";
        }
        return write(text);
    }
    template <typename F>
    static std::string errorOf(F f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    int n = 0;
};

}  // namespace

TEST_F(TextFileTest, ReadsHeaderCommentsAndRows) {
    TextFile t(write("\xEF\xBB\xBF# comment\r\n#another\na\tb\t\r\n1\t2\t\r\n#x\t\t3\n4\t5\t6"));
    EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(t.columns[0], (std::vector<std::string>{"1", "#x", "4"}));
    EXPECT_EQ(t.columns[2], (std::vector<std::string>{"", "3", "6"}));  // last row kept without a line feed
    EXPECT_EQ(t.GetColumnIndex(""), 2);
    EXPECT_EQ(t.GetColumnIndex("zzz"), -1);

    TextFile dup(write("x\ty\tx\n1\t2\t3\n"));
    EXPECT_EQ(dup.GetColumnIndex("x"), 2);

    for (const std::string& text : {std::string(""), std::string("# only\n#comments\n"), std::string("\n\n")}) {
        TextFile e(write(text));
        EXPECT_EQ(e.header, std::vector<std::string>{""});
        ASSERT_EQ(e.columns.size(), 1u);
    }
}

TEST_F(TextFileTest, Errors) {
    const std::string missing = dir + "/nope.txt";
    EXPECT_EQ(errorOf([&] { TextFile t(missing); }), "Error: Failed to open file \"" + missing + "\"");

    TextFile t;
    EXPECT_EQ(errorOf([&] { t.Open(write("#c1\n#c2\na\tb\n1\n")); }),
              "Error: Incomplete row in line 2: expecting 2 columns but got 1");
    EXPECT_EQ(errorOf([&] { t.Open(write("a\tb\n1\t2\n\n3\t4\n")); }),
              "Error: Incomplete row in line 3: expecting 2 columns but got 1");
    EXPECT_EQ(t.columns[0], std::vector<std::string>{"1"});  // rows before the bad one stay

    std::vector<int> out;
    EXPECT_EQ(errorOf([&] { t.LoadColumn<int>(-1, out, 0); }),
              "Column index -1 is out of range for a table of 2 columns.");
    EXPECT_EQ(errorOf([&] { t.LoadColumn<int>(2, out, 0); }),
              "Column index 2 is out of range for a table of 2 columns.");
}

TEST_F(TextFileTest, LoadColumnConversions) {
    TextFile t(write("f\ti\n1.5\t2.5\n\t\nabc\t99999999999\n  \t -7x\n"));
    std::vector<float> f{9, 9, 9, 42, 9};
    EXPECT_EQ(t.LoadColumn<float>(0, f, 7.0f), 1);
    EXPECT_EQ(f, (std::vector<float>{1.5f, 7.0f, 0.0f, 42.0f}));  // blanks-only cell keeps the old value
    std::vector<int> i;
    EXPECT_EQ(t.LoadColumn<int>(1, i, -1), 1);
    EXPECT_EQ(i, (std::vector<int>{2, -1, 2147483647, -7}));
}

TEST_F(TextFileTest, LoadModel) {
    std::vector<float> lm, ls, sm, lambda;
    EXPECT_EQ(Common::load_model(model(4096), lm, ls, sm, lambda), 6);
    ASSERT_EQ(lambda.size(), 4096u);
    EXPECT_EQ(lm[5], 5.0f);
    EXPECT_EQ(lambda[2], 8.0f / 16.0f);

    EXPECT_EQ(Common::load_model(model(64), lm, ls, sm, lambda), 3);
    // Without a "kmer" column the rows are the states in order; blanks around a number are fine.
    EXPECT_EQ(Common::load_model(model(64, "x\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv", 3, " 1.5 \t2\t3\t4"), lm,
                                 ls, sm, lambda),
              3);
    EXPECT_EQ(lm[3], 1.5f);
    // k-mers in lower case name the same states.
    std::string lower = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
    for (int i = 0; i < 64; ++i)
        lower += std::string{"acgt"[i >> 4], "acgt"[(i >> 2) & 3], "acgt"[i & 3]} + "\t1\t2\t3\t4\n";
    EXPECT_EQ(Common::load_model(write(lower), lm, ls, sm, lambda), 3);

    const std::string noStdv = model(64, "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_spread");
    EXPECT_EQ(errorOf([&] { Common::load_model(noStdv, lm, ls, sm, lambda); }),
              "Error: Column \"sd_stdv\" not found in model file \"" + noStdv + "\"");
}

TEST_F(TextFileTest, LoadModelRefusesTablesThatCannotBeMeant) {
    std::vector<float> lm, ls, sm, lambda;
    const std::string columns = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv";
    // Row 3 (data row 3, line 5 after the comment and the header) gets the cells.
    const std::string row3 = "data row 3 (line 5) of model file \"";
    struct Case {
        std::string cells, message;
    } cases[] = {
        {"abc\t2\t3\t4", "Error: Invalid value \"abc\" in column \"level_mean\", " + row3},
        {"1\t2\tnan\t4", "Error: Invalid value \"nan\" in column \"sd_mean\", " + row3},
        {"1\t2\t-inf\t4", "Error: Invalid value \"-inf\" in column \"sd_mean\", " + row3},
        {"1\t2\t\t4", "Error: Invalid value \"\" in column \"sd_mean\", " + row3},
        {"1\t2\t1.5x\t4", "Error: Invalid value \"1.5x\" in column \"sd_mean\", " + row3},
        {"1e39\t2\t3\t4", "Error: Invalid value \"1e39\" in column \"level_mean\", " + row3},
        // spreads of 0 or below
        {"1\t0\t3\t4", "Error: Invalid value \"0\" in column \"level_stdv\", " + row3 + "@: a spread must be above 0"},
        {"1\t2\t-1\t4", "Error: Invalid value \"-1\" in column \"sd_mean\", " + row3 + "@: a spread must be above 0"},
        {"1\t2\t3\t0", "Error: Invalid value \"0\" in column \"sd_stdv\", " + row3 + "@: a spread must be above 0"},
        {"1\t2\t3\t1e-50", "Error: Invalid value \"1e-50\" in column \"sd_stdv\", " + row3 +
                                "@: a spread must be above 0"},
        // positive spreads whose inverse-Gaussian shape overflows
        {"1\t2\t1e20\t1", "Error: Values in columns \"sd_mean\" and \"sd_stdv\", " + row3 +
                               "@, give an event-spread shape sd_mean^3 / sd_stdv^2 outside single precision"},
    };
    for (const Case& c : cases) {
        const std::string path = model(64, columns, 2, c.cells);
        std::string message = c.message;
        const size_t at = message.find('@');
        message = at == std::string::npos ? message + path + "\"" : message.substr(0, at) + path + "\"" +
                                                                    message.substr(at + 1);
        EXPECT_EQ(errorOf([&] { Common::load_model(path, lm, ls, sm, lambda); }), message) << c.cells;
    }
}

TEST_F(TextFileTest, LoadModelRefusesKmersOutOfPlaceAndOtherLengths) {
    std::vector<float> lm, ls, sm, lambda;
    std::string text = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
    for (int i = 0; i < 64; ++i) {
        const int state = i == 1 ? 4 : i == 4 ? 1 : i;  // AAC and ACA exchanged
        text += std::string{"ACGT"[state >> 4], "ACGT"[(state >> 2) & 3], "ACGT"[state & 3]} + "\t1\t2\t3\t4\n";
    }
    const std::string swapped = write(text);
    EXPECT_EQ(errorOf([&] { Common::load_model(swapped, lm, ls, sm, lambda); }),
              "Error: k-mer \"ACA\" in column \"kmer\", data row 2 (line 3) of model file \"" + swapped +
                  "\" is out of place: that row must hold \"AAC\", the rows listing the k-mers in order from AAA to "
                  "TTT");
    const std::string renamed = write([&] {
        std::string t = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
        for (int i = 0; i < 1024; ++i) t += std::string(i == 0 ? "ZZZZZ" : "AAAAA") + "\t1\t2\t3\t4\n";
        return t;
    }());
    EXPECT_EQ(errorOf([&] { Common::load_model(renamed, lm, ls, sm, lambda); }),
              "Error: k-mer \"ZZZZZ\" in column \"kmer\", data row 1 (line 2) of model file \"" + renamed +
                  "\" is out of place: that row must hold \"AAAAA\", the rows listing the k-mers in order from "
                  "AAAAA to TTTTT");
    for (int rows : {4095, 4097, 16, 0}) {
        const std::string path = model(rows);
        EXPECT_EQ(errorOf([&] { Common::load_model(path, lm, ls, sm, lambda); }),
                  "Error: Model file \"" + path + "\" has " + std::to_string(rows) +
                      " data rows; a k-mer model has one per k-mer: 64, 256, 1024, 4096 or 16384 rows (k-mer length 3 "
                      "to 7).");
    }
}

TEST(KmerLambda, VariantsAgree) {
    std::vector<float> mean(1003), a(1003), b(1003);
    for (size_t i = 0; i < mean.size(); ++i) {
        mean[i] = 0.3f + 0.011f * float(i);
        a[i] = b[i] = 0.07f + 0.003f * float(i % 17);
    }
    Common::detail::inverse_gaussian_shape_baseline(mean.data(), a.data(), a.size());
    Common::inverse_gaussian_shape(mean.data(), b.data(), b.size());
    EXPECT_EQ(a, b);
}
