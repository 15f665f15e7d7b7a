#pragma once
// Run-time choice between the baseline x86-64 build of a kernel and its
// AVX2+FMA variant (compiled from a *_avx2.cpp file) or AVX-512 variant (a
// *_avx512.cpp file). All variants of a kernel give one behaviour; the choice
// only changes speed.

namespace Common {

/// True when the CPU runs AVX2 and FMA instructions. Evaluated once.
inline bool cpu_has_avx2_fma() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return supported;
}

/// True when the CPU (and the system) runs AVX-512 F and BW instructions.
inline bool cpu_has_avx512() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return supported;
}

}  // namespace Common
