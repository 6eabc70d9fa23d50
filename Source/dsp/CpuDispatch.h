#pragma once
// Building a function for more than one processor generation: the one way
// the code chooses by processor.

// A second version of the function built for AVX2 processors next to the
// baseline one, chosen when the program loads (function templates too). Lanes
// are wider and instructions take three operands, the operations and their
// order stay (no fused multiply-add), so both versions compute the same
// values. GCC on x86-64 only, and not in the sanitizer builds, whose
// instrumentation the clones would bypass.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define TAPLO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAPLO_AVX2_CLONES
#endif
