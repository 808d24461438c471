// The password hash of a core as a shared library with a C interface, for
// bench/hash_api_bench.py, which loads the one built on today's core and the
// one built on the baseline commit's core into its own process with ctypes
// and times them beside the package's public functions. Both builds share
// this source, so it only calls what both cores have.
#include "hash/derive.h"

#if __has_include("hash/simd_path.h")
#include "hash/simd_path.h"
#define MORVEX_BENCH_HAS_SIMD_PATH 1
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

// Makes the core take the vector path of this name: 0 when it does, 1 for a
// path this CPU does not run or, on a core without paths, any path but
// "portable".
__attribute__((visibility("default"))) int bench_force_path(const char *name) {
#ifdef MORVEX_BENCH_HAS_SIMD_PATH
  const auto path = morvex::detail::simd_path_named(name);
  return path && morvex::detail::force_simd_path(*path) ? 0 : 1;
#else
  return std::strcmp(name, "portable") == 0 ? 0 : 1;
#endif
}

// The hash string, malloc'd (release it with bench_free), or null.
__attribute__((visibility("default"))) char *
bench_hash(const char *password, int32_t cost, const char *salt) {
  return morvex::detail::derive_hash(password, cost, salt);
}

__attribute__((visibility("default"))) void bench_free(char *text) {
  std::free(text);
}

} // extern "C"
