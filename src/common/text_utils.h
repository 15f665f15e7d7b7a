#pragma once
// Text, time and memory helpers shared by the whole system: readable type
// names, printf-style formatting, number formatting, time stamps and the
// process's resident memory.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Common {

/// Owns the buffer the ABI demangler allocates; frees it on destruction.
struct handle {
    char* p;
    explicit handle(char* ptr) : p(ptr) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle();
};

/// Readable, shortened type name from a mangled run-time type name.
std::string demangle(const char* name);

/// Applies the fixed rewriting rules that shorten demangled type names.
std::string shortenClassname(std::string name);

/// s with every whitespace character removed.
std::string trim(std::string s);

/// s, or its first n - 3 bytes followed by "..." when longer than n; a
/// UTF-8 character that would be cut is left out whole, bytes that are not
/// UTF-8 are kept up to the cut.
std::string trunc_long_str(const std::string& s, int n);

/// Fixed-point text in the classic locale, trailing zeros dropped (one digit
/// after the point always stays).
std::string encode_float(float value, int precision);

/// printf-style formatting of any length; throws std::runtime_error when the
/// formatter reports an error.
std::string Sprintf(std::string format, ...);
std::string Sprintf_va(std::string format, va_list args);

/// Where byte `offset` of `text` lies, as "line L, column C, offset N"
/// (line and column from 1), so that a parser's complaint about a hand-edited
/// file can be found in it.
std::string text_position(const std::string& text, size_t offset);

/// line without a trailing carriage return and without a leading UTF-8 BOM.
std::string clean_string(const std::string& line);

/// Local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string currentDateTime();

/// Resident memory now, in bytes; 0 when it cannot be read.
size_t getCurrentRSS();

/// Peak resident memory so far, in bytes.
size_t getPeakRSS();

}  // namespace Common
