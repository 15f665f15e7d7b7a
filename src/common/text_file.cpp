#include "common/text_file.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "common/file_open_error.h"
#include "common/kmer_lambda.h"
#include "common/text_utils.h"

namespace Common {

namespace {
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t begin = 0;
    for (size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
        fields.push_back(line.substr(begin, tab - begin));
    fields.push_back(line.substr(begin));
    return fields;
}

// Blanks after the last cell are padding, not part of a column name or cell.
std::string withoutTrailingBlanks(const std::string& line) {
    const size_t end = line.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// The whole cell, apart from surrounding blanks, is read as one float.
bool parse_number(const std::string& cell, float& value) {
    const char* begin = cell.c_str();
    char* end = nullptr;
    value = std::strtof(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}
}  // namespace

bool is_number(const std::string& cell) {
    float value;
    return parse_number(cell, value);
}

bool leading_finite_number(const std::string& cell, float& value) {
    // The longest decimal number at the start: sign, digits with at most one
    // point, and an exponent only when digits follow its letter. strtof alone
    // would also take hexadecimal numbers, inf and nan.
    const size_t begin = cell.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    const auto digitsFrom = [&](size_t i) {
        while (i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i]))) ++i;
        return i;
    };
    size_t end = begin + (cell[begin] == '+' || cell[begin] == '-');
    const size_t integer = end;
    end = digitsFrom(end);
    bool digits = end > integer;
    if (end < cell.size() && cell[end] == '.') {
        const size_t fraction = end + 1;
        end = digitsFrom(fraction);
        digits = digits || end > fraction;
    }
    if (!digits) return false;
    if (end < cell.size() && (cell[end] == 'e' || cell[end] == 'E')) {
        size_t exponent = end + 1;
        if (exponent < cell.size() && (cell[exponent] == '+' || cell[exponent] == '-')) ++exponent;
        const size_t last = digitsFrom(exponent);
        if (last > exponent) end = last;
    }
    value = std::strtof(cell.substr(begin, end - begin).c_str(), nullptr);
    return std::isfinite(value);
}

bool parse_whole_number(const std::string& cell, int& value) {
    // Decimal notation only: strtod would also take hexadecimal numbers.
    if (cell.find_first_not_of(" \t+-.0123456789eE") != std::string::npos) return false;
    const char* begin = cell.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !(parsed >= INT_MIN && parsed <= INT_MAX) || parsed != std::trunc(parsed)) return false;
    value = static_cast<int>(parsed);
    return true;
}

void TextFile::Open(const std::string& path) {
    header.clear();
    columns.clear();
    columnIndex.clear();
    trailingBlankLines.clear();
    fileName = path;
    std::ifstream file(path);
    if (!file.is_open()) throw FileOpenError("Error: Failed to open file \"" + path + "\"");

    std::string line;
    std::string headerText;
    // Comment lines may only precede the header; a failed read gives the
    // empty line, which then serves as the header.
    for (headerLine = 1;; ++headerLine) {
        if (!std::getline(file, line)) line.clear();
        headerText = clean_string(line);
        if (headerText.empty() || headerText[0] != '#') break;
    }
    header = splitTabs(withoutTrailingBlanks(headerText));
    for (size_t i = 0; i < header.size(); ++i) columnIndex[header[i]] = static_cast<int>(i);
    columns.assign(header.size(), std::vector<std::string>());

    // Editors and table writers leave blank lines at the end of a file: they
    // are rows only when a row follows them (or a table needs them).
    int lineNumber = 1;
    while (std::getline(file, line)) {
        ++lineNumber;
        std::string text = withoutTrailingBlanks(clean_string(line));
        if (text.find_first_not_of(" \t") == std::string::npos) {
            trailingBlankLines.emplace_back(std::move(text), lineNumber);
            continue;
        }
        for (const auto& [blank, number] : trailingBlankLines) AddRow(blank, number);
        trailingBlankLines.clear();
        AddRow(text, lineNumber);
    }
}

void TextFile::AddRow(const std::string& text, int lineNumber) {
    const std::vector<std::string> fields = splitTabs(text);
    if (fields.size() != columns.size())
        throw std::runtime_error("Error: Incomplete row in line " + std::to_string(lineNumber) + " of file \"" +
                                 fileName + "\": expecting " + std::to_string(columns.size()) +
                                 " columns but got " + std::to_string(fields.size()));
    for (size_t j = 0; j < fields.size(); ++j) columns[j].push_back(fields[j]);
}

void TextFile::AddTrailingBlankRows(size_t rows) {
    // In a table of two or more columns a blank line cannot be a row.
    if (columns.size() != 1) return;
    size_t used = 0;
    for (; used < trailingBlankLines.size() && columns[0].size() < rows; ++used) {
        const auto& [text, lineNumber] = trailingBlankLines[used];
        AddRow(text, lineNumber);
    }
    trailingBlankLines.erase(trailingBlankLines.begin(), trailingBlankLines.begin() + long(used));
}

int TextFile::GetColumnIndex(const std::string& name) const {
    auto it = columnIndex.find(name);
    return it == columnIndex.end() ? -1 : it->second;
}

namespace {

// "data row 3 (line 5) of model file "path"": rows counted from 1 after the
// header, lines in the file.
std::string RowText(const TextFile& table, size_t row, const std::string& path) {
    return "data row " + std::to_string(row + 1) + " (line " + std::to_string(table.headerLine + 1 + int(row)) +
           ") of model file \"" + path + "\"";
}

// The k-mer of state `state`: base-4 digits, first base most significant.
std::string KmerOf(size_t state, int k) {
    std::string kmer(size_t(k), 'A');
    for (int i = k - 1; i >= 0; --i, state /= 4) kmer[size_t(i)] = "ACGT"[state % 4];
    return kmer;
}

// A k-mer of length k over A, C, G, T and U (either case), blanks around it
// allowed; it goes into kmer, upper case, with U read as T.
bool ReadKmer(const std::string& cell, int k, std::string& kmer) {
    kmer = trim(cell);
    if (kmer.size() != size_t(k)) return false;
    for (char& c : kmer) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
        if (c == 'U') c = 'T';
        if (c != 'A' && c != 'C' && c != 'G' && c != 'T') return false;
    }
    return true;
}

// Rows are taken as states in order, so a "kmer" column must list every
// k-mer in that order. A column that holds anything but k-mers of the
// model's length is some other column of that name, and is not read.
void CheckKmerColumn(const TextFile& table, int k, const std::string& path) {
    const int column = table.GetColumnIndex("kmer");
    if (column < 0) return;
    const std::vector<std::string>& cells = table.columns[size_t(column)];
    std::vector<std::string> kmers(cells.size());
    for (size_t row = 0; row < cells.size(); ++row)
        if (!ReadKmer(cells[row], k, kmers[row])) return;
    for (size_t row = 0; row < cells.size(); ++row) {
        const std::string expected = KmerOf(row, k);
        if (kmers[row] != expected)
            throw std::runtime_error("Error: k-mer \"" + cells[row] + "\" in column \"kmer\", " +
                                     RowText(table, row, path) + " is out of place: that row must hold \"" +
                                     expected + "\", the rows listing the k-mers in order from " + KmerOf(0, k) +
                                     " to " + KmerOf(cells.size() - 1, k));
    }
}

}  // namespace

int load_model(const std::string& path, std::vector<float>& levelMean, std::vector<float>& levelStdv,
               std::vector<float>& sdMean, std::vector<float>& sdLambda) {
    const TextFile table(path);
    const char* names[4] = {"level_mean", "level_stdv", "sd_mean", "sd_stdv"};
    std::vector<float>* outputs[4] = {&levelMean, &levelStdv, &sdMean, &sdLambda};
    int index[4];
    for (int c = 0; c < 4; ++c) {
        index[c] = table.GetColumnIndex(names[c]);
        if (index[c] < 0)
            throw std::runtime_error(std::string("Error: Column \"") + names[c] + "\" not found in model file \"" +
                                     path + "\"");
    }
    const size_t rows = table.columns[size_t(index[0])].size();
    int k = 0;
    for (int length = 3; length <= 7 && k == 0; ++length)
        if (rows == size_t(1) << (2 * length)) k = length;
    if (k == 0)
        throw KmerCountError("Error: Model file \"" + path + "\" has " + std::to_string(rows) +
                                 " data rows; a k-mer model has one per k-mer: 64, 256, 1024, 4096 or 16384 "
                                 "rows (k-mer length 3 to 7).",
                             rows);
    CheckKmerColumn(table, k, path);
    // A cell that is not a finite number, or a spread that is not positive,
    // would spoil every call quietly. The values checked are the values loaded.
    for (int c = 0; c < 4; ++c) {
        const std::vector<std::string>& cells = table.columns[size_t(index[c])];
        std::vector<float>& out = *outputs[c];
        out.resize(rows);
        for (size_t row = 0; row < rows; ++row) {
            out[row] = 0.0f;
            const bool finite = leading_finite_number(cells[row], out[row]);
            // Every column but the level is a spread.
            if (finite && (c == 0 || out[row] > 0.0f)) continue;
            const char* why = !finite ? ""
                              : c == 3 ? ": a spread must be above 0 (at 0 the event-spread shape is infinite, which "
                                         "spoils the HMM's scaling fit and so every call)"
                                       : ": a spread must be above 0";
            throw std::runtime_error("Error: Invalid value \"" + cells[row] + "\" in column \"" + names[c] + "\", " +
                                     RowText(table, row, path) + why);
        }
    }
    inverse_gaussian_shape(sdMean.data(), sdLambda.data(), sdLambda.size());
    for (size_t row = 0; row < rows; ++row)
        if (!(std::isfinite(sdLambda[row]) && sdLambda[row] > 0.0f))
            throw std::runtime_error("Error: Values in columns \"sd_mean\" and \"sd_stdv\", " +
                                     RowText(table, row, path) +
                                     ", give an event-spread shape sd_mean^3 / sd_stdv^2 outside single precision");
    return k;
}

}  // namespace Common
