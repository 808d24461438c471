// Prints which vector paths of the hash the C++ tests of this build ran on
// this CPU, and how: `make test-cpp` runs it after the tests, for the native
// and the emulated build, so that a path left untested shows in the output.
#include "path_coverage.h"

#include <cstdio>
#include <string>

int main() {
  for (const support::SimdPath path : support::tested_paths()) {
    const std::string why_not = support::force_path(path);
    const std::string how = "tested " + support::how_paths_run();
    std::printf("hash path %-8s %s\n", morvex::detail::simd_path_name(path),
                why_not.empty() ? how.c_str() : why_not.c_str());
  }
  return 0;
}
