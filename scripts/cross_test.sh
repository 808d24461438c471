#!/usr/bin/env bash
# Builds the core and its C++ tests for another architecture with Debian's
# cross compiler, warnings as errors, in build/<architecture>, and runs the
# tests: i686 (32-bit x86) directly, as x86-64 runs it, and aarch64 under
# qemu-user. libcrypto and GoogleTest come from Debian's packages for that
# architecture, which scripts/setup.sh installs when missing; the C++
# runtime is linked in, so that the tests need no cross sysroot to run.
# Usage: scripts/cross_test.sh i686|aarch64
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
architecture=${1:?usage: scripts/cross_test.sh i686|aarch64}

emulator=""
case $architecture in
i686)
  triplet=i386-linux-gnu compiler=i686-linux-gnu-g++
  ;;
aarch64)
  triplet=aarch64-linux-gnu compiler=aarch64-linux-gnu-g++
  emulator=qemu-aarch64
  ;;
*)
  echo "cross_test.sh: unknown architecture '$architecture' (i686 or aarch64)" >&2
  exit 2
  ;;
esac
scripts/setup.sh cross "$architecture"

build=build/$architecture
# pkg-config would find the host's libcrypto.
PKG_CONFIG_LIBDIR=/usr/lib/$triplet/pkgconfig cmake -S . -B "$build" \
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$architecture" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_LIBRARY_ARCHITECTURE="$triplet" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
  "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_BUILD_TESTS=ON \
  -DMORVEX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
for report in "$build"/tests/cpp/simd_coverage*; do
  $emulator "$report"
done
