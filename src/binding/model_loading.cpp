// Loading of the read-only data that construction puts into the init record:
// HMM k-mer tables and the two substitution score matrices.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/brennvik_py.h"
#include "binding/model_settings.h"
#include "common/file_open_error.h"
#include "common/text_file.h"
#include "decoding/kmer_lengths.h"

namespace {

// Rows the 2D caller's 64 x 64 score matrix is made of.
const int ScoreTableRows = 64 * 64;

int RequireColumn(const Common::TextFile& table, const std::string& column, const std::string& path) {
    const int index = table.GetColumnIndex(column);
    if (index < 0) throw std::runtime_error("Column " + column + " not found in score matrix file '" + path + "'.");
    return index;
}

// The k-mer lengths the HMM basecaller (and the 2D caller's HMM re-calls,
// which take the template caller's table) calls: a table of another length
// loads, but would fail every read.
std::string CallableKmerLengthsText() {
    std::string rows;
    for (const int length : BasecallCommon::KmerLengths)
        rows += (rows.empty() ? "" : " or ") + std::to_string(1 << (2 * length));
    return "the HMM basecaller calls k-mer lengths " + BasecallCommon::KmerLengthsText() + " only (" + rows + " rows)";
}

}  // namespace

int BrennvikPy::LoadHmmModel(const std::string& modelPath, const std::string& node, Framework::StrandSection section,
                             Framework::DataBlock& init, LoadedTables& loaded) {
    const ModelSetting setting = ModelSettingFor(section);
    const std::string file = HmmModelFile(modelPath, node, section, init);
    auto known = loaded.kmerTables.find(file);
    if (known == loaded.kmerTables.end()) {
        LoadedTables::KmerTable table;
        table.level = std::make_shared<std::vector<float>>();
        table.sigma = std::make_shared<std::vector<float>>();
        table.noise = std::make_shared<std::vector<float>>();
        table.lambda = std::make_shared<std::vector<float>>();
        const std::string model = "Error: Model file " + ModelFileText(file, "basecaller_hmm", setting.name);
        try {
            table.kmerLength = Common::load_model(file, *table.level, *table.sigma, *table.noise, *table.lambda);
        } catch (const Common::KmerCountError& e) {
            throw std::runtime_error(model + " has " + std::to_string(e.rows) + " data rows; a k-mer table has one "
                                     "per k-mer, and " + CallableKmerLengthsText() + ".");
        } catch (const Common::FileOpenError& e) {
            throw std::runtime_error(std::string(e.what()) + ": basecaller_hmm." + setting.name + " = " +
                                     Framework::extract<std::string>(init, node + "." + setting.name) + ", in " +
                                     ModelDirectoryText("basecaller_hmm.model_path", modelPath) + ".");
        }
        if (!BasecallCommon::IsCalledKmerLength(table.kmerLength))
            throw std::runtime_error(model + " has k-mer length " + std::to_string(table.kmerLength) + "; " +
                                     CallableKmerLengthsText() + ".");
        known = loaded.kmerTables.emplace(file, std::move(table)).first;
    }
    const LoadedTables::KmerTable& table = known->second;
    init[node + ".level"] = table.level;
    init[node + ".sigma"] = table.sigma;
    init[node + ".noise"] = table.noise;
    init[node + ".lambda"] = table.lambda;
    return table.kmerLength;
}

std::vector<int> BrennvikPy::LoadMismatchMatrix(const std::string& path) {
    Common::TextFile table(path);
    const int column = RequireColumn(table, "prob", path);
    // A blank line is an empty cell here, so one that ends the file is the
    // last cell when the table needs it (a writer leaves a last empty cell so).
    table.AddTrailingBlankRows(ScoreTableRows);
    // Each cell is a number (empty: 0). A value above 1 would reward every
    // pair of k-mers; 0, a negative value and nan give the lowest score, the
    // mark of a pair that cannot occur.
    const std::vector<std::string>& cells = table.columns[size_t(column)];
    const auto refusal = [&](size_t row, const std::string& what) {
        return std::runtime_error("Value '" + cells[row] + "' in column prob, data row " + std::to_string(row + 1) +
                                  ", of score matrix file '" + path + "' is " + what + ".");
    };
    std::vector<float> probs(cells.size(), 0.0f);
    for (size_t row = 0; row < cells.size(); ++row) {
        if (cells[row].empty()) continue;
        if (!Common::is_number(cells[row])) throw refusal(row, "not a number");
        probs[row] = std::strtof(cells[row].c_str(), nullptr);
        if (probs[row] > 1.0f) throw refusal(row, "above 1, so not a probability");
    }
    // The 64 x 64 view made of this table reads one row per pair of 3-mers.
    if (cells.size() != static_cast<size_t>(ScoreTableRows))
        throw std::runtime_error("Column prob in score matrix file '" + path + "' has " + std::to_string(cells.size()) +
                                 " rows; " + std::to_string(ScoreTableRows) + " are needed.");
    std::vector<int> scores(probs.size());
    for (size_t i = 0; i < probs.size(); ++i) {
        const float p = probs[i];
        if (!(p > 0.0f)) {
            scores[i] = INT_MIN;
        } else {
            const float score = std::log(p) * 100.0f;
            scores[i] = static_cast<int>(score);
        }
    }
    return scores;
}

boost::numeric::ublas::matrix<int> BrennvikPy::Load4x4MismatchMatrix(const std::string& path) {
    boost::numeric::ublas::matrix<int> matrix(4, 4);
    const Common::TextFile table(path);
    const char* const bases[4] = {"A", "C", "G", "T"};
    for (int i = 0; i < 4; ++i) {
        const std::vector<std::string>& cells = table.columns[size_t(RequireColumn(table, bases[i], path))];
        if (cells.size() != 4)
            throw std::runtime_error(std::string("Column ") + bases[i] + " in score matrix has wrong size. " +
                                     "Score matrix file '" + path + "' has " + std::to_string(cells.size()) +
                                     " data rows; 4 are needed.");
        for (int j = 0; j < 4; ++j) {
            // An empty cell is 0; any other cell must be a whole number (a
            // stream read would take 5.5 as 5).
            const std::string& cell = cells[size_t(j)];
            int value = 0;
            if (!cell.empty() && !Common::parse_whole_number(cell, value))
                throw std::runtime_error("Value '" + cell + "' in column " + bases[i] + ", data row " +
                                         std::to_string(j + 1) + ", of score matrix file '" + path +
                                         "' is not an integer.");
            matrix(i, j) = value;
        }
    }
    return matrix;
}
