#pragma once
// Debug output: deferred messages built only when written, the logging side
// of a component (silent at the build's debug level 0), a discarding stream,
// and text renderers for vectors, state paths, posteriors and alignments.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/mat_view.h"
#include "common/seq_utils.h"
#include "common/text_utils.h"
#include "common/vec_view.h"
#include "common/pair_alignment.h"

namespace Common {

/// Debug level the system is built with; messages above it are never built.
constexpr int debugLevel = 0;

/// A debug message whose text a stored function builds when it is written.
class DeferredOutput {
public:
    explicit DeferredOutput(std::function<std::string()> fn) : fn_(std::move(fn)) {}
    friend std::ostream& operator<<(std::ostream& os, const DeferredOutput& msg) { return os << msg.fn_(); }

private:
    std::function<std::string()> fn_;
};

/// The logging side of a component, named after it. Keeps nothing.
class LogSource {
public:
    explicit LogSource(const std::string&) {}
    /// Hands over a debug message of the given level (1 and above); messages
    /// above the debug level, and of level 0 or below, are dropped without
    /// being built.
    void Log(const DeferredOutput& message, int level = 1) const {
        if (level >= 1 && level <= debugLevel) std::clog << message << std::endl;
    }
};

/// An output stream without a buffer: every write is discarded.
class Nullstream : public std::ostream {
public:
    Nullstream() : std::ostream(nullptr) {}
};

extern Nullstream nullstream;

/// A matrix whose rows each store a window of consecutive columns: stored
/// value b of row i is element (i, colOffsets[i] + b).
template <typename T>
struct BandMatView {
    MatView<T> band;
    std::vector<int> colOffsets;
    int numCols = 0;
};

namespace detail {
template <typename T>
void writeElement(std::ostream& os, const T& v) { os << v; }
inline void writeElement(std::ostream& os, signed char v) { os << static_cast<char>(v); }

// k-mer labels for k, with "[]" appended for the extra state 4^k when asked.
inline std::vector<std::string> labels(int k, bool withExtra) {
    std::vector<std::string> labs;
    std::map<std::string, int> index;
    build_labls(labs, index, k);
    if (withExtra) labs.push_back("[]");
    return labs;
}

inline int pos1(const PairAlignment::AlignPos& p) { return p.pos1; }
inline int pos2(const PairAlignment::AlignPos& p) { return p.pos2; }
inline int pos1(const std::pair<int, int>& p) { return p.first; }
inline int pos2(const std::pair<int, int>& p) { return p.second; }

template <typename T, typename RowFn>
std::string posteriors(int64_t rows, int64_t cols, int k, T first, RowFn writeRow) {
    const std::vector<std::string> labs = labels(k, true);
    T threshold = T(0);
    if (rows != 0 && cols != 0) threshold = first < T(0) ? T(-2.3) : T(0.1);
    std::ostringstream os;
    os << rows << " events, " << cols << " states\n";
    const int64_t shown = std::min<int64_t>(rows, 200);
    for (int64_t i = 0; i < shown; ++i) {
        os << "\n>>> Event " << i << "<<<";
        writeRow(i, [&](int64_t state, T value) {
            if (!(value > threshold)) return;
            os << "\nstate " << state;
            if (state < static_cast<int64_t>(labs.size())) os << " (" << labs[static_cast<size_t>(state)] << ")";
            os << ": ";
            writeElement(os, value);
        });
    }
    return os.str();
}
}  // namespace detail

/// "[size n, capacity c] {a; b; ...; z}"; with capacity <= 0 the header names
/// the element type and the view's stride instead.
template <typename T>
std::string debugPrintVector(const VecView<T>& view, bool all, int head, int capacity) {
    std::ostringstream os;
    const uint64_t n = static_cast<uint64_t>(view.size);
    if (capacity > 0) {
        os << "[size " << n << ", capacity " << capacity << "] {";
    } else {
        const char* name = typeid(T).name();
        if (*name == '*') ++name;
        os << "[type  " << demangle(name) << ", size " << n << ", stride " << view.stride << "] {";
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (!all && head >= 0 && i == static_cast<uint64_t>(head) && i + 1 < n) {
            os << "...; ";
            detail::writeElement(os, view[static_cast<int64_t>(n - 1)]);
            break;
        }
        detail::writeElement(os, view[static_cast<int64_t>(i)]);
        if (i + 1 != n) os << "; ";
    }
    os << "}";
    return os.str();
}

/// The states written as k-mer texts (state 4^k as "[]").
template <typename States>
std::string debugPrintStates(const States& states, int k, bool all, int head) {
    const std::vector<std::string> labs = detail::labels(k, true);
    std::vector<std::string> texts;  // grown one by one: the header shows its capacity
    // A state without a label (a transducer's negative bucket state) is written
    // as its number: this text goes into every block dump and must not fail.
    for (auto it = std::begin(states); it != std::end(states); ++it) {
        const int state = *it;
        texts.push_back(state >= 0 && static_cast<size_t>(state) < labs.size() ? labs[static_cast<size_t>(state)]
                                                                               : std::to_string(state));
    }
    VecView<std::string> v;
    v.view(texts);
    return debugPrintVector(v, all, head, static_cast<int>(texts.capacity()));
}

/// The middle base of each new state of a path, at most 100 letters.
std::string debugPrintPathAsSequence(const std::vector<int>& path, int k);

/// Per event (first 200), the states whose value exceeds a threshold.
template <typename T>
std::string debugPrintPosteriors(const MatView<T>& m, int k) {
    const T first = (m.rows != 0 && m.cols != 0) ? m(0, 0) : T(0);
    return detail::posteriors<T>(m.rows, m.cols, k, first, [&](int64_t i, auto emit) {
        for (int64_t j = 0; j < m.cols; ++j) emit(j, m(i, j));
    });
}

template <typename T>
std::string debugPrintPosteriors(const BandMatView<T>& m, int k) {
    const int64_t rows = m.band.rows, cols = m.numCols;
    // Only a stored value is read for the threshold: a band without one fails
    // (or shows nothing) when its first row is read.
    const bool stored = m.band.cols > 0 && m.band.data != nullptr;
    const T first = (rows != 0 && cols != 0 && stored) ? m.band.data[0] : T(0);
    return detail::posteriors<T>(rows, cols, k, first, [&](int64_t i, auto emit) {
        const VecView<T> row = m.band.row(static_cast<int>(i));
        const int64_t offset = m.colOffsets[static_cast<size_t>(i)];
        for (int64_t b = 0; b < row.size; ++b) emit(offset + b, row[b]);
    });
}

/// An alignment of two state sequences, column by column (first 101 and last
/// 100 columns), states reduced from k1-mers to k2-mers where k1 > k2.
template <typename Column, typename Seq>
std::string debugPrintLablAlignment(const std::vector<Column>& alignment, const Seq& first, const Seq& second, int k1,
                                    int k2, const int* score, PairAlignment::Aligner* aligner) {
    const std::vector<std::string> labs = detail::labels(k2, false);
    const size_t n = alignment.size();
    std::ostringstream os;
    os << "(length " << n;
    if (score != nullptr) os << ", score " << *score;
    os << "):";
    if (n == 0) os << " {}";
    os << "\n";
    for (size_t i = 0; i < n; ++i) {
        if (i > 100 && n - i > 100) continue;
        const int a = detail::pos1(alignment[i]), b = detail::pos2(alignment[i]);
        os << "pos " << i << ": " << a << " = " << b;
        int s1 = a != -1 ? static_cast<int>(first[a]) : -1;
        int s2 = b != -1 ? static_cast<int>(second[b]) : -1;
        if (k1 > k2) {
            if (s1 != -1) s1 = reduce_state(s1, k1, k2, true);
            if (s2 != -1) s2 = reduce_state(s2, k1, k2, true);
        }
        os << " (" << (s1 == -1 ? std::string(" []") : labs[static_cast<size_t>(s1)]) << " = "
           << (s2 == -1 ? std::string("[] ") : labs[static_cast<size_t>(s2)]) << ")";
        if (aligner != nullptr && s1 != -1 && s2 != -1) os << ", score " << aligner->Mismatch(s1, s2);
        os << "\n";
    }
    return os.str();
}

}  // namespace Common
