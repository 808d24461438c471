// The choice of the hash's vector path: names, and forcing a path this CPU
// runs or does not run.
#include "hash/simd_path.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using morvex::detail::SimdPath;

TEST(SimdPath, NamesNameEachPathOnce) {
  for (const SimdPath path : morvex::detail::kSimdPaths) {
    EXPECT_EQ(
        morvex::detail::simd_path_named(morvex::detail::simd_path_name(path)),
        path);
  }
  for (const char *name : {"", "AVX2", "avx", "avx5120", "avx2 ", "unknown"}) {
    EXPECT_EQ(morvex::detail::simd_path_named(name), std::nullopt) << name;
  }
}

// Forcing takes a path this CPU runs and refuses a wider one, changing
// nothing; nullopt goes back to the widest the CPU runs.
TEST(SimdPath, ForcingTakesOnlyAPathThisCpuRuns) {
  const SimdPath detected = morvex::detail::detected_simd_path();
  EXPECT_TRUE(morvex::detail::simd_path_supported(SimdPath::portable));
  for (const SimdPath path : morvex::detail::kSimdPaths) {
    const bool runs = static_cast<int>(path) <= static_cast<int>(detected);
    EXPECT_EQ(morvex::detail::simd_path_supported(path), runs);
    ASSERT_TRUE(morvex::detail::force_simd_path(SimdPath::portable));
    EXPECT_EQ(morvex::detail::force_simd_path(path), runs);
    EXPECT_EQ(morvex::detail::active_simd_path(),
              runs ? path : SimdPath::portable);
  }
  EXPECT_TRUE(morvex::detail::force_simd_path(std::nullopt));
  EXPECT_EQ(morvex::detail::active_simd_path(), detected);
}

} // namespace
