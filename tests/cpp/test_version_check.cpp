/*
 * Runs a table of runtime version strings through interpreter_version_matches against "3.12" and
 * compares each answer.
 */
#include "python/version_check.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  const char *runtime;
  bool matches;
};

TEST(VersionCheck, AcceptsOnlyTheCompiledMinorVersion) {
  // A bare prefix test would accept "3.120.0": after "3.12" a further digit must fail, while a
  // dot, space, letter or the end passes.
  const VersionCase cases[] = {
      {"3.12.1 (main, May  9 2026, 07:36:11) [GCC 12.2.0]", true},
      {"3.12.0", true},
      {"3.12 (custom build)", true},
      {"3.12", true},
      {"3.12a", true},
      {"3.120.0", false},
      {"3.13.0", false},
      {"3.11.7", false},
      {"3.1", false},
      {"", false},
      {"2.12.0", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(morvex::binding::interpreter_version_matches(c.runtime, "3.12"),
              c.matches)
        << c.runtime;
  }
}

} // namespace
