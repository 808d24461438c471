#include "hash/simd_path.h"

#include <atomic>

namespace morvex::detail {

namespace {

constexpr int kNotForced = -1;

// A plain atomic int: tests force a path before they hash, but the hash may
// run on several threads meanwhile.
std::atomic<int> forced_path{kNotForced};

#if defined(MORVEX_EMULATED_INTRINSICS)

// A test build whose vector instructions are written out in portable code
// (hash/simd_intrinsics.h): every path runs on any CPU.
bool cpu_has_avx2() { return true; }
bool cpu_has_avx512() { return true; }

#elif defined(__x86_64__)

bool cpu_has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

bool cpu_has_avx512() {
  return cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2");
}

#else

// The vector paths are x86-64 code.
bool cpu_has_avx2() { return false; }
bool cpu_has_avx512() { return false; }

#endif

} // namespace

SimdPath detected_simd_path() {
  static const SimdPath detected = [] {
    if (cpu_has_avx512()) {
      return SimdPath::avx512;
    }
    return cpu_has_avx2() ? SimdPath::avx2 : SimdPath::portable;
  }();
  return detected;
}

bool simd_path_supported(SimdPath path) {
  return static_cast<int>(path) <= static_cast<int>(detected_simd_path());
}

SimdPath active_simd_path() {
  const int forced = forced_path.load(std::memory_order_relaxed);
  return forced == kNotForced ? detected_simd_path()
                              : static_cast<SimdPath>(forced);
}

bool force_simd_path(std::optional<SimdPath> path) {
  if (path && !simd_path_supported(*path)) {
    return false;
  }
  forced_path.store(path ? static_cast<int>(*path) : kNotForced,
                    std::memory_order_relaxed);
  return true;
}

const char *simd_path_name(SimdPath path) {
  switch (path) {
  case SimdPath::portable:
    return "portable";
  case SimdPath::avx2:
    return "avx2";
  case SimdPath::avx512:
    return "avx512";
  }
  return "unknown";
}

std::optional<SimdPath> simd_path_named(std::string_view name) {
  for (const SimdPath path : kSimdPaths) {
    if (name == simd_path_name(path)) {
      return path;
    }
  }
  return std::nullopt;
}

} // namespace morvex::detail
