/*
 * Runs one banded 2D decode per call. Call checks its inputs against the sizes fixed at
 * construction, lays the band out as numbered nodes, and turns posteriors and stay probabilities
 * into integer log scores. It then runs the node-loop build that the CPU supports and walks the
 * back pointers from the last cell back to the start node. The large buffers live in a Workspace
 * that several decoders may share, so decoders built on the same workspace write the same memory.
 * MakeBand is static and builds the bandStart and bandEnd vectors that Call takes.
 */
#include "twod/viterbi_2d.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/cpu_dispatch.h"
#include "twod/log_score_table.h"
#include "twod/viterbi_2d_kernel.h"

namespace Basecall2D {

void Viterbi2DBase::MakeBand(const std::vector<std::pair<int, int>>& alignment, int bandSize,
                             std::vector<int>& bandStart, std::vector<int>& bandEnd) {
    // The lengths span from the first pair to the last, so an empty alignment gives no complement
    // rows at all.
    int lenT = 0, lenC = 0;
    if (!alignment.empty()) {
        lenT = alignment.back().first - alignment.front().first + 1;
        lenC = alignment.back().second - alignment.front().second + 1;
    }
    // Each row starts at start lenT - 1 and end 0, which is empty whenever lenT exceeds 1, and is
    // only ever widened; a negative bandSize returns these rows unchanged.
    bandStart.resize(size_t(std::max(lenC, 0)), lenT - 1);
    bandEnd.resize(size_t(std::max(lenC, 0)), 0);
    if (bandSize < 0) return;
    int t = 0, c = lenC - 1;
    for (const auto& pair : alignment) {
        // A -1 keeps the last position seen on that strand, so a one-strand pair still widens the
        // band around the current cell.
        if (pair.first != -1) t = pair.first;
        if (pair.second != -1) c = pair.second;
        // Example: bandSize 1 and pair (5, 3) widen rows 2 to 4 to cover at least template events
        // 4 to 6, clipped to [0, lenT - 1].
        const int lo = std::max(c - bandSize, 0), hi = std::min(c + bandSize, lenC - 1);
        for (int cc = lo; cc <= hi; ++cc) {
            bandStart[size_t(cc)] = std::max(0, std::min(bandStart[size_t(cc)], t - bandSize));
            bandEnd[size_t(cc)] = std::min(lenT - 1, std::max(bandEnd[size_t(cc)], t + bandSize));
        }
    }
}

// Fastest is resolved to a concrete build on each call in processNodes; a test or benchmark may
// store another value.
std::atomic<Viterbi2D::Kernel> Viterbi2D::kernel{Viterbi2D::Kernel::Fastest};

namespace {
template <int N>
const int32_t* run(Viterbi2D::Kernel k, const Kernels::NodeLoop& in) {
    switch (k) {
        case Viterbi2D::Kernel::Avx512: return Kernels::Avx512::process_nodes<N>(in);
        case Viterbi2D::Kernel::Avx2: return Kernels::Avx2::process_nodes<N>(in);
        // Baseline lands here and runs the generic build; Fastest never reaches this switch.
        default: return Kernels::Generic::process_nodes<N>(in);
    }
}

// Grows a buffer to at least n entries, with room to spare so that a run of
// slightly larger chunks does not grow it each time; what it held is
// overwritten before it is read.
template <typename V>
void reserveEntries(V& v, size_t n) {
    // Example: n = 1000 grows the buffer to 1250 entries, while a buffer that is already long
    // enough keeps its size.
    if (v.size() < n) v.resize(n + n / 4);
}
}  // namespace

Viterbi2D::Viterbi2D(int nodeCount_, int maxLength_, int numStates_, float templateSkip, float complementSkip,
                     std::shared_ptr<Workspace> workspace)
    : work(workspace ? std::move(workspace) : std::make_shared<Workspace>()), bandNodes(work->bandNodes),
      backPointer(work->backPointer), templateEmissions(work->templateEmissions),
      complementEmissions(work->complementEmissions), columnBufferA(work->columnBufferA),
      columnBufferB(work->columnBufferB), numStates(numStates_), maxLength(maxLength_), nodeCount(nodeCount_) {
    // The node loop is instantiated only for these four state counts, and processNodes dispatches
    // on them.
    if (numStates != 64 && numStates != 256 && numStates != 1024 && numStates != 4096)
        throw std::runtime_error("Viterbi2D: state count must be 64, 256, 1024 or 4096, got " + std::to_string(numStates) + ".");
    if (nodeCount < 1 || maxLength < 0)
        throw std::runtime_error("Viterbi2D: node count must be at least 1 and strand length at least 0.");
    const size_t N = size_t(numStates), L = size_t(maxLength);
    reserveEntries(bandNodes, size_t(nodeCount));
    // The start node has no position and no links; only the first band cell points to it, as its
    // diagonal predecessor.
    bandNodes[0] = Node{-1, -1, -1, -1, -1};
    // Every band node's entries are written before the backtrace reads them.
    reserveEntries(backPointer, size_t(nodeCount) * N);
    // Node 0's N back-pointer bytes carry kind kStart (3 << 6, byte 192), with move and member 0.
    std::fill(backPointer.begin(), backPointer.begin() + long(N), uint8_t(kStart << kKindShift));
    logNoSkipTemplate = LogScore(1.0f - templateSkip);
    logSkipTemplate = LogScore(templateSkip);
    logNoSkipComplement = LogScore(1.0f - complementSkip);
    logSkipComplement = LogScore(complementSkip);
    reserveEntries(templateEmissions, L * N);
    reserveEntries(complementEmissions, L * N);
    // A column row is read only through a link to a band cell, which has been
    // scored before; the first cell reads the prior.
    const size_t R = rowLength();
    // Row t + 1 of a column holds template event t and row 0 holds the start, hence L + 1 rows.
    reserveEntries(columnBufferA, (L + 1) * R);
    reserveEntries(columnBufferB, (L + 1) * R);
    missingRow.assign(R, kMinusInfinity);
    logStayTemplate.assign(L, 0);
    logMoveTemplate.assign(L, 0);
    logStayComplement.assign(L, 0);
    logMoveComplement.assign(L, 0);
}

void Viterbi2D::initNodes(const std::vector<int>& bandStart, const std::vector<int>& bandEnd) {
    // Nodes are numbered from 1 in complement-major order, so each column's cells follow straight
    // after the previous column's cells.
    int i = 1;
    for (int c = 0; c < complementLength; ++c) {
        const int start = bandStart[size_t(c)], end = bandEnd[size_t(c)];
        const bool havePrev = c > 0;
        const int pStart = havePrev ? bandStart[size_t(c - 1)] : 0, pEnd = havePrev ? bandEnd[size_t(c - 1)] : -1;
        for (int t = start; t <= end; ++t, ++i) {
            Node& nd = bandNodes[size_t(i)];
            nd.templatePos = t;
            nd.complementPos = c;
            nd.leftNode = t == start ? -1 : i - 1;
            // The previous column's cell at t sits pEnd - t + 1 places back from the first cell of
            // this column, plus t - start. Example: the previous band [2, 5] uses nodes 1-4, and
            // this band [3, 6] starts at node 5; t = 4 at i = 6 gives up 3 and diag 2.
            nd.upNode = (!havePrev || t < pStart || t > pEnd) ? -1 : i + start - pEnd - 1;
            // The first cell links diagonally to the start node wherever it lies; Call supplies
            // the row it reads.
            if (i == 1) nd.diagNode = 0;
            else nd.diagNode = (!havePrev || t - 1 < pStart || t - 1 > pEnd) ? -1 : i + start - pEnd - 2;
        }
    }
}

void Viterbi2D::fillEmissions(const Common::MatView<float>& post, int n, WorkVector<int32_t>& out) {
    const size_t N = size_t(numStates);
    for (int e = 0; e < n; ++e) LogScores(post.data + e * post.rowStride, numStates, out.data() + size_t(e) * N);
}

const int32_t* Viterbi2D::processNodes(const Common::VecView<float>& templateStay,
                                       const Common::VecView<float>& complementStay) {
    // Each event's stay and move scores feed every band cell on that event.
    for (int t = 0; t < templateLength; ++t) {
        logStayTemplate[size_t(t)] = LogScore(templateStay[t]);
        logMoveTemplate[size_t(t)] = LogScore(1.0f - templateStay[t]);
    }
    for (int c = 0; c < complementLength; ++c) {
        logStayComplement[size_t(c)] = LogScore(complementStay[c]);
        logMoveComplement[size_t(c)] = LogScore(1.0f - complementStay[c]);
    }
    // Buffer B goes in as the previous column, with the prior in its row 0, and A as the current
    // column.
    Kernels::NodeLoop in{bandNodes.data(), nodeCount, templateLength, complementLength,
                         templateEmissions.data(), complementEmissions.data(),
                         logStayTemplate.data(), logMoveTemplate.data(), logStayComplement.data(), logMoveComplement.data(),
                         logNoSkipTemplate, logSkipTemplate, logNoSkipComplement, logSkipComplement,
                         columnBufferB.data(), columnBufferA.data(), missingRow.data(),
                         backPointer.data()};
    Kernel k = kernel.load(std::memory_order_relaxed);
    // The CPU checks run only for Fastest; a build stored explicitly is used as it is.
    if (k == Kernel::Fastest)
        k = Common::cpu_has_avx512() ? Kernel::Avx512 : Common::cpu_has_avx2_fma() ? Kernel::Avx2 : Kernel::Baseline;
    switch (numStates) {
        case 64: return run<64>(k, in);
        case 256: return run<256>(k, in);
        case 1024: return run<1024>(k, in);
        // 4096 is the only count left, because the constructor rejects all others.
        default: return run<4096>(k, in);
    }
}

void Viterbi2D::backTrace(const int32_t* lastColumn, std::vector<std::pair<int, int>>& alignment,
                          std::vector<int16_t>& states) {
    alignment.clear();
    states.clear();
    moves.clear();
    // With no band cells there is no path, and all three outputs stay empty.
    if (nodeCount < 2) return;
    const size_t N = size_t(numStates);
    int node = nodeCount - 1;
    // The row of the last cell's template event, offset by one past the prior row.
    const int32_t* row = lastColumn + size_t(bandNodes[size_t(node)].templatePos + 1) * rowLength();
    // The path ends in the best-scoring state of the last cell.
    int state = int(std::max_element(row, row + N) - row);  // first maximum: lowest state
    while (node > 0) {
        const Node& nd = bandNodes[size_t(node)];
        const size_t cell = size_t(node) * N + size_t(state);
        // Each byte gives the predecessor node by its kind, the state move, and which member of
        // the predecessor group won.
        const int packed = backPointer[cell];
        const int kind = packed >> kKindShift;
        const int move = (packed >> kMoveShift) & 3;
        moves.push_back(static_cast<signed char>(move));
        states.push_back(static_cast<int16_t>(state));
        if (kind == kDiagonal) {
            alignment.emplace_back(nd.templatePos, nd.complementPos);
            node = nd.diagNode;
        } else if (kind == kTemplateOnly) {
            alignment.emplace_back(nd.templatePos, -1);
            node = nd.leftNode;
        } else if (kind == kComplementOnly) {
            alignment.emplace_back(-1, nd.complementPos);
            node = nd.upNode;
        } else {
            throw std::runtime_error("Error in backtrace. Unrecognised movement value.");
        }
        // Step predecessors of s are s / 4 + j N/4, skip predecessors s / 16 + j N/16.
        const int member = packed & kMemberMask;
        // Example: N = 64, state 37, member 2: a step gives 9 + 2 * 16 = 41, and a skip gives 2 +
        // 2 * 4 = 10; a stay keeps 37.
        if (move == 1) state = (state >> 2) + member * (numStates / 4);
        else if (move == 2) state = (state >> 4) + member * (numStates / 16);
    }
    // The walk collects cells from last to first; the reversals put alignment, states and moves in
    // chunk order.
    std::reverse(alignment.begin(), alignment.end());
    std::reverse(states.begin(), states.end());
    std::reverse(moves.begin(), moves.end());
}

void Viterbi2D::Call(const Common::MatView<float>& templatePost, const Common::MatView<float>& complementPost,
                     const Common::VecView<float>& templateStay, const Common::VecView<float>& complementStay,
                     const std::vector<int>& bandStart, const std::vector<int>& bandEnd, const std::vector<int>& prior,
                     std::vector<std::pair<int, int>>& alignment, std::vector<int16_t>& states) {
    templateLength = int(templatePost.rows);
    complementLength = int(complementPost.rows);
    if (templateLength > maxLength || complementLength > maxLength)
        throw std::runtime_error("Viterbi2D: more events than the decoder was sized for.");
    if ((templateLength > 0 && templatePost.cols < numStates) || (complementLength > 0 && complementPost.cols < numStates) ||
        templatePost.colStride != 1 || complementPost.colStride != 1)
        throw std::runtime_error("Viterbi2D: posterior rows must hold the state count as contiguous values.");
    if (templateStay.size < templateLength || complementStay.size < complementLength)
        throw std::runtime_error("Viterbi2D: one stay probability per event is needed.");
    if (prior.size() != size_t(numStates))
        throw std::runtime_error("Viterbi2D: the prior must hold one score per state.");
    if (bandStart.size() < size_t(complementLength) || bandEnd.size() < size_t(complementLength))
        throw std::runtime_error("Viterbi2D: the band must have one entry per complement event.");
    // An empty row (end below start) counts no cells and is not range-checked.
    long cells = 0;
    for (int c = 0; c < complementLength; ++c) {
        const int s = bandStart[size_t(c)], e = bandEnd[size_t(c)];
        if (e >= s && (s < 0 || e >= templateLength))
            throw std::runtime_error("Viterbi2D: band of complement event " + std::to_string(c) + " lies outside the template events.");
        cells += std::max(e - s + 1, 0);
    }
    // The buffers were sized from nodeCount at construction, so the band must have exactly that
    // many cells.
    if (cells + 1 != nodeCount) throw std::runtime_error("Viterbi2D: node count does not match the band.");

    // The prior becomes row 0 of the previous column, the start node's row.
    std::copy(prior.begin(), prior.end(), columnBufferB.begin());
    initNodes(bandStart, bandEnd);
    // The first band cell is linked to the start node and reads its row of
    // the column before it: the prior when that cell is (0, 0), otherwise a
    // row of zeros. When complement event 0 has no cell, the columns have
    // been exchanged once before the first cell, so its row is in buffer A,
    // which holds scores of an earlier call.
    if (nodeCount > 1) {
        const Node& first = bandNodes[1];
        if (first.complementPos > 0)
            std::fill_n(columnBufferA.begin() + long(first.templatePos) * long(rowLength()), numStates, 0);
        else if (first.templatePos > 0)
            std::fill_n(columnBufferB.begin() + long(first.templatePos) * long(rowLength()), numStates, 0);
    }
    fillEmissions(templatePost, templateLength, templateEmissions);
    fillEmissions(complementPost, complementLength, complementEmissions);
    // The emissions must be filled first, because the node loop reads them through the pointers
    // bound in processNodes.
    const int32_t* last = processNodes(templateStay, complementStay);
    backTrace(last, alignment, states);
}

}  // namespace Basecall2D
