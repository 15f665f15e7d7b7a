// Baseline x86-64 build of the 2D Viterbi node loop.
#define BV_TWOD_KERNEL_NS Generic
#include "twod/viterbi_2d_kernel_impl.h"
