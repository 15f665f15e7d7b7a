#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "binding/brennvik_py.h"
#include "error_of.h"

namespace {

std::string write_table(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

}  // namespace

TEST(ModelLoading, MismatchMatrixScoresAreLogProbabilitiesTimesHundred) {
    // 0, an empty cell, a negative value and nan give the lowest score, the
    // mark of a pair that cannot occur; blanks after the header's last name
    // and blank lines at the end of the file are no part of the table.
    std::string text = "#comment\nprob  \n1\n0.5\n0.25\n0.01\n0\n\n 0.5 \n-0.1\nnan\n-inf\n-0\n";
    for (int i = 11; i < 64 * 64; ++i) text += "1\n";
    const std::vector<int> scores = BrennvikPy::LoadMismatchMatrix(write_table("scores.txt", text + "\n  \n"));
    ASSERT_EQ(scores.size(), 4096u);
    const std::vector<int> head(scores.begin(), scores.begin() + 11);
    EXPECT_EQ(head, (std::vector<int>{0, -69, -138, -460, INT_MIN, INT_MIN, -69, INT_MIN, INT_MIN, INT_MIN, INT_MIN}));
}

TEST(ModelLoading, MismatchMatrixErrorsNameTheFile) {
    const std::string shortTable = write_table("short.txt", "prob\n1\n");
    EXPECT_EQ(ErrorOf([&] { BrennvikPy::LoadMismatchMatrix(shortTable); }),
              "Column prob in score matrix file '" + shortTable + "' has 1 rows; 4096 are needed.");
    const std::string noColumn = write_table("nocol.txt", "p\n1\n");
    EXPECT_EQ(ErrorOf([&] { BrennvikPy::LoadMismatchMatrix(noColumn); }),
              "Column prob not found in score matrix file '" + noColumn + "'.");
    // A cell that is not a number, or not a probability; an empty cell counts as 0.
    const std::pair<std::string, std::string> cells[] = {
        {"abc", "not a number"}, {"0.5x", "not a number"}, {"1e", "not a number"},
        {"1.5", "above 1, so not a probability"}, {"1e30", "above 1, so not a probability"},
        {"inf", "above 1, so not a probability"},
    };
    for (const auto& [cell, what] : cells) {
        std::string text = "# comment\nprob\tother\n\tx\n0.5\tx\n" + cell + "\tx\n";
        for (int i = 3; i < 64 * 64; ++i) text += "1\tx\n";
        const std::string bad = write_table("bad_cell.txt", text);
        EXPECT_EQ(ErrorOf([&] { BrennvikPy::LoadMismatchMatrix(bad); }),
                  "Value '" + cell + "' in column prob, data row 3, of score matrix file '" + bad + "' is " + what +
                      ".");
    }
    // Rows beyond the 64 x 64 the view reads are refused as well.
    std::string text = "prob\n";
    for (int i = 0; i < 64 * 64 + 1; ++i) text += "0.5\n";
    const std::string longTable = write_table("long.txt", text);
    EXPECT_EQ(ErrorOf([&] { BrennvikPy::LoadMismatchMatrix(longTable); }),
              "Column prob in score matrix file '" + longTable + "' has 4097 rows; 4096 are needed.");
}

TEST(ModelLoading, FourByFourMatrixTakesColumnsByName) {
    // Columns listed T, G, C, A: entry (i, j) is row j of the column of base i.
    // Whole numbers as table writers write floats are those integers; blanks
    // after the header's last name hide no column.
    const std::string path = write_table("4x4.txt",
                                         "T\tG\tC\tA \n30\t20\t10\t0\n31\t21.0\t11\t+1\n32\t2.2e+01\t\t2\n"
                                         " 33 \t23\t13.000000e+00\t3.\n\n");
    const auto m = BrennvikPy::Load4x4MismatchMatrix(path);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(m(0, j), j);
        EXPECT_EQ(m(1, j), j == 2 ? 0 : 10 + j);
        EXPECT_EQ(m(2, j), 20 + j);
        EXPECT_EQ(m(3, j), 30 + j);
    }
}

TEST(ModelLoading, FourByFourMatrixErrors) {
    const std::string fiveRows = write_table("5rows.txt", "A\tC\tG\tT\n1\t1\t1\t1\n1\t1\t1\t1\n1\t1\t1\t1\n1\t1\t1\t1\n1\t1\t1\t1\n");
    EXPECT_EQ(ErrorOf([&] { BrennvikPy::Load4x4MismatchMatrix(fiveRows); }),
              "Column A in score matrix has wrong size. Score matrix file '" + fiveRows +
                  "' has 5 data rows; 4 are needed.");
    const std::string noT = write_table("noT.txt", "A\tC\tG\n1\t1\t1\n1\t1\t1\n1\t1\t1\n1\t1\t1\n");
    EXPECT_EQ(ErrorOf([&] { BrennvikPy::Load4x4MismatchMatrix(noT); }),
              "Column T not found in score matrix file '" + noT + "'.");
    // A cell that is not a whole number (a stream read took 5.5 as 5).
    for (const std::string cell : {"5.5", "5.000001", "1e-1", "0x5", "5x", " ", "-", "nan", "inf", "2147483648",
                                   "-2.5e9"}) {
        const std::string bad = write_table("bad4x4.txt", "A\tC\tG\tT\n5\t-4\t-4\t-4\n-4\t5\t-4\t-4\n-4\t-4\t" +
                                                              cell + "\t-4\n-4\t-4\t-4\t5\n");
        EXPECT_EQ(ErrorOf([&] { BrennvikPy::Load4x4MismatchMatrix(bad); }),
                  "Value '" + cell + "' in column G, data row 3, of score matrix file '" + bad +
                      "' is not an integer.");
    }
}
