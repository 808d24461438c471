// Which vector paths of the hash a test build runs on this CPU, and how, for
// the C++ tests, the hash fuzzer and the coverage report of `make test-cpp`
// (simd_coverage.cpp). The native build runs every path the CPU has the
// instructions for; the emulated build (tests/emulated) runs the vector
// paths, avx2 and avx512, with their instructions written out in portable
// code, on any CPU. Setting MORVEX_TEST_HIDE_AVX512=1 makes the native build
// act as on a CPU without AVX-512 (an AVX2-only one, say), to see what such a
// CPU runs.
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

#if defined(MORVEX_EMULATED_INTRINSICS)
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

// The paths this build tests: every path, or in the emulated build the vector
// paths, whose emulation it adds.
inline std::vector<SimdPath> tested_paths() {
  if (kEmulated) {
    return {SimdPath::avx2, SimdPath::avx512};
  }
  return {std::begin(morvex::detail::kSimdPaths),
          std::end(morvex::detail::kSimdPaths)};
}

inline bool avx512_hidden() {
  const char *hide = std::getenv("MORVEX_TEST_HIDE_AVX512");
  return hide != nullptr && *hide != '\0' && std::strcmp(hide, "0") != 0;
}

// How this build runs the paths it can run.
inline std::string how_paths_run() {
  return kEmulated ? "emulated" : "natively";
}

// Forces `path` for what follows and returns an empty text, or returns why
// this build cannot run it on this CPU. The emulated build, where there is
// one (MORVEX_EMULATED_BUILD), runs every path it tests, so a path the native
// build leaves is tested all the same.
inline std::string force_path(SimdPath path) {
#if defined(MORVEX_EMULATED_BUILD)
  const std::string emulated_instead = " (the emulated build runs its logic)";
  const std::string untested = "";
#else
  const std::string emulated_instead = " and the emulated core is not built";
  const std::string untested = "NOT TESTED: ";
#endif
#if !defined(__x86_64__) && !defined(MORVEX_EMULATED_INTRINSICS)
  if (path != SimdPath::portable) {
    return untested + "not built natively: the vector paths are x86-64 code" +
           emulated_instead;
  }
#endif
  const bool avx512 = path == SimdPath::avx512;
  if (avx512 && !kEmulated && avx512_hidden()) {
    return untested +
           "not run natively: MORVEX_TEST_HIDE_AVX512 hides AVX-512" +
           emulated_instead;
  }
  if (morvex::detail::force_simd_path(path)) {
    return "";
  }
  if (kEmulated) {
    return "NOT TESTED: the emulated build refuses it";
  }
  if (avx512) {
    return untested +
           "not run natively: this CPU lacks some of AVX-512 F, BW, VL, VBMI "
           "and VBMI2" +
           emulated_instead;
  }
  return untested + "not run natively: this CPU lacks AVX2 or BMI2" +
         emulated_instead;
}

} // namespace support

#endif
