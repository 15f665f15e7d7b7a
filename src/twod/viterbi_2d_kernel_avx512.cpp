// AVX-512 build (compiled with -mavx512f -mavx512bw) of the 2D Viterbi node
// loop.
#define BV_TWOD_KERNEL_NS Avx512
#include "twod/viterbi_2d_kernel_impl.h"
