/*
 * Exercises TextFile, the tab-separated table reader, and the k-mer model loader built on it. A
 * fixture gives each test a fresh temporary directory, writes every table to its own numbered file
 * and removes the directory afterwards. Its model helper builds k-mer tables of a chosen size with
 * one row's cells replaceable. The tests cover comments, headers, line endings, trailing blanks,
 * column lookup, cell conversion, the leading-number parser and the exact error messages for bad
 * files and cells. A last test checks that two routines for the inverse-Gaussian shape agree.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/kmer_lambda.h"
#include "common/text_file.h"
#include "error_of.h"

using Common::TextFile;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer with a unique suffix. The assertion ends the
        // test if no directory could be made.
        char tmpl[] = "/tmp/bv_textfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Removes the directory and everything written into it. The quotes keep the path a single
    // shell word.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& text) {
        // The counter gives every text its own file within a test, so paths already quoted in
        // expected messages keep pointing at the right contents.
        const std::string path = dir + "/t" + std::to_string(n++) + ".txt";
        // Binary mode writes the bytes exactly as given, so the CR LF and byte-order-mark cases
        // are not altered by newline translation.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A k-mer table of `rows` rows: k-mers in order (for 4^k rows), level i,
    // spreads 2, 2 and 4 unless `row` gets `cells` (tab-separated) instead.
    std::string model(int rows, const std::string& columns = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv",
                      int row = -1, const std::string& cells = "") {
        // k becomes the smallest value with 4^k at least rows: 64 rows give 3 and 4096 give 6. A
        // count that is not a power of four, such as 4095, rounds up, and the listed k-mers simply
        // stop short.
        int k = 1;
        while ((1 << (2 * k)) < rows) ++k;
        std::string text = "#a comment\n" + columns + "\n";
        for (int i = 0; i < rows; ++i) {
            std::string kmer;
            // Writes i in base 4 as k letters, most significant first, so i 27 with k 3 gives CGT.
            for (int b = k - 1; b >= 0; --b) kmer += "ACGT"[(i >> (2 * b)) & 3];
            // level_mean is i itself, so a test can check lm[i] == i. With sd_mean 2 and sd_stdv
            // 4, every row's lambda is 2^3 / 4^2 = 0.5.
            text += kmer + "\t" + (i == row ? cells : std::to_string(i) + "\t2\t2\t4") + "\n";
        }
        return write(text);
    }
    int n = 0;
};

}  // namespace

TEST_F(TextFileTest, ReadsHeaderCommentsAndRows) {
    // The text opens with the UTF-8 byte-order mark and mixes CR LF with LF. The header's trailing
    // tab makes a third column with an empty name.
    TextFile t(write("\xEF\xBB\xBF# comment\r\n#another\na\tb\t\r\n1\t2\t\r\n#x\t\t3\n4\t5\t6"));
    EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b", ""}));
    // Only lines before the header are comments: "#x" in a data row is an ordinary cell.
    EXPECT_EQ(t.columns[0], (std::vector<std::string>{"1", "#x", "4"}));
    EXPECT_EQ(t.columns[2], (std::vector<std::string>{"", "3", "6"}));  // last row kept without a line feed
    EXPECT_EQ(t.GetColumnIndex(""), 2);
    EXPECT_EQ(t.GetColumnIndex("zzz"), -1);

    TextFile dup(write("x\ty\tx\n1\t2\t3\n"));
    // With a repeated header name, lookup gives the later column.
    EXPECT_EQ(dup.GetColumnIndex("x"), 2);

    for (const std::string& text : {std::string(""), std::string("# only\n#comments\n"), std::string("\n\n")}) {
        TextFile e(write(text));
        // An empty file, a file of only comments and a file of only blank lines all give one empty
        // header name and a single column.
        EXPECT_EQ(e.header, std::vector<std::string>{""});
        ASSERT_EQ(e.columns.size(), 1u);
    }
}

TEST_F(TextFileTest, Errors) {
    const std::string missing = dir + "/nope.txt";
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { TextFile t(missing); }),
              "Error: Failed to open file \"" + missing + "\"");

    TextFile t;
    const std::string shortRow = write("#c1\n#c2\na\tb\n1\n");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { t.Open(shortRow); }),
              "Error: Incomplete row in line 2 of file \"" + shortRow + "\": expecting 2 columns but got 1");
    // A blank line followed by a row is a row.
    const std::string blankBetween = write("a\tb\n1\t2\n\n3\t4\n");
    // In a two-column table the blank middle line is an incomplete row rather than a skipped one.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { t.Open(blankBetween); }),
              "Error: Incomplete row in line 3 of file \"" + blankBetween + "\": expecting 2 columns but got 1");
    EXPECT_EQ(t.columns[0], std::vector<std::string>{"1"});  // rows before the bad one stay

    std::vector<int> out;
    // Both -1 and one past the last column are refused, and the message gives the file's column
    // count.
    for (int column : {-1, 2})
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { t.LoadColumn<int>(column, out, 0); }),
                  "Column index " + std::to_string(column) + " is out of range for the 2 columns of file \"" +
                      blankBetween + "\".");
}

TEST_F(TextFileTest, BlanksAtTheEndAreNoRowsAndHideNoColumn) {
    // Blank lines and lines of blanks at the end of the file, and blanks after
    // the last cell of a line, as editors and table writers leave them.
    struct Case {
        const char* text;
        std::vector<std::string> header, lastColumn;
    } cases[] = {
        {"a\tb\n1\t2\n\n", {"a", "b"}, {"2"}},
        {"a\tb\n1\t2\n  \n\t\n \t \n\n", {"a", "b"}, {"2"}},
        {"a\tb  \r\n1\t2 \r\n3\t4  ", {"a", "b"}, {"2", "4"}},
        // One column: a blank line between rows is an empty cell.
        {"prob\n0.5\n\n0.25\n\n\n", {"prob"}, {"0.5", "", "0.25"}},
        {"a\tb\t\n1\t2\t\n\t\t\n", {"a", "b", ""}, {""}},  // a trailing tab still makes a column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Trailing spaces are cut from the last cell, so "2 " reads as "2". A closing line of only
        // tabs counts as blank and is dropped too, so the last case keeps one row. In one column,
        // a blank line between rows stays an empty cell.
        const TextFile t(write(c.text));
        EXPECT_EQ(t.header, c.header);
        EXPECT_EQ(t.columns.back(), c.lastColumn);
    }
}

TEST_F(TextFileTest, BlankLinesEndingAOneColumnTableAreItsLastCellsWhereItNeedsThem) {
    struct Case {
        const char* text;
        size_t needed;
        std::vector<std::string> column;
    } cases[] = {
        {"prob\n0.5\n0.25\n\n", 3, {"0.5", "0.25", ""}},     // a last empty cell
        {"prob\n0.5\n\n  \n\n\n", 3, {"0.5", "", ""}},       // beyond the rows needed: no rows
        {"prob\n0.5\n0.25\n\n\n", 2, {"0.5", "0.25"}},        // the table is whole already
        {"prob\n0.5\n", 3, {"0.5"}},                          // nothing to make up the rows from
        {"a\tb\n1\t2\n\n", 3, {"2"}},                          // two columns: a blank line is no row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextFile t(write(c.text));
        // Puts back the file's trailing blank lines as empty cells of a one-column table, but only
        // up to needed rows and only as many as the file had. A table with more columns is left
        // alone.
        t.AddTrailingBlankRows(c.needed);
        EXPECT_EQ(t.columns.back(), c.column);
    }
}

// A taken cell yields the number at its start after leading blanks; "0x10" stops at the x and
// gives 0. An underflow such as 1e-50 is taken as 0. Empty or blank cells, a lone sign or dot,
// nan, inf and values beyond float range are refused.
TEST(LeadingFiniteNumber, TakesTheNumberAtTheStartOfACell) {
    const struct {
        const char* cell;
        bool taken;
        float value;
    } cases[] = {
        {"121.7771pA", true, 121.7771f}, {" -2.5e1 x", true, -25.0f}, {"1.5.", true, 1.5f}, {".5", true, 0.5f},
        {"3.", true, 3.0f},              {"2e", true, 2.0f},          {"2e+x", true, 2.0f}, {"0x10", true, 0.0f},
        {"1e-50", true, 0.0f},           {"", false, 0},              {"  ", false, 0},     {"abc", false, 0},
        {"-", false, 0},                 {".", false, 0},             {"nan", false, 0},    {"inf", false, 0},
        {"1e39", false, 0},              {"-1e39x", false, 0},
    };
    for (const auto& c : cases) {
        // The value starts at -1, so each taken case must overwrite it. Refused cases do not have
        // their value checked.
        float value = -1.0f;
        EXPECT_EQ(Common::leading_finite_number(c.cell, value), c.taken) << c.cell;
        if (c.taken) {
            EXPECT_EQ(value, c.value) << c.cell;
        }
    }
}

TEST_F(TextFileTest, LoadColumnConversions) {
    TextFile t(write("f\ti\n1.5\t2.5\n\t\nabc\t99999999999\n  \t -7x\n"));
    std::vector<float> f{9, 9, 9, 42, 9};
    EXPECT_EQ(t.LoadColumn<float>(0, f, 7.0f), 1);
    // An empty cell takes the default 7, "abc" gives 0 and a blanks-only cell leaves 42. The
    // vector is cut to the four rows, which drops the fifth 9.
    EXPECT_EQ(f, (std::vector<float>{1.5f, 7.0f, 0.0f, 42.0f}));  // blanks-only cell keeps the old value
    std::vector<int> i;
    EXPECT_EQ(t.LoadColumn<int>(1, i, -1), 1);
    // "2.5" truncates to 2, a value too large for int saturates at its maximum, and " -7x" yields
    // its leading -7.
    EXPECT_EQ(i, (std::vector<int>{2, -1, 2147483647, -7}));
}

TEST_F(TextFileTest, LoadModel) {
    std::vector<float> lm, ls, sm, lambda;
    // The return value is k: 4096 rows give 6. lambda[2] is sd_mean^3 / sd_stdv^2 = 8 / 16.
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
    // Blank lines at the end and blanks after the last cell of the header
    // and the rows, as table writers leave them.
    std::string padded = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv  \r\n";
    for (int i = 0; i < 64; ++i)
        padded += std::string{"ACGT"[i >> 4], "ACGT"[(i >> 2) & 3], "ACGT"[i & 3]} + "\t1\t2\t3\t4 \r\n";
    // Blank lines, lines of spaces, CR LF endings and trailing blanks after the last cell do not
    // count as rows or change the column names. Each row has sd_mean 3 and sd_stdv 4, so lambda is
    // 27 / 16.
    EXPECT_EQ(Common::load_model(write(padded + "\r\n  \n\n"), lm, ls, sm, lambda), 3);
    EXPECT_EQ(lambda[63], 27.0f / 16.0f);

    const std::string noStdv = model(64, "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_spread");
    // A required column missing from the header is named exactly in the message.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Common::load_model(noStdv, lm, ls, sm, lambda); }),
              "Error: Column \"sd_stdv\" not found in model file \"" + noStdv + "\"");
}

TEST_F(TextFileTest, LoadModelReadsAKmerColumnOnlyWhereItHoldsKmers) {
    std::vector<float> lm, ls, sm, lambda;
    // Row i of a 3-mer table gets kmer(i); the rows are states in order.
    const auto table = [&](const std::function<std::string(int)>& kmer) {
        std::string text = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
        for (int i = 0; i < 64; ++i) text += kmer(i) + "\t" + std::to_string(i) + "\t2\t3\t4\n";
        return write(text);
    };
    const auto spelt = [](const char* letters) {
        // Maps i to three letters from the given four-letter alphabet in base 4, first letter most
        // significant, so any letters can spell states in order.
        return [letters](int i) { return std::string{letters[i >> 4], letters[(i >> 2) & 3], letters[i & 3]}; };
    };
    const std::pair<const char*, std::function<std::string(int)>> loaded[] = {
        {"lower case", spelt("acgt")},
        {"U for T", spelt("ACGU")},
        {"u for T", spelt("acgu")},
        {"blanks around", [&](int i) { return " " + spelt("ACGT")(i) + " "; }},
        // Not every cell a 3-mer: some other column, not read.
        {"one cell not a k-mer", [&](int i) { return i == 5 ? std::string("ZZZ") : spelt("TTTT")(i); }},
        {"4-mers", [&](int i) { return spelt("ACGT")(i) + "A"; }},
        {"numbers", [](int i) { return std::to_string(i); }},
        {"empty cells", [](int) { return std::string(); }},
    };
    // Lower case, U for T and surrounding blanks still count as k-mers and pass the order check. A
    // column where any cell is not a 3-mer is ignored, which is why the all-TTT column with one
    // ZZZ loads. Here lm[7] is 7 only because rows are taken as states in order.
    for (const auto& [what, kmer] : loaded) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Common::load_model(table(kmer), lm, ls, sm, lambda), 3);
        EXPECT_EQ(lm[7], 7.0f);
    }
    // k-mers out of place, U read as T.
    const std::string swapped = table([&](int i) { return spelt("ACGU")(i == 3 ? 7 : i == 7 ? 3 : i); });
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Common::load_model(swapped, lm, ls, sm, lambda); }),
              "Error: k-mer \"ACU\" in column \"kmer\", data row 4 (line 5) of model file \"" + swapped +
                  "\" is out of place: that row must hold \"AAT\", the rows listing the k-mers in order from AAA to "
                  "TTT");
}

TEST_F(TextFileTest, LoadModelRefusesTablesThatCannotBeMeant) {
    std::vector<float> lm, ls, sm, lambda;
    const std::string columns = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv";
    // Row 3 (data row 3, line 5 after the comment and the header) gets the cells.
    const std::string row3 = "data row 3 (line 5) of model file \"";
    const std::string infiniteShape = ": a spread must be above 0 (at 0 the event-spread shape is infinite, which "
                                      "spoils the HMM's scaling fit and so every call)";
    struct Case {
        std::string cells, message;
    } cases[] = {
        {"abc\t2\t3\t4", "Error: Invalid value \"abc\" in column \"level_mean\", " + row3},
        {"1\t2\tnan\t4", "Error: Invalid value \"nan\" in column \"sd_mean\", " + row3},
        {"1\t2\t-inf\t4", "Error: Invalid value \"-inf\" in column \"sd_mean\", " + row3},
        {"1\t2\t\t4", "Error: Invalid value \"\" in column \"sd_mean\", " + row3},
        {"1e39\t2\t3\t4", "Error: Invalid value \"1e39\" in column \"level_mean\", " + row3},
        // spreads of 0 or below
        {"1\t0\t3\t4", "Error: Invalid value \"0\" in column \"level_stdv\", " + row3 + "@: a spread must be above 0"},
        {"1\t2\t-1\t4", "Error: Invalid value \"-1\" in column \"sd_mean\", " + row3 + "@: a spread must be above 0"},
        {"1\t2\t3\t0", "Error: Invalid value \"0\" in column \"sd_stdv\", " + row3 + "@" + infiniteShape},
        {"1\t2\t3\t1e-50", "Error: Invalid value \"1e-50\" in column \"sd_stdv\", " + row3 + "@" + infiniteShape},
        // positive spreads whose inverse-Gaussian shape overflows
        {"1\t2\t1e20\t1", "Error: Values in columns \"sd_mean\" and \"sd_stdv\", " + row3 +
                               "@, give an event-spread shape sd_mean^3 / sd_stdv^2 outside single precision"},
    };
    // A cell of 1e-50 is read as 0, so it reaches the spread check rather than the invalid-value
    // check. An sd_mean of 1e20 cubed is 1e60, beyond float's largest value of about 3.4e38.
    for (const Case& c : cases) {
        const std::string path = model(64, columns, 2, c.cells);
        std::string message = c.message;
        // '@' marks where the path and its closing quote go when the message continues after them.
        // Without '@' they end the message.
        const size_t at = message.find('@');
        message = at == std::string::npos ? message + path + "\"" : message.substr(0, at) + path + "\"" +
                                                                    message.substr(at + 1);
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Common::load_model(path, lm, ls, sm, lambda); }), message)
            << c.cells;
    }
}

TEST_F(TextFileTest, LoadModelTakesTheNumberAtTheStartOfACell) {
    std::vector<float> lm, ls, sm, lambda;
    const std::string columns = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv";
    // Each number is read from the start of its cell, so units and trailing dots are ignored. "4."
    // gives an sd_stdv of 4, hence lambda = 1.5^3 / 16.
    EXPECT_EQ(Common::load_model(model(64, columns, 2, "121.7771pA\t2 pA\t1.5x\t4."), lm, ls, sm, lambda), 3);
    EXPECT_EQ(lm[2], 121.7771f);
    EXPECT_EQ(ls[2], 2.0f);
    EXPECT_EQ(sm[2], 1.5f);
    EXPECT_EQ(lambda[2], 1.5f * 1.5f * 1.5f / 16.0f);
}

TEST_F(TextFileTest, LoadModelRefusesKmersOutOfPlaceAndOtherLengths) {
    std::vector<float> lm, ls, sm, lambda;
    std::string text = "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n";
    for (int i = 0; i < 64; ++i) {
        const int state = i == 1 ? 4 : i == 4 ? 1 : i;  // AAC and ACA exchanged
        text += std::string{"ACGT"[state >> 4], "ACGT"[(state >> 2) & 3], "ACGT"[state & 3]} + "\t1\t2\t3\t4\n";
    }
    const std::string swapped = write(text);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Common::load_model(swapped, lm, ls, sm, lambda); }),
              "Error: k-mer \"ACA\" in column \"kmer\", data row 2 (line 3) of model file \"" + swapped +
                  "\" is out of place: that row must hold \"AAC\", the rows listing the k-mers in order from AAA to "
                  "TTT");
    // Only row counts of 4^k for k from 3 to 7 are accepted. 4095 and 4097 miss by one, 16 is the
    // 2-mer count, and 0 is an empty table.
    for (int rows : {4095, 4097, 16, 0}) {
        const std::string path = model(rows);
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Common::load_model(path, lm, ls, sm, lambda); }),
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
    // Both routines fill their second array from the means, and a and b start equal, so any
    // difference comes from the routines. The check is exact, not within a tolerance, over an odd
    // count of 1003 elements.
    Common::detail::inverse_gaussian_shape_baseline(mean.data(), a.data(), a.size());
    Common::inverse_gaussian_shape(mean.data(), b.data(), b.size());
    EXPECT_EQ(a, b);
}
