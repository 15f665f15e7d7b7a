#include "twod/chunked_aligner.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace PairAlignment {

ChunkedAligner::ChunkedAligner(const boost::numeric::ublas::matrix<int>& scores,
                               const std::vector<int>& penalties, int chunkLength, int margin_)
    : chunk_length(chunkLength), margin(margin_), aligner(scores, penalties), gap_penalties(penalties) {
    if (chunk_length < 1)
        throw std::runtime_error("ChunkedAligner: chunk length must be at least 1, got " + std::to_string(chunk_length) + ".");
    // A junction must lie inside its piece path, so the search starts at least
    // one column before its end.
    if (margin < 1) throw std::runtime_error("ChunkedAligner: margin must be at least 1, got " + std::to_string(margin) + ".");
}

int ChunkedAligner::Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
                          std::vector<AlignPos>& path) {
    const int n = int(seq1.size), m = int(seq2.size);
    const int p = int(float(std::max(n, m)) / float(chunk_length));
    const int pieces = p + 1;
    path.clear();
    path.reserve(size_t(n) + size_t(m));
    int s1 = 0, s2 = 0;
    // Piece scores reach the int range (penalties near its limit), so their
    // sum is made in 64 bits and held to it.
    int64_t total = 0;
    std::vector<int> penalties = gap_penalties;
    for (int k = 0; k < pieces; ++k) {
        const bool last = k == pieces - 1;
        const int e1 = last ? n : int(float(int64_t(n) * (k + 1)) / float(pieces));
        const int e2 = last ? m : int(float(int64_t(m) * (k + 1)) / float(pieces));
        if (k == 1) {
            // Later pieces start inside the alignment: a leading gap there is
            // an interior gap.
            penalties[0] = gap_penalties[2];
            penalties[4] = gap_penalties[6];
        }
        aligner.SetPenalties(penalties);
        piecePath.clear();
        const int s = aligner.Align(seq1.slice(s1, e1 - s1, 1), seq2.slice(s2, e2 - s2, 1), piecePath);
        const int c = int(piecePath.size());
        int keep = c;
        if (!last) {
            int j = c - margin;
            for (; j >= c / 2; --j) {
                const AlignPos& col = piecePath[size_t(j)];
                if (col.pos1 >= 0 && col.pos2 >= 0 && s1 + col.pos1 < e1 - margin && s2 + col.pos2 < e2 - margin) break;
            }
            if (j < c / 2) {
                path.clear();
                return 0;
            }
            keep = j;
        }
        // An empty piece path (both piece views empty) adds nothing.
        if (c > 0) total += int64_t(float(s) * float(keep) / float(c));
        for (int i = 0; i < keep; ++i) {
            const AlignPos& col = piecePath[size_t(i)];
            path.push_back({col.pos1 < 0 ? -1 : col.pos1 + s1, col.pos2 < 0 ? -1 : col.pos2 + s2});
        }
        if (!last) {
            const AlignPos& junction = piecePath[size_t(keep)];
            s1 += junction.pos1;
            s2 += junction.pos2;
        }
    }
    return int(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}

}  // namespace PairAlignment
