#include "common/edit_distance.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace Common {

size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the distance table at a time: row[j] is the distance from
    // the first i characters of a to the first j of b.
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t(0));
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
        }
    }
    return row[b.size()];
}

}  // namespace Common
