// AVX2 build (compiled with -mavx2 -mfma) of the rough alignment's table fill.
#define BV_NW_KERNEL_NS Avx2
#include "twod/nw_row_kernel_impl.h"
