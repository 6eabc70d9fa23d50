#pragma once
// Building a function for more than one processor generation: the one way
// the code chooses by processor.

// A second version of the function built for AVX2 processors (x86-64-v3,
// which has fused multiply-add) next to the baseline one, chosen when the
// program loads (function templates too). Lanes are wider and instructions
// take three operands; where the source file is built with -ffp-contract=fast
// (see CMakeLists.txt) a multiply-add rounds once, so the two versions differ
// by a rounding, otherwise they compute the same values. GCC on x86-64 only,
// and not in the sanitizer builds, whose instrumentation the clones would
// bypass.
// TAPLO_AVX512_CLONES adds a third version for AVX-512 processors
// (x86-64-v4), for integer kernels that gain from its instructions (a
// multiply of 64-bit lanes, which AVX2 builds from three 32-bit ones); where
// they have floating point, it rounds as the AVX2 version does.
// Where a kernel's best layout differs by processor, TAPLO_AVX512_ONLY builds
// a function for AVX-512 processors only, and the caller takes it when
// TAPLO_HAS_AVX512() (never in the builds without clones).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define TAPLO_AVX2_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#define TAPLO_AVX512_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#define TAPLO_AVX512_ONLY __attribute__((target("arch=x86-64-v4")))
#define TAPLO_HAS_AVX512() (__builtin_cpu_supports("x86-64-v4") != 0)
#else
#define TAPLO_AVX2_CLONES
#define TAPLO_AVX512_CLONES
#define TAPLO_AVX512_ONLY
#define TAPLO_HAS_AVX512() false
#endif
