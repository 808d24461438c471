// The vector paths of the hash's stages, for tests that run each in turn: a
// value-parameterised suite over kSimdPaths, named by path, that forces its
// path for each test and skips the paths this CPU does not run.
#ifndef MORVEX_TESTS_SIMD_PATHS_H
#define MORVEX_TESTS_SIMD_PATHS_H

#include "hash/simd_path.h"

#include <gtest/gtest.h>

#include <string>

namespace support {

using morvex::detail::SimdPath;

inline const SimdPath kSimdPaths[] = {SimdPath::portable, SimdPath::avx2,
                                      SimdPath::avx512};

class OnEverySimdPath : public testing::TestWithParam<SimdPath> {
protected:
  void SetUp() override {
    if (!morvex::detail::force_simd_path(GetParam())) {
      GTEST_SKIP() << "this CPU does not run the "
                   << morvex::detail::simd_path_name(GetParam()) << " path";
    }
  }
  void TearDown() override { morvex::detail::force_simd_path(std::nullopt); }
};

inline std::string
simd_path_test_name(const testing::TestParamInfo<SimdPath> &info) {
  return morvex::detail::simd_path_name(info.param);
}

} // namespace support

#define MORVEX_ON_EVERY_SIMD_PATH(suite)                                       \
  INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(support::kSimdPaths),    \
                           support::simd_path_test_name)

#endif
