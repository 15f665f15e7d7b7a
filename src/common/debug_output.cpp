/*
 * Defines the shared discarding stream and renders a state path as the middle letters of its k-mer
 * labels.
 */
#include "common/debug_output.h"

namespace Common {

Nullstream nullstream;

std::string debugPrintPathAsSequence(const std::vector<int>& path, int k) {
    const std::vector<std::string> labs = detail::labels(k, true);
    const size_t middle = static_cast<size_t>(k / 2);
    std::string out;
    bool havePrevious = false;
    int previous = 0;
    for (int s : path) {
        // A run of one repeated state gives a single letter. At 100 letters "..." is appended and
        // the rest of the path is dropped.
        if (!havePrevious || s != previous) {
            out += labs[static_cast<size_t>(s)][middle];
            if (out.size() == 100) {
                out += "...";
                break;
            }
        }
        previous = s;
        havePrevious = true;
    }
    return out;
}

}  // namespace Common
