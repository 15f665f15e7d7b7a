#pragma once
// The node loop of the banded 2D Viterbi, built three times: baseline x86-64
// (namespace Generic), AVX2 (namespace Avx2) and AVX-512 (namespace Avx512).
// All give identical results.

#include <cstdint>

#include "twod/viterbi_2d.h"

namespace Basecall2D {
namespace Kernels {

struct NodeLoop {
    const Viterbi2D::Node* nodes;
    int nodeCount;
    int nT, nC;
    const int32_t* templateEmissions;    // nT x N
    const int32_t* complementEmissions;  // nC x N
    const int32_t* logStayTemplate;
    const int32_t* logMoveTemplate;
    const int32_t* logStayComplement;
    const int32_t* logMoveComplement;
    int32_t nsT, sT, nsC, sC;
    // Column rows of RowLength<N> entries: the N cell scores, then the step
    // group maxima (N/4 scores, N/4 states) and the skip group maxima (N/16,
    // N/16) of those scores, which the three successors of the cell share.
    int32_t* previousColumn;  // (nT + 1) rows; row 0 holds the prior
    int32_t* currentColumn;
    int32_t* missingRow;      // scores of a missing predecessor: minus infinity
    uint8_t* backPointer;       // nodeCount x N
};

#define BV_TWOD_KERNEL_DECLARATIONS                                                   \
    /* Scores every band node in order; returns the column of the last one. */       \
    template <int N>                                                                   \
    const int32_t* process_nodes(const NodeLoop& in);

template <int N>
constexpr int RowLength = N + 2 * (N / 4) + 2 * (N / 16);

namespace Generic {
BV_TWOD_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_TWOD_KERNEL_DECLARATIONS
}
namespace Avx512 {
BV_TWOD_KERNEL_DECLARATIONS
}
#undef BV_TWOD_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace Basecall2D
