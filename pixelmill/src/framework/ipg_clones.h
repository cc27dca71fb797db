// Pixelmill's integer row loops are built more than once on x86-64 with GCC: for processors with
// AVX-512 (x86-64-v4), with AVX2, and for any; the processor picks one at load time. The integers
// are the same either way. Loops with floating-point arithmetic keep to their own clones: a wider
// target may fuse a multiply and an add, which rounds once instead of twice.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define IPG_INTEGER_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define IPG_INTEGER_CLONES
#endif
