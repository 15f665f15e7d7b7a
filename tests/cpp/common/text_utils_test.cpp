/*
 * Tests the text helpers in Common: shortening type names, trimming, truncating without splitting
 * UTF-8 characters, printing floats by fixed rules whatever the locale, printf-style formatting of
 * any length, and stripping a leading byte-order mark and a trailing CR. Time and memory readings
 * are checked only for shape and sign, since their values vary from run to run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/text_utils.h"

using namespace Common;

TEST(TextUtils, DemangleGivesShortNames) {
    EXPECT_EQ(demangle(typeid(std::vector<float>).name()), "vector<float>");
    EXPECT_EQ(demangle(typeid(std::string).name()), "string");
    EXPECT_EQ(demangle(typeid(std::shared_ptr<std::vector<std::string>>).name()), "shared_ptr<vector<string>>");
    // The allocator argument is dropped for vector<float> and vector<string> but kept for
    // vector<signed char> and vector<double>, as the cases below also show.
    EXPECT_EQ(demangle(typeid(std::shared_ptr<std::vector<signed char>>).name()),
              "shared_ptr<vector<signed char,allocator<signed char>>>");
    EXPECT_EQ(demangle(typeid(unsigned long).name()), "unsigned long");
    // Not a mangled name: only the rewriting rules apply.
    EXPECT_EQ(demangle("std::Subclass unsignedint"), "Subunsigned int");

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"std::vector<float, std::allocator<float> >", "vector<float>"},
        {"std::shared_ptr<std::vector<std::basic_string<char, std::char_traits<char>, std::allocator<char> >, "
         "std::allocator<std::basic_string<char, std::char_traits<char>, std::allocator<char> > > > >",
         "shared_ptr<vector<string>>"},
        {"std::shared_ptr<std::vector<double, std::allocator<double> > >",
         "shared_ptr<vector<double,allocator<double>>>"},
        {"std::string", "string"},
        {"Framework::StrandSection", "Framework::StrandSection"},
        {"struct Foo", "Foo"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortenClassname(c.in), c.out) << c.in;
}

TEST(TextUtils, TrimAndTruncate) {
    // Whitespace inside the string is removed too, not just at its ends. The single byte \xA0 is
    // not treated as whitespace.
    EXPECT_EQ(trim(" a\tb c\r\n"), "abc");
    EXPECT_EQ(trim(" \t\n\v\f\r"), "");
    EXPECT_EQ(trim("x\xA0y"), "x\xA0y");
    const std::string sixty(60, 'x'), fifty(50, 'y');
    // The result, dots included, fits in n bytes: 47 + 3 = 50. A string of exactly n bytes is left
    // whole.
    EXPECT_EQ(trunc_long_str(sixty, 50), std::string(47, 'x') + "...");
    EXPECT_EQ(trunc_long_str(fifty, 50), fifty);
}

// A cut inside a multi-byte character leaves the character out whole.
TEST(TextUtils, TruncateKeepsUtf8Characters) {
    std::string twoByte;
    for (int i = 0; i < 60; ++i) twoByte += "\xC3\xA9";  // é
    const std::string fourByte = "ab" + std::string(12, 'x') + "\xF0\x9F\x98\x80" + std::string(40, 'y');
    struct Case {
        std::string in;
        int n;
        std::string out;
    } cases[] = {
        {twoByte, 50, twoByte.substr(0, 46) + "..."},                 // byte 47 would split an é
        {"x" + twoByte, 50, "x" + twoByte.substr(0, 46) + "..."},     // byte 47 ends an é
        {fourByte, 18, "ab" + std::string(12, 'x') + "..."},          // inside the 4-byte character
        {fourByte, 20, "ab" + std::string(12, 'x') + "..."},          // at its last byte: three back
        {fourByte, 21, fourByte.substr(0, 18) + "..."},               // just after it
        // Text that is not UTF-8 is cut where it stands: the cut moves back
        // over at most three continuation bytes, and only to a lead byte.
        {std::string(3, '\x80') + twoByte, 5, "\x80\x80..."},
        {std::string(60, '\xB0'), 50, std::string(47, '\xB0') + "..."},
        {"ab\xF0" + std::string(20, '\x80'), 10, "ab\xF0" + std::string(4, '\x80') + "..."},
        {"abc" + std::string(20, '\x80'), 8, "abc\x80\x80..."},
    };
    for (const Case& c : cases) EXPECT_EQ(trunc_long_str(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(TextUtils, EncodeFloat) {
    struct Case {
        float value;
        int precision;
        const char* text;
    } cases[] = {
        {1.5f, 2, "1.5"},    {2.0f, 3, "2.0"},     {2.0f, 8, "2.0"},   {0.1f, 8, "0.1"},
        {100.0f, 2, "100.0"}, {-0.004f, 2, "0.0"}, {-0.001f, 2, "0.0"}, {-1.0f, 2, "-1.0"},
        {3.0f, 0, "3."},      {7.125f, 2, "7.12"}, {7.375f, 2, "7.38"}, {0.25f, 1, "0.2"},
        {std::numeric_limits<float>::infinity(), 2, "inf"},
        {-std::numeric_limits<float>::infinity(), 2, "-inf"},
    };
    // Halfway values round to even: 7.125 gives 7.12, 7.375 gives 7.38 and 0.25 gives 0.2.
    // Trailing zeros are trimmed to a single decimal, a negative that rounds to zero prints as
    // "0.0", and precision 0 keeps the dot.
    for (const Case& c : cases) EXPECT_EQ(encode_float(c.value, c.precision), c.text) << c.value;
    EXPECT_EQ(encode_float(std::nanf(""), 2), "nan");
}

TEST(TextUtils, EncodeFloatIgnoresTheProcessLocale) {
    const char* loc = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (loc == nullptr) loc = std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    // Skipped rather than failed where neither locale is installed.
    if (loc == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
    const std::string text = encode_float(1.5f, 2);
    // The C locale is restored before the check, so a failing expectation cannot leave later tests
    // printing with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "1.5");
}

TEST(TextUtils, SprintfAnyLength) {
    for (int n : {5, 1023, 1024, 5000}) {
        // The output is n - 2 letters plus "|7", exactly n bytes, for sizes on both sides of 1024
        // and well above it.
        const std::string s = Sprintf("%s|%d", std::string(n - 2, 'a').c_str(), 7);
        EXPECT_EQ(s.size(), size_t(n));
        EXPECT_EQ(s.substr(s.size() - 2), "|7");
    }
    // %c with 0 writes a NUL byte, and the returned string stops there.
    EXPECT_EQ(Sprintf("ab%cde", 0), "ab");
    EXPECT_EQ(Sprintf("barcode%02i", 3), "barcode03");
}

TEST(TextUtils, SprintfReportsFormatterFailure) {
    // A wide character with no multibyte form in the C locale makes the
    // formatter fail (EILSEQ).
    EXPECT_THROW(Sprintf("%ls", L"\x00e9"), std::runtime_error);
}

TEST(TextUtils, CleanString) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc\r", "abc"}, {"abc\r\r", "abc\r"}, {"\xEF\xBB\xBFid\r", "id"}, {"\xEF\xBB\xBF\r", ""},
        {"\xEF\xBB", "\xEF\xBB"}, {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_string(c.in), c.out);
}

TEST(TextUtils, TimeAndMemory) {
    const std::string t = currentDateTime();
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    ASSERT_EQ(t.size(), shape.size()) << t;
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_EQ(shape[i] == 'd' ? bool(std::isdigit(static_cast<unsigned char>(t[i]))) : t[i] == shape[i], true) << t;
    EXPECT_GT(getCurrentRSS(), 0u);
    EXPECT_GE(getPeakRSS(), getCurrentRSS() / 2);
}
