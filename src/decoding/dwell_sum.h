#pragma once
// Exact sum of unsigned sample counts, with an AVX2 build chosen at run time.

#include <cstddef>

namespace BasecallCommon {

unsigned long sum_dwells(const unsigned long* dwells, size_t n);
unsigned long sum_dwells_avx2(const unsigned long* dwells, size_t n);

}  // namespace BasecallCommon
