#!/usr/bin/env bash
# Builds the core and its C++ tests with clang's sanitizers and runs the tests:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer, in
#         build/asan
#   tsan  ThreadSanitizer, in build/tsan (worker threads of the block
#         transform, file operations on several threads at once)
# Any report fails the run; nothing of ours is suppressed.
# Usage: scripts/sanitize.sh [asan|tsan]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}

# The sanitizers' operator new reports an allocation it cannot satisfy as a
# fatal error instead of throwing std::bad_alloc, so the test that asks for a
# chunk buffer of 2 PiB cannot run under them; the plain build runs it.
cannot_run_under_sanitizers='ChunkBufferThatCannotBeHad'

run() {
  local kind=$1 flags
  case $kind in
  asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=all" ;;
  tsan) flags="-fsanitize=thread" ;;
  *)
    echo "sanitize.sh: unknown sanitizer '$kind' (asan or tsan)" >&2
    return 2
    ;;
  esac
  flags="$flags -fno-omit-frame-pointer"
  echo "sanitize.sh: $kind"
  cmake -S . -B "build/$kind" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_BUILD_TESTS=ON \
    -DMORVEX_WERROR=ON "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags" >/dev/null
  cmake --build "build/$kind" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "build/$kind" --output-on-failure -j "$jobs" \
    -E "$cannot_run_under_sanitizers"
}

kinds=("$@")
((${#kinds[@]})) || kinds=(asan tsan)
for kind in "${kinds[@]}"; do
  run "$kind"
done
