#pragma once
// Building a function for more than one processor generation.

// For functions whose inner loops vectorise: a second version built for AVX2
// processors next to the baseline one, chosen when the program loads. Lanes
// are wider, the operations and their order stay (no fused multiply-add), so
// both versions compute the same values. GCC on x86-64 only, and not in the
// sanitizer builds.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define TAPLO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAPLO_AVX2_CLONES
#endif
