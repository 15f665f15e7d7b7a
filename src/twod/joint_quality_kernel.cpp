// Baseline x86-64 build of the joint posterior and quality kernel.
#define BV_JOINT_KERNEL_NS Generic
#include "twod/joint_quality_kernel_impl.h"
