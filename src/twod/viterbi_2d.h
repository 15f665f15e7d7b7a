#pragma once
// Banded joint Viterbi decode of one chunk of a two-strand read: the best path
// through k-mer states and through (template event, complement event) cells,
// where a 2D position consumes an event of both strands or of one strand only.
// The complement arrives reversed and mapped to reverse-complement states, so
// both strands read the same sequence. Scores are integer logs (100 x ln p).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/allocator.h"
#include "common/mat_view.h"
#include "common/vec_view.h"
#include "twod/work_buffer.h"

namespace Basecall2D {

template <typename T>
using AlignedVector = std::vector<T, Common::Allocator<T, 32>>;

/// 100 x ln(max(p, 1e-10)) in single precision, truncated; not-a-number
/// counts as the floor. A value above 1 is no probability (an infinite skip
/// share among them, whose score no int holds): it counts as 1.
inline int32_t LogScore(float p) {
    const float q = p > 1e-10f ? std::min(p, 1.0f) : 1e-10f;
    return static_cast<int32_t>(100.0f * std::log(q));
}

constexpr int32_t kMinusInfinity = -100000000;
constexpr int32_t kSkipPenalty = 24000;
/// Each new base is one of four (-LogScore(1/4)). The strands' own models
/// give a step one of its four successors, but the move scores count the
/// whole move probability, and the posteriors cannot tell a stay in a
/// homopolymer k-mer from a step into itself: without this cost a diagonal
/// step beats a diagonal stay whenever the stay probability is below one
/// half, and every homopolymer k-mer that both strands show for two events
/// gains a base.
constexpr int32_t kBaseChoice = 138;
/// A base that only one strand shows: the other strand skips it to one of
/// sixteen successors (-LogScore(1/16)) besides paying its skip probability.
/// Without it one strand's run of spurious events is followed as a run of
/// extra bases, or spelled once by each strand in turn.
constexpr int32_t kOneStrandBase = 277;

class Viterbi2DBase {
public:
    virtual ~Viterbi2DBase() = default;
    virtual void Call(const Common::MatView<float>& templatePost, const Common::MatView<float>& complementPost,
                      const Common::VecView<float>& templateStay, const Common::VecView<float>& complementStay,
                      const std::vector<int>& bandStart, const std::vector<int>& bandEnd,
                      const std::vector<int>& prior, std::vector<std::pair<int, int>>& alignment,
                      std::vector<int16_t>& states) = 0;

    /// Template events that each complement event of the chunk may pair with
    /// (inclusive): squares of half-width bandSize around every pair of the
    /// rough alignment, clipped to the chunk.
    static void MakeBand(const std::vector<std::pair<int, int>>& alignment, int bandSize,
                         std::vector<int>& bandStart, std::vector<int>& bandEnd);
};

class Viterbi2D : public Viterbi2DBase {
public:
    /// One band cell; node 0 is the start node before the first cell.
    struct Node {
        int32_t templatePos;
        int32_t complementPos;
        int32_t leftNode;  // (t - 1, c)
        int32_t upNode;    // (t, c - 1)
        int32_t diagNode;  // (t - 1, c - 1)
    };
    enum Kind : uint8_t { kDiagonal = 0, kTemplateOnly = 1, kComplementOnly = 2, kStart = 3 };
    /// A back pointer byte: which member of the predecessor group (bits 0-3;
    /// 0 for a stay), the move (4-5) and the predecessor kind (6-7).
    static constexpr int kMoveShift = 4, kKindShift = 6, kMemberMask = 0xf;

    /// The large buffers of a decode. A caller that decodes chunk after chunk
    /// hands the same workspace to each decoder, so its memory is allocated
    /// (and first touched) once rather than for every chunk.
    struct Workspace {
        WorkVector<Node> bandNodes;
        WorkVector<uint8_t> backPointer;
        WorkVector<int32_t> templateEmissions, complementEmissions;
        WorkVector<int32_t> columnBufferA, columnBufferB;
        /// The rough alignment's step table, as large and as long-lived.
        WorkVector<uint8_t> alignmentSteps;
    };

    /// nodeCount: 1 + the band's cell count; maxLength: the longest strand of
    /// the call; numStates: 64, 256, 1024 or 4096.
    Viterbi2D(int nodeCount, int maxLength, int numStates, float templateSkip, float complementSkip,
              std::shared_ptr<Workspace> workspace = nullptr);

    void Call(const Common::MatView<float>& templatePost, const Common::MatView<float>& complementPost,
              const Common::VecView<float>& templateStay, const Common::VecView<float>& complementStay,
              const std::vector<int>& bandStart, const std::vector<int>& bandEnd, const std::vector<int>& prior,
              std::vector<std::pair<int, int>>& alignment, std::vector<int16_t>& states) override;

    /// Build of the node loop that decodes: the fastest the CPU runs, unless
    /// a test or benchmark picks another (one the CPU runs).
    enum class Kernel { Fastest, Baseline, Avx2, Avx512 };
    static std::atomic<Kernel> kernel;

    /// State move of every 2D position of the last call (0 stay, 1 step, 2 skip).
    std::vector<signed char> moves;

    /// The node graph of the last call, start node first.
    std::vector<Node> Nodes() const { return {bandNodes.begin(), bandNodes.begin() + nodeCount}; }

private:
    size_t rowLength() const { return size_t(numStates) + size_t(numStates / 2 + numStates / 8); }
    void initNodes(const std::vector<int>& bandStart, const std::vector<int>& bandEnd);
    void fillEmissions(const Common::MatView<float>& post, int n, WorkVector<int32_t>& out);
    const int32_t* processNodes(const Common::VecView<float>& templateStay, const Common::VecView<float>& complementStay);
    void backTrace(const int32_t* lastColumn, std::vector<std::pair<int, int>>& alignment, std::vector<int16_t>& states);

    std::shared_ptr<Workspace> work;
    WorkVector<Node>& bandNodes;
    // Per band cell and state: how the best path into it arrived (one byte).
    WorkVector<uint8_t>& backPointer;
    WorkVector<int32_t>& templateEmissions;
    WorkVector<int32_t>& complementEmissions;
    WorkVector<int32_t>& columnBufferA;
    WorkVector<int32_t>& columnBufferB;
    int32_t logNoSkipTemplate, logSkipTemplate, logNoSkipComplement, logSkipComplement;
    AlignedVector<int32_t> missingRow;  // source row of a missing predecessor
    AlignedVector<int32_t> logStayTemplate, logMoveTemplate, logStayComplement, logMoveComplement;
    int numStates;
    int maxLength;
    int nodeCount;
    int templateLength = 0, complementLength = 0;
};

}  // namespace Basecall2D
