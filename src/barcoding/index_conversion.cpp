#include "barcoding/index_conversion.h"

#include <string_view>

namespace Barcoding {

namespace {

bool In(std::string_view set, char c) { return c != '\0' && set.find(c) != std::string_view::npos; }

// The digits from `at` on, as a number that stops growing past the largest
// padding taken (a width of 2^40 reads as more than that, not as garbage).
long long ReadNumber(const std::string& value, size_t& at) {
    long long n = 0;
    for (; at < value.size() && In("0123456789", value[at]); ++at)
        if (n <= MostIndexPadding) n = n * 10 + (value[at] - '0');
    return n;
}

}  // namespace

IndexConversion ReadIndexConversion(const std::string& value, size_t percent) {
    IndexConversion c;
    size_t at = percent + 1;
    // An argument number: digits ended by '$' (else they are the width,
    // read again below).
    size_t digitsEnd = at;
    const long long argument = ReadNumber(value, digitsEnd);
    const bool numbered = digitsEnd > at && digitsEnd < value.size() && value[digitsEnd] == '$';
    if (numbered) at = digitsEnd + 1;
    const size_t flagsAt = at;
    while (at < value.size() && In("-+ #0", value[at])) ++at;
    const std::string flags = value.substr(flagsAt, at - flagsAt);
    c.width = ReadNumber(value, at);
    bool precise = false;
    if (at < value.size() && value[at] == '.') {
        ++at;
        precise = true;
        c.precision = ReadNumber(value, at);
    }
    const size_t lengthAt = at;
    while (at < value.size() && In("hlLqjzt", value[at])) ++at;
    const std::string length = value.substr(lengthAt, at - lengthAt);
    if (at >= value.size() || value[at] == '\0') return c;
    c.end = at;
    c.letter = value[at];
    const bool intLetter = In("diouxX", c.letter) && (length.empty() || length == "h" || length == "hh");
    const bool charLetter =
        c.letter == 'c' && length.empty() && !precise && flags.find_first_not_of('-') == std::string::npos;
    c.readsIndex = (!numbered || argument == 1) && (intLetter || charLetter);
    return c;
}

}  // namespace Barcoding
