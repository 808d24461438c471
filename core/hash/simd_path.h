// Internal to the core: which vector instructions the hash's data-parallel
// stages use. The core is built for any x86-64, so the wider forms are
// compiled with per-function target attributes and chosen at run time from
// what the CPU reports; every form gives the same bytes.
#ifndef MORVEX_HASH_SIMD_PATH_H
#define MORVEX_HASH_SIMD_PATH_H

#include <optional>
#include <string_view>

namespace morvex::detail {

enum class SimdPath {
  portable, // plain C++, any CPU
  avx2,     // AVX2 and BMI2
  avx512,   // AVX-512 F, BW, VL, VBMI and VBMI2, and BMI2
};

// Every path, narrowest first.
inline constexpr SimdPath kSimdPaths[] = {SimdPath::portable, SimdPath::avx2,
                                          SimdPath::avx512};

// The widest path this CPU runs.
SimdPath detected_simd_path();

// Whether this CPU runs the path.
bool simd_path_supported(SimdPath path);

// The path the stages take: the detected one, unless one is forced.
SimdPath active_simd_path();

// Forces the path every stage takes in this process (nullopt: back to the
// detected one), for tests, benchmarks and a user's choice. Returns false,
// forcing nothing, for a path this CPU does not run.
bool force_simd_path(std::optional<SimdPath> path);

// The path's name: "portable", "avx2" or "avx512".
const char *simd_path_name(SimdPath path);

// The path of that name, if there is one.
std::optional<SimdPath> simd_path_named(std::string_view name);

} // namespace morvex::detail

#endif
