#pragma once
// The node loop of the banded 2D Viterbi, built twice: baseline x86-64
// (namespace Generic) and AVX2 (namespace Avx2). Both give identical results.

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
    int32_t* previousColumn;  // (nT + 1) x N; row 0 holds the prior
    int32_t* currentColumn;
    const int32_t* missingRow;  // N x minus infinity
    int32_t* groupWork;         // 3 x (2 x N/4 + 2 x N/16)
    uint16_t* backPointer;      // nodeCount x N
};

#define BV_TWOD_KERNEL_DECLARATIONS                                                   \
    /* Scores every band node in order; returns the column of the last one. */       \
    template <int N>                                                                   \
    const int32_t* process_nodes(const NodeLoop& in);

namespace Generic {
BV_TWOD_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_TWOD_KERNEL_DECLARATIONS
}
#undef BV_TWOD_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace Basecall2D
