// AVX2 build (compiled with -mavx2 -mfma) of the 2D Viterbi node loop.
#define BV_TWOD_KERNEL_NS Avx2
#include "twod/viterbi_2d_kernel_impl.h"
