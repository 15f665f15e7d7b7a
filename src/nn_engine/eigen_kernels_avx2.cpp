// AVX2+FMA copy of the Eigen kernels. Eigen's templates get a namespace of
// their own here: compiled with other flags but the same names, the linker
// would keep one copy of each and run AVX2 code on every processor (or
// baseline code here).
#define Eigen Eigen_avx2
#define EIGEN_KERNELS_VARIANT avx2
#include "nn_engine/eigen_kernels_impl.h"
