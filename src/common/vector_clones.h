#pragma once
// ZELK_VECTOR_CLONES before a function compiles it three times, for processors with
// AVX-512, with AVX2 and for the x86-64 baseline, and picks the version for the processor
// the program runs on when it starts. Loops written without branches on their data then
// run as vector instructions where the processor has them, from one build that runs
// everywhere.
//
// The versions give identical results: the core is compiled without contracting a
// multiplication and an addition into one fused operation (-ffp-contract=off), and a
// vectorised loop performs the same operations on each element as the plain one.
// Sanitizer builds (whose run-time is not ready when the versions are picked, before
// main) and other compilers take the plain function.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZELK_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ZELK_VECTOR_CLONES
#endif
