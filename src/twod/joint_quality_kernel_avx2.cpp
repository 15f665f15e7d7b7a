// AVX2 build (compiled with -mavx2 -mfma) of the joint posterior and quality kernel.
#define BV_JOINT_KERNEL_NS Avx2
#include "twod/joint_quality_kernel_impl.h"
