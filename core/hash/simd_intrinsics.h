// Internal to the core: the x86-64 intrinsics, for the files that hold vector
// forms of a stage. MORVEX_VECTOR_PATHS says whether this build has the vector
// forms; MORVEX_TARGET(features) compiles a function for those instructions.
//
// A test build of the core (tests/emulated, MORVEX_EMULATED_INTRINSICS) puts
// in their place a header of its own in which every intrinsic is written out
// in portable code, and compiles every function for the build's own target:
// the vector forms then run on any CPU.
#ifndef MORVEX_HASH_SIMD_INTRINSICS_H
#define MORVEX_HASH_SIMD_INTRINSICS_H

#if defined(MORVEX_EMULATED_INTRINSICS)
#include "emulated_intrinsics.h"
#define MORVEX_VECTOR_PATHS 1
#define MORVEX_TARGET(features)
#elif defined(__x86_64__)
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
#define MORVEX_VECTOR_PATHS 1
#define MORVEX_TARGET(features) __attribute__((target(features)))
#else
#define MORVEX_VECTOR_PATHS 0
#endif

#endif
