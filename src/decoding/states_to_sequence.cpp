/*
 * Turns a decoded state path and its moves into base codes and per-base qscores, picking the
 * baseline or AVX2/FMA kernels at each call. SequenceAndScores sizes the codes from the moves. It
 * then walks the events to emit bases, adding each event's weighted quality row into four evidence
 * sums per base, and finish turns those sums into qscores. SequenceString runs the same walk
 * without quality data to spell letters.
 */
#include "decoding/states_to_sequence.h"

#include <algorithm>
#include <iostream>

#include "common/cpu_dispatch.h"
#include "decoding/moves.h"
#include "decoding/states_to_sequence_kernels.h"

namespace BasecallCommon {

namespace {

template <int K>
const s2s::Kernels& kernels() {
    // Both tables are built once per K on first use; the CPU check picks one of them on every
    // call.
    static const s2s::Kernels baseline = s2s::kernels_baseline<K>();
    static const s2s::Kernels avx2 = s2s::kernels_avx2<K>();
    return Common::cpu_has_avx2_fma() ? avx2 : baseline;
}

void finish(float* acc, const signed char* codes, int length, float* qscores, QScoreAdjuster adjuster) {
    if (Common::cpu_has_avx2_fma())
        s2s::finish_avx2(acc, codes, length, qscores, adjuster.intercept, adjuster.slope);
    else
        s2s::finish_baseline(acc, codes, length, qscores, adjuster.intercept, adjuster.slope);
}

// Bases spelled by events 0 .. n - 1: k for the first event plus every later
// positive move. A negative move is treated as a stay here and in the
// emission, so the count always matches what is written.
int64_t sequence_length(const Common::VecView<signed char>& moves, int n, int k) {
    int64_t length = k;
    // Example: k = 5 and moves 0, 1, -1, 2 give 5 + 1 + 0 + 2 = 8; moves[0] is never read.
    for (int i = 1; i < n; ++i) length += std::max<int>(moves[i], 0);
    return length;
}

}  // namespace

template <int N>
void StatesToSequence<N>::SequenceAndScores(const Common::VecView<int>& states,
                                            const Common::VecView<signed char>& moves,
                                            const Common::MatView<float>& quality,
                                            const Common::VecView<float>& weights, QScoreAdjuster adjuster,
                                            std::vector<signed char>& codes, std::vector<float>& qscores) {
    // Codes is left as it was, and no move or quality row is read.
    if (states.size == 0) {
        qscores.clear();
        return;
    }
    // With no moves there is still one event, emitting the k bases of states[0]; the walk reads
    // states[i] for every event, so states needs at least n entries.
    const int n = std::max(int(moves.size), 1);
    for (int i = 1; i < n; ++i) {
        const int m = moves[i];
        // Only a warning: the walk still emits the move, writing A for digits above the k-mer.
        if (m > k) std::cerr << "Event " << i << "has move " << m << std::endl;
    }
    const int64_t length = sequence_length(moves, n, k);
    codes.resize(size_t(length));
    std::vector<float> acc(size_t(4 * length), 0.0f);

    // Rows are taken in event order; the first event whose row cannot be
    // taken still emits its bases before the row's error is raised.
    const bool rowsInvalid = quality.cols < 0 || quality.colStride == 0 || (quality.data == nullptr && quality.cols > 0);
    // Example: 10 events and a 7-row matrix give usable = 7; an invalid layout gives 0, so no row
    // is read.
    const int usable = rowsInvalid ? 0 : int(std::min<int64_t>(n, std::max<int64_t>(quality.rows, 0)));

    const s2s::Kernels& kern = kernels<k>();
    s2s::WalkArgs args{states.data,  states.stride,      moves.data,  moves.stride, quality.data, quality.rowStride,
                       quality.colStride, weights.data, weights.stride, codes.data(), acc.data()};
    int count = kern.walk(args, 0, usable, 0);
    if (usable < n) {
        // Emission only, so the failing event's bases are written before the error.
        args.acc = nullptr;
        kern.walk(args, usable, usable + 1, count);
        quality.row(usable);  // raises the row's error
    }
    // Resized only after the walks, so an error from row(usable) leaves qscores as it was.
    qscores.resize(size_t(length));
    finish(acc.data(), codes.data(), int(length), qscores.data(), adjuster);
}

template <int N>
void StatesToSequence<N>::contribute(std::vector<float>& accumulator, const Common::VecView<float>& row,
                                     const std::vector<int>& positions, float weight) {
    // The accumulator needs 4 entries per base up to the largest of the k positions.
    kernels<k>().contribute(accumulator.data(), row.data, row.stride, positions.data(), weight);
}

template <int N>
std::string StatesToSequence<N>::SequenceString(const Common::VecView<int>& states, Common::VecView<signed char> moves) {
    const int n = int(states.size);
    if (n == 0) return std::string();
    // Zeros unless moves match the path's length; otherwise compute_moves fills this buffer in
    // place through workView.
    std::vector<signed char> work(size_t(n), 0);
    if (moves.size == states.size) {
        for (int i = 0; i < n; ++i) work[size_t(i)] = moves[i];
    }
    Common::VecView<signed char> workView;
    workView.view(work.data(), n, 1);
    if (moves.size != states.size) compute_moves(states, workView, k, true);

    std::vector<signed char> codes(size_t(sequence_length(workView, n, k)));
    s2s::WalkArgs args{states.data, states.stride, work.data(), 1, nullptr, 0, 1, nullptr, 0, codes.data(), nullptr};
    kernels<k>().walk(args, 0, n, 0);

    static const char letters[] = "ACGT";
    std::string out(codes.size(), 'A');
    for (size_t i = 0; i < codes.size(); ++i) out[i] = letters[codes[i]];
    return out;
}

template struct StatesToSequence<64>;
template struct StatesToSequence<256>;
template struct StatesToSequence<1024>;
template struct StatesToSequence<4096>;
template struct StatesToSequence<16384>;

}  // namespace BasecallCommon
