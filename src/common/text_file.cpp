#include "common/text_file.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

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

bool is_finite_number(const std::string& cell) {
    float value;
    return parse_number(cell, value) && std::isfinite(value);
}

void TextFile::Open(const std::string& path) {
    header.clear();
    columns.clear();
    columnIndex.clear();
    std::ifstream file(path);
    if (!file.is_open()) throw std::runtime_error("Error: Failed to open file \"" + path + "\"");

    std::string line;
    std::string headerLine;
    // Comment lines may only precede the header; a failed read gives the
    // empty line, which then serves as the header.
    for (;;) {
        if (!std::getline(file, line)) line.clear();
        headerLine = clean_string(line);
        if (headerLine.empty() || headerLine[0] != '#') break;
    }
    header = splitTabs(headerLine);
    for (size_t i = 0; i < header.size(); ++i) columnIndex[header[i]] = static_cast<int>(i);
    columns.assign(header.size(), std::vector<std::string>());

    int lineNumber = 1;
    while (std::getline(file, line)) {
        ++lineNumber;
        const std::vector<std::string> fields = splitTabs(clean_string(line));
        if (fields.size() != columns.size())
            throw std::runtime_error("Error: Incomplete row in line " + std::to_string(lineNumber) + ": expecting " +
                                     std::to_string(columns.size()) + " columns but got " +
                                     std::to_string(fields.size()));
        for (size_t j = 0; j < fields.size(); ++j) columns[j].push_back(fields[j]);
    }
}

int TextFile::GetColumnIndex(const std::string& name) const {
    auto it = columnIndex.find(name);
    return it == columnIndex.end() ? -1 : it->second;
}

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
    // A model cell that is not a finite number would be loaded as 0 or NaN and
    // spoil every call quietly.
    for (int c = 0; c < 4; ++c) {
        const std::vector<std::string>& cells = table.columns[size_t(index[c])];
        for (size_t row = 0; row < cells.size(); ++row)
            if (!is_finite_number(cells[row]))
                throw std::runtime_error("Error: Invalid value \"" + cells[row] + "\" in column \"" + names[c] +
                                         "\", data row " + std::to_string(row + 1) + " (line " +
                                         std::to_string(row + 2) + ") of model file \"" + path + "\"");
    }
    for (int c = 0; c < 4; ++c) table.LoadColumn<float>(index[c], *outputs[c], 0.0f);
    inverse_gaussian_shape(sdMean.data(), sdLambda.data(), sdLambda.size());

    switch (levelMean.size()) {
        case 64: return 3;
        case 256: return 4;
        case 1024: return 5;
        case 4096: return 6;
        case 16384: return 7;
        default: throw std::runtime_error("Invalid model length.");
    }
}

}  // namespace Common
