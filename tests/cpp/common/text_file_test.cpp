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
    std::string model(int rows, const std::string& columns = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv") {
        std::string text = columns + "\n";
        for (int i = 0; i < rows; ++i) text += "AAA\t" + std::to_string(i) + "\t2\t" + (i == 0 ? "0" : "2") + "\t" +
                                               (i <= 1 ? "0" : "4") + "\n";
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
    EXPECT_TRUE(std::isinf(lambda[1]));  // sd_stdv 0
    EXPECT_TRUE(std::isnan(lambda[0]));  // sd_mean 0 too: 0/0

    EXPECT_EQ(Common::load_model(model(64), lm, ls, sm, lambda), 3);
    EXPECT_EQ(errorOf([&] { Common::load_model(model(4095), lm, ls, sm, lambda); }), "Invalid model length.");
    EXPECT_EQ(lm.size(), 4095u);

    const std::string noStdv = model(64, "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_spread");
    EXPECT_EQ(errorOf([&] { Common::load_model(noStdv, lm, ls, sm, lambda); }),
              "Error: Column \"sd_stdv\" not found in model file \"" + noStdv + "\"");
}

TEST_F(TextFileTest, LoadModelRefusesCellsThatAreNotFiniteNumbers) {
    std::vector<float> lm, ls, sm, lambda;
    for (const std::string bad : {"abc", "nan", "-inf", "", "1.5x"}) {
        std::string text = "#comment\nkmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
        for (int i = 0; i < 64; ++i) text += "AAA\t1\t2\t" + (i == 2 ? bad : std::string("3")) + "\t4\n";
        const std::string path = write(text);
        EXPECT_EQ(errorOf([&] { Common::load_model(path, lm, ls, sm, lambda); }),
                  "Error: Invalid value \"" + bad + "\" in column \"sd_mean\", data row 3 (line 4) of model file \"" +
                      path + "\"");
    }
    // Blanks around a number are fine.
    std::string text = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
    for (int i = 0; i < 64; ++i) text += "AAA\t 1.5 \t2\t3\t4\n";
    EXPECT_EQ(Common::load_model(write(text), lm, ls, sm, lambda), 3);
    EXPECT_EQ(lm[0], 1.5f);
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
