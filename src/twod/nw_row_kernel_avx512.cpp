// AVX-512 build (compiled with -mavx512f -mavx512bw) of the rough alignment's
// table fill.
#define BV_NW_KERNEL_NS Avx512
#include "twod/nw_row_kernel_impl.h"
