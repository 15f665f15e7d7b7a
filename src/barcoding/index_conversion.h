#pragma once
// The printf conversion of an arrangement value that an index range fills
// with each index: read from the pattern, so that only one that reads the
// one int argument, into a name of sensible length, is handed to printf.

#include <cstddef>
#include <string>

namespace Barcoding {

/// Widths and precisions above this pad every name to that many
/// characters: no name means that, and one of up to 2^31 builds names of
/// as many bytes.
constexpr long long MostIndexPadding = 1000;

struct IndexConversion {
    size_t end = 0;           // the position of the conversion letter
    char letter = 0;          // 0: no conversion letter follows
    bool readsIndex = false;  // reads the one int argument as its type
    long long width = 0;      // 0 where not given
    long long precision = 0;  // 0 where not given
};

/// The conversion whose "%" stands at `percent` in `value`: an argument
/// number ("1$"), flags, width, precision, a length modifier and a letter.
/// It reads the index where the argument is the first (numbered or not) and
/// it is one of d, i, o, u, x and X with flags, width, precision and the
/// length h or hh (the int read as a short or a char), or c with the flag
/// "-" and a width (the index's low byte as a character).
IndexConversion ReadIndexConversion(const std::string& value, size_t percent);

}  // namespace Barcoding
