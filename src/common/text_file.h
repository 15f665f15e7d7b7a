#pragma once
// Tab-separated text tables with a header line, kept as text cells column by
// column, and the k-mer model file loader built on them.

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Common {

class TextFile {
public:
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> columns;
    std::map<std::string, int> columnIndex;
    int headerLine = 1;    // line of the header in the file, after the comment lines
    std::string fileName;  // the file read, for messages
    // Blank lines (or lines of blanks) after the last row, with their line
    // numbers: not rows unless a table needs them (AddTrailingBlankRows).
    std::vector<std::pair<std::string, int>> trailingBlankLines;

    TextFile() = default;
    explicit TextFile(const std::string& path) { Open(path); }

    /// Replaces the table with the file's content.
    void Open(const std::string& path);

    /// In a one-column table, makes rows of the blank lines at the end of the
    /// file as far as the table has fewer than `rows` rows: there a blank line
    /// is an empty cell, and a table writer ends a last empty cell that way.
    void AddTrailingBlankRows(size_t rows);

    /// Column number of a name (its last occurrence), or -1.
    int GetColumnIndex(const std::string& name) const;

    /// One value per data row (empty cells become missing); returns the
    /// number of empty cells. Throws for a column number out of range.
    template <typename T>
    int LoadColumn(int column, std::vector<T>& out, const T& missing) const;

private:
    // Appends a line's cells as a row; throws when their count is not the header's.
    void AddRow(const std::string& text, int lineNumber);
};

/// The whole cell, apart from surrounding blanks, is one number (nan and inf included).
bool is_number(const std::string& cell);
/// The decimal number at the start of a cell, as a stream reads it: blanks
/// before it are skipped and text after it ("121.8pA") is ignored. False when
/// the cell does not begin with a decimal number or the number is not finite
/// in single precision.
bool leading_finite_number(const std::string& cell, float& value);
/// The whole cell, apart from surrounding blanks, is one decimal number
/// without a fraction (5, 5.0 or 5.000000e+00, as table writers write whole
/// numbers) within the range of int; it goes into value.
bool parse_whole_number(const std::string& cell, int& value);

/// A k-mer model file whose number of data rows is no k-mer count (4^k for
/// k = 3 to 7), so that it has no k-mer length; a loader that takes fewer
/// lengths says which.
class KmerCountError : public std::runtime_error {
public:
    KmerCountError(const std::string& what, size_t rows_) : std::runtime_error(what), rows(rows_) {}
    size_t rows;
};

/// Loads a k-mer model file: level means, level spreads, event-spread means
/// and the inverse-Gaussian shape of the event spread. Returns the k-mer length.
int load_model(const std::string& path, std::vector<float>& levelMean, std::vector<float>& levelStdv,
               std::vector<float>& sdMean, std::vector<float>& sdLambda);

template <typename T>
int TextFile::LoadColumn(int column, std::vector<T>& out, const T& missing) const {
    if (column < 0 || static_cast<size_t>(column) >= columns.size())
        throw std::runtime_error("Column index " + std::to_string(column) + " is out of range for the " +
                                 std::to_string(columns.size()) + " columns of file \"" + fileName + "\".");
    const std::vector<std::string>& cells = columns[static_cast<size_t>(column)];
    out.resize(cells.size());
    int empty = 0;
    std::istringstream parser;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].empty()) {
            out[i] = missing;
            ++empty;
            continue;
        }
        parser.clear();
        parser.str(cells[i]);
        parser >> out[i];
    }
    return empty;
}

}  // namespace Common
