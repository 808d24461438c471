// Internal to the core: the x86-64 intrinsics, for the files that hold vector
// forms of a stage.
#ifndef MORVEX_HASH_SIMD_INTRINSICS_H
#define MORVEX_HASH_SIMD_INTRINSICS_H

#if defined(__x86_64__)
// GCC 12 warns that the placeholder its AVX-512 intrinsics start from "may be
// used uninitialized" (`__m512i __Y = __Y;` in its own headers), although
// every lane of it is written.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif
