// The vector paths of the hash's stages, for tests that run each in turn: a
// value-parameterised suite over the paths this build tests (path_coverage.h),
// named by path, that forces its path for each test and skips, saying why, a
// path this CPU does not run.
#ifndef MORVEX_TESTS_SIMD_PATHS_H
#define MORVEX_TESTS_SIMD_PATHS_H

#include "path_coverage.h"

#include <gtest/gtest.h>

#include <string>

namespace support {

class OnEverySimdPath : public testing::TestWithParam<SimdPath> {
protected:
  void SetUp() override {
    const std::string why_not = force_path(GetParam());
    if (!why_not.empty()) {
      GTEST_SKIP() << morvex::detail::simd_path_name(GetParam()) << " path "
                   << why_not;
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
  INSTANTIATE_TEST_SUITE_P(, suite,                                            \
                           testing::ValuesIn(support::tested_paths()),         \
                           support::simd_path_test_name)

#endif
