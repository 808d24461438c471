// Which vector paths of the hash a test build runs on this CPU, and how, for
// the C++ tests, the hash fuzzer and the coverage report of `make test-cpp`
// (simd_coverage.cpp). A build runs every path natively where the CPU has its
// instructions; the emulated build (tests/emulated) runs the avx512 path alone,
// with vpcompressb written out, on any CPU with AVX-512 F, BW and VL. Setting
// MORVEX_TEST_HIDE_VBMI=1 makes the native build act as on a CPU without
// AVX-512 VBMI, to see what such a CPU runs.
#ifndef MORVEX_TESTS_PATH_COVERAGE_H
#define MORVEX_TESTS_PATH_COVERAGE_H

#include "hash/simd_path.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace support {

using morvex::detail::SimdPath;

#if defined(MORVEX_EMULATE_VPCOMPRESSB)
inline constexpr bool kEmulatedVbmi = true;
#else
inline constexpr bool kEmulatedVbmi = false;
#endif

// The paths this build tests: every path, or in the emulated build the one it
// adds.
inline std::vector<SimdPath> tested_paths() {
  if (kEmulatedVbmi) {
    return {SimdPath::avx512};
  }
  return {std::begin(morvex::detail::kSimdPaths),
          std::end(morvex::detail::kSimdPaths)};
}

inline bool vbmi_hidden() {
  const char *hide = std::getenv("MORVEX_TEST_HIDE_VBMI");
  return hide != nullptr && *hide != '\0' && std::strcmp(hide, "0") != 0;
}

// How this build runs the paths it can run.
inline std::string how_paths_run() {
  return kEmulatedVbmi ? "with vpcompressb emulated" : "natively";
}

// Forces `path` for what follows and returns an empty text, or returns why
// this build cannot run it on this CPU.
inline std::string force_path(SimdPath path) {
#if !defined(__x86_64__)
  if (path != SimdPath::portable) {
    return "not built: the vector paths are x86-64 code";
  }
#endif
  const bool avx512 = path == SimdPath::avx512;
  if (avx512 && !kEmulatedVbmi && vbmi_hidden()) {
    return "not run natively: MORVEX_TEST_HIDE_VBMI hides AVX-512 VBMI "
           "(the emulated build runs its logic)";
  }
  if (morvex::detail::force_simd_path(path)) {
    return "";
  }
  if (avx512 && kEmulatedVbmi) {
    return "NOT TESTED: this CPU has no AVX-512 F, BW and VL, so neither "
           "build runs the avx512 path";
  }
  if (avx512) {
    return "not run natively: this CPU lacks AVX-512 VBMI/VBMI2 (the "
           "emulated build runs its logic)";
  }
  return "NOT TESTED: this CPU lacks its instructions";
}

} // namespace support

#endif
