// What the emulated core (tests/emulated) includes for the x86 intrinsics
// (core/hash/simd_intrinsics.h): SIMD Everywhere under their own names, and
// the ones it lacks from transcribed_intrinsics.h. A name the vector paths
// take up that neither has fails this build, and must be transcribed there.
#ifndef MORVEX_TESTS_EMULATED_INTRINSICS_H
#define MORVEX_TESTS_EMULATED_INTRINSICS_H

// SIMDe's own names for what it covers, before it is first included.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include "transcribed_intrinsics.h"

using __mmask32 = simde__mmask32;
using __mmask64 = simde__mmask64;

#define _bzhi_u32 ::emulated::bzhi_u32
#define _bzhi_u64 ::emulated::bzhi_u64
#define _pdep_u64 ::emulated::pdep_u64
#define _mm_popcnt_u32 ::emulated::popcnt_u32
#define _mm_popcnt_u64 ::emulated::popcnt_u64
#define _mm256_maskz_loadu_epi8 ::emulated::mm256_maskz_loadu_epi8
#define _mm512_mask_storeu_epi8 ::emulated::mm512_mask_storeu_epi8
#define _mm512_mask_cvtepi16_storeu_epi8                                       \
  ::emulated::mm512_mask_cvtepi16_storeu_epi8
#define _mm512_cvtepu8_epi16 ::emulated::mm512_cvtepu8_epi16
#define _mm512_mulhi_epu16 ::emulated::mm512_mulhi_epu16
#define _mm512_mask_cmpgt_epu16_mask ::emulated::mm512_mask_cmpgt_epu16_mask
#define _mm512_maskz_compress_epi8 ::emulated::mm512_maskz_compress_epi8

#endif
