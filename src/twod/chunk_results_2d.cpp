// Taking a decoded chunk back: how much of it to use, the joint posteriors
// along its 2D path, its sequence with qscores, and the re-anchoring of the
// next chunk's piece at the first position not used.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/cpu_dispatch.h"
#include "common/seq_utils.h"
#include "decoding/homopolymer_correction.h"
#include "decoding/states_to_sequence.h"
#include "twod/chunker_2d.h"
#include "twod/joint_quality_kernel.h"

namespace Basecall2D {

namespace {
template <typename T>
Common::VecView<T> viewOf(const std::vector<T>& v) {
    Common::VecView<T> out;
    out.view(v);
    return out;
}
}  // namespace

void Chunker2D::Receive2DResults(Chunk2D& chunk) {
    if (chunk.index != current_chunk) throw std::runtime_error("chunk index in Chunk2D and Chunker2D do not match.");
    if (chunk.alignment.size() != chunk.states.size())
        throw std::runtime_error("alignment and states length in Chunk2D do not match.");
    const int k = Common::kmer_length(int(chunk.template_posteriors.cols));
    const int n = int(chunk.alignment.size());
    const int used = std::max(FindLenToUse(chunk), 0);
    const bool anchored = used < n;
    const std::pair<int, int> anchor = anchored ? chunk.alignment[size_t(used)] : std::pair<int, int>{0, 0};
    chunk.states.resize(size_t(used));
    chunk.alignment.resize(size_t(used));
    chunk.moves.resize(std::min(chunk.moves.size(), size_t(used)));

    auto scored = MakeScoredSeq(chunk);
    const BasecallCommon::ScoredSeq& seq = scored.second;
    // A chunk that continues joined results adds only the bases its first
    // move brings; the first chunk to contribute (not always chunk 0: an
    // earlier one may have had no cut position) adds all k of its first state.
    const int skip = alignment.empty() || chunk.moves.empty() ? 0 : k - chunk.moves[0];
    const int keep = std::max(int(seq.sequence.size()) - skip, 0);
    if (keep >= 1) {
        scored_seq.sequence.append(seq.sequence, size_t(skip), std::string::npos);
        scored_seq.qscores.insert(scored_seq.qscores.end(), seq.qscores.begin() + skip, seq.qscores.begin() + skip + keep);
    }
    for (auto& p : chunk.alignment) {
        if (p.first != -1) p.first += chunk.template_start;
        if (p.second != -1) p.second += chunk.complement_start;
    }
    if (used >= 1) {
        alignment.insert(alignment.end(), chunk.alignment.begin(), chunk.alignment.end());
        states.insert(states.end(), chunk.states.begin(), chunk.states.end());
        moves.insert(moves.end(), chunk.moves.begin(), chunk.moves.end());
        const Common::MatView<float>& q = scored.first.view;
        if (q.cols != 4 * k) throw std::runtime_error("Quality data has wrong shape.");
        quality_data.storage.insert(quality_data.storage.end(), scored.first.storage.begin(),
                                    scored.first.storage.begin() + long(used) * 4 * k);
        quality_data.view.view(quality_data.storage.data(), int(quality_data.storage.size() / size_t(4 * k)), 4 * k);
    }
    ++current_chunk;
    if (!anchored || current_chunk >= num_chunks) return;
    // The next chunk starts at the anchor. A straight path from there to the
    // next piece stands in for the rough alignment of the stretch decoded
    // again (at least `overlap` events, a whole chunk when nothing was used);
    // where that stretch departs from it by more than the band's width, the
    // band around it would miss the strands' pairing, so the next piece
    // follows this one's rough alignment from the anchor on instead.
    const std::pair<int, int> start{anchor.first + chunk.template_start, anchor.second + chunk.complement_start};
    Pairs& next = chunk_alignments[size_t(current_chunk)];
    const Pairs& piece = chunk_alignments[size_t(current_chunk - 1)];
    const auto from = std::find_if(piece.begin(), piece.end(), [&start](const std::pair<int, int>& p) {
        return p.first >= start.first && p.second >= start.second;
    });
    if (band_size >= 0 && departsFromLine(from, piece.end(), start, next.front(), 2 * band_size + 1))
        next.insert(next.begin(), from, piece.end());
    AdaptAlignment(next, start);
}

bool Chunker2D::departsFromLine(Pairs::const_iterator first, Pairs::const_iterator last, std::pair<int, int> from,
                                std::pair<int, int> to, int width) {
    const double dT = to.first - from.first, dC = to.second - from.second;
    for (auto p = first; p != last; ++p) {
        // Distance along the strand that advances less, as the straight path
        // interpolates it.
        const double off = dT >= dC ? p->second - (from.second + (p->first - from.first) * (dT > 0 ? dC / dT : 0.0))
                                    : p->first - (from.first + (p->second - from.second) * (dC > 0 ? dT / dC : 0.0));
        if (std::abs(off) > width) return true;
    }
    return false;
}

int Chunker2D::FindLenToUse(const Chunk2D& chunk) const {
    const int n = int(chunk.alignment.size());
    if (n == 0) return 0;
    if (chunk.index == num_chunks - 1) return n;
    const Pairs& piece = chunk_alignments[size_t(chunk.index)];
    const int tLimit = piece.back().first - piece.front().first + 1 - overlap;
    const int cLimit = piece.back().second - piece.front().second + 1 - overlap;
    for (int i = std::max(n - overlap, 0); i >= n / 2; --i) {
        const auto& p = chunk.alignment[size_t(i)];
        if (p.first != -1 && p.second != -1 && p.first <= tLimit && p.second <= cLimit) return i;
    }
    return -1;
}

void Chunker2D::AdaptAlignment(Pairs& piece, std::pair<int, int> anchor) {
    const int aT = anchor.first, aC = anchor.second;
    const int dT = piece.front().first - aT, dC = piece.front().second - aC;
    const int m = std::max(dT, dC);
    if (m <= 0) return;
    Pairs prefix;
    prefix.reserve(size_t(m) + piece.size());
    if (dT > dC) {
        const float step = float(dC) / float(m);
        for (int i = 0; i < m; ++i) prefix.emplace_back(aT + i, int(float(aC) + float(i) * step));
    } else {
        const float step = float(dT) / float(m);
        for (int i = 0; i < m; ++i) prefix.emplace_back(int(float(aT) + float(i) * step), aC + i);
    }
    prefix.insert(prefix.end(), piece.begin(), piece.end());
    piece.swap(prefix);
}

std::pair<BasecallCommon::MatViewWithData, BasecallCommon::ScoredSeq> Chunker2D::MakeScoredSeq(Chunk2D& chunk) const {
    switch (chunk.template_posteriors.cols) {
        case 64: return MakeScoredSeqTempl<64>(chunk);
        case 256: return MakeScoredSeqTempl<256>(chunk);
        case 1024: return MakeScoredSeqTempl<1024>(chunk);
        case 4096: return MakeScoredSeqTempl<4096>(chunk);
        default: throw std::runtime_error("Chunker2D::MakeScoredSeq(): numStates is not allowed.");
    }
}

template <int N>
std::pair<BasecallCommon::MatViewWithData, BasecallCommon::ScoredSeq> Chunker2D::MakeScoredSeqTempl(Chunk2D& chunk) const {
    constexpr int k = BasecallCommon::StatesToSequence<N>::k;
    std::vector<signed char> mv = chunk.moves;
    const size_t n = chunk.states.size();
    if (chunk.alignment.size() != n || mv.size() != n)
        throw std::runtime_error("Chunker2D::MakeScoredSeq(): input sizes do not match.");
    if (homopolymer_correct) {
        std::vector<float> dwells(n);
        for (size_t i = 0; i < n; ++i) {
            const auto [t, c] = chunk.alignment[i];
            if (t == -1) dwells[i] = float(chunk.complement_events.length[c]);
            else if (c == -1) dwells[i] = float(chunk.template_events.length[t]);
            else dwells[i] = float(chunk.template_events.length[t] + chunk.complement_events.length[c]) / 2.0f;
        }
        BasecallCommon::homopolymerDwellCorrection<float>(viewOf(chunk.states), dwells, mv, N);
    }
    BasecallCommon::MatViewWithData quality(int(n), 4 * k);
    jointQuality<N>(chunk.alignment, chunk.template_posteriors, chunk.complement_posteriors, joint_work,
                    quality.storage.data(), nullptr);
    const std::vector<float> weights(n, 1.0f);
    std::vector<signed char> codes;
    BasecallCommon::ScoredSeq seq;
    if (n > 0)
        BasecallCommon::StatesToSequence<N>::SequenceAndScores(viewOf(chunk.states), viewOf(mv), quality.view,
                                                                viewOf(weights), qscore_adjuster, codes, seq.qscores);
    seq.sequence = Common::seq_vector_to_string(viewOf(codes));
    return {std::move(quality), std::move(seq)};
}

template <int N>
BasecallCommon::MatViewWithData Chunker2D::MultiplyPosteriors(const Pairs& path, Common::MatView<float> tp,
                                                              Common::MatView<float> cp) {
    BasecallCommon::MatViewWithData out(int(path.size()), N);
    JointWork work;
    std::vector<float> quality(path.size() * 4 * size_t(BasecallCommon::StatesToSequence<N>::k));
    jointQuality<N>(path, tp, cp, work, quality.data(), out.storage.data());
    return out;
}

namespace {
// The table itself when its states are contiguous, else a dense copy of it in dense.
const float* denseRows(const Common::MatView<float>& m, std::vector<float>& dense, int64_t& rowStride) {
    rowStride = m.rowStride;
    if (m.colStride == 1) return m.data;
    dense.resize(size_t(m.rows * m.cols));
    for (int64_t i = 0; i < m.rows; ++i)
        for (int64_t j = 0; j < m.cols; ++j) dense[size_t(i * m.cols + j)] = m(i, j);
    rowStride = m.cols;
    return dense.data();
}

// The partner of a single-strand row: a row of ones as long as the largest state count.
const float* ones() {
    static const std::vector<float> row(4096, 1.0f);
    return row.data();
}
}  // namespace

template <int N>
void Chunker2D::jointQuality(const Pairs& path, Common::MatView<float> tp, Common::MatView<float> cp, JointWork& work,
                             float* quality, float* posteriors) {
    const size_t n = path.size();
    int64_t tStride = 0, cStride = 0;
    const float* t0 = denseRows(tp, work.denseTemplate, tStride);
    const float* c0 = denseRows(cp, work.denseComplement, cStride);
    work.first.resize(n);
    work.second.resize(n);
    work.joint.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto [t, c] = path[i];
        if (t == -1 && c == -1) throw std::runtime_error("2D basecall alignment contains illegal position (-1,-1).");
        // A position with one strand takes that strand's row unchanged.
        work.first[i] = t == -1 ? c0 + int64_t(c) * cStride : t0 + int64_t(t) * tStride;
        work.second[i] = t == -1 || c == -1 ? ones() : c0 + int64_t(c) * cStride;
        work.joint[i] = t == -1 || c == -1 ? 0 : -1;
    }
    work.scratch.resize(size_t(Kernels::joint_scratch_size<N>()));
    const Kernels::JointRows rows{int(n), work.first.data(), work.second.data(), work.joint.data(), work.scratch.data()};
    if (Common::cpu_has_avx2_fma())
        Kernels::Avx2::joint_quality<N>(rows, quality, posteriors);
    else
        Kernels::Generic::joint_quality<N>(rows, quality, posteriors);
}

template BasecallCommon::MatViewWithData Chunker2D::MultiplyPosteriors<64>(const Pairs&, Common::MatView<float>, Common::MatView<float>);
template BasecallCommon::MatViewWithData Chunker2D::MultiplyPosteriors<256>(const Pairs&, Common::MatView<float>, Common::MatView<float>);
template BasecallCommon::MatViewWithData Chunker2D::MultiplyPosteriors<1024>(const Pairs&, Common::MatView<float>, Common::MatView<float>);
template BasecallCommon::MatViewWithData Chunker2D::MultiplyPosteriors<4096>(const Pairs&, Common::MatView<float>, Common::MatView<float>);

}  // namespace Basecall2D
