#include "common/text_utils.h"

#include <cxxabi.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Common {

handle::~handle() { std::free(p); }

namespace {
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
}
}  // namespace

std::string demangle(const char* name) {
    int status = -4;
    handle result(abi::__cxa_demangle(name, nullptr, nullptr, &status));
    return shortenClassname(status == 0 ? result.p : name);
}

std::string shortenClassname(std::string name) {
    replaceAll(name, " ", "");
    replaceAll(name, "std::", "");
    // g++'s string ABI puts the standard string in an inline namespace; the
    // system's texts name it plainly "string".
    replaceAll(name, "__cxx11::", "");
    replaceAll(name, "class", "");
    replaceAll(name, "struct", "");
    replaceAll(name, ",allocator<float>", "");
    replaceAll(name, ",allocator<int>", "");
    replaceAll(name, ",allocator<char>", "");
    replaceAll(name, "basic_string<char,char_traits<char>>", "string");
    replaceAll(name, ",allocator<string>", "");
    replaceAll(name, "signed", "signed ");
    return name;
}

std::string trim(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) out += c;
    return out;
}

std::string trunc_long_str(const std::string& s, int n) {
    const size_t limit = static_cast<size_t>(n < 3 ? 3 : n);
    if (s.size() <= limit) return s;
    // A cut inside a UTF-8 character (at one of its at most three
    // continuation bytes, 10xxxxxx) moves back to its lead byte (11xxxxxx), so
    // that the character is left out whole. Bytes that are not UTF-8 are cut
    // where they stand.
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t cut = limit - 3, lead = cut;
    while (lead > 0 && cut - lead < 3 && (byte(lead) & 0xC0) == 0x80) --lead;
    if ((byte(lead) & 0xC0) == 0xC0) cut = lead;
    return s.substr(0, cut) + "...";
}

std::string encode_float(float value, int precision) {
    // to_chars is locale-independent and rounds exactly like the C library's
    // fixed conversion, so a host that changes LC_NUMERIC cannot alter files.
    if (precision < 0) precision = 6;  // as printf treats a negative precision
    std::string text(static_cast<size_t>(precision) + 400, '\0');
    auto res = std::to_chars(&text[0], &text[0] + text.size(), static_cast<double>(value), std::chars_format::fixed,
                             precision);
    text.resize(static_cast<size_t>(res.ptr - text.data()));
    const size_t point = text.find('.');
    if (point == std::string::npos) {
        // Infinity and NaN have no decimal point; a finite precision-0 value
        // keeps its point, as the "%#" form writes it.
        if (text.find_first_of("0123456789") == std::string::npos) return text;
        return text + ".";
    }
    size_t end = text.size();
    while (end > point + 2 && text[end - 1] == '0') --end;
    text.resize(end);
    if (text == "-0.0") return "0.0";
    return text;
}

std::string Sprintf(std::string format, ...) {
    va_list args;
    va_start(args, format);
    try {
        std::string out = Sprintf_va(std::move(format), args);
        va_end(args);
        return out;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::string Sprintf_va(std::string format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char stackBuf[1024];
    const int len = vsnprintf(stackBuf, sizeof(stackBuf), format.c_str(), args);
    if (len < 0) {
        va_end(copy);
        throw std::runtime_error("Could not format text with format '" + format + "'.");
    }
    if (len < static_cast<int>(sizeof(stackBuf))) {
        va_end(copy);
        return std::string(stackBuf);
    }
    std::string big(static_cast<size_t>(len) + 1, '\0');
    vsnprintf(&big[0], big.size(), format.c_str(), copy);
    va_end(copy);
    return std::string(big.c_str());
}

std::string text_position(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ", offset " +
           std::to_string(offset);
}

std::string clean_string(const std::string& line) {
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\r') --end;
    size_t begin = 0;
    if (end >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) begin = 3;
    return line.substr(begin, end - begin);
}

std::string currentDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char buf[64];
    snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(local.tm_year + 1900),
             unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
             unsigned(local.tm_sec), unsigned(now.tv_nsec / 1000000));
    return buf;
}

size_t getCurrentRSS() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long pages = 0;
    const int got = fscanf(f, "%*s%ld", &pages);
    fclose(f);
    if (got != 1) return 0;
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t getPeakRSS() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

}  // namespace Common
