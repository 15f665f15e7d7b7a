#pragma once
// The substitution matrix and penalties most barcode tests use: +5 for a
// match, -4 for a mismatch, window overhangs at 1 and every other gap at 3.

#include <boost/numeric/ublas/matrix.hpp>
#include <vector>

#include "barcoding/barcode_aligner.h"

inline boost::numeric::ublas::matrix<int> PlusFiveMinusFour() {
    boost::numeric::ublas::matrix<int> m(4, 4);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) m(i, j) = i == j ? 5 : -4;
    return m;
}

// start_gap1, end_gap1, open_gap1, extend_gap1, start_gap2, end_gap2, open_gap2, extend_gap2
inline std::vector<int> TestGaps() { return {3, 3, 3, 3, 1, 1, 3, 3}; }

inline Barcoding::BarcodeAligner TestAligner() { return {PlusFiveMinusFour(), TestGaps(), "ACGT"}; }
