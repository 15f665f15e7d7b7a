// Baseline x86-64 build of the rough alignment's table fill.
#define BV_NW_KERNEL_NS Generic
#include "twod/nw_row_kernel_impl.h"
