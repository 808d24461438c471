#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, with AddressSanitizer
# and UndefinedBehaviorSanitizer) in build/fuzz and runs each for a bounded
# time, starting from the committed seeds in tests/fuzz/corpus.
# Inputs found to add coverage are kept in build/fuzz/corpus/<harness>; an
# input that breaks a property is written to build/fuzz/artifacts/ and fails
# the run.
# Usage: scripts/fuzz.sh [seconds per harness, default 15] [harness]...
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
seconds=${1:-15}
shift $(($# > 0 ? 1 : 0))
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  harnesses=(decrypt_bytes decrypt_file extract_salt hash)
  harnesses+=(sealed_header sealed_open_bytes sealed_open_file)
  # The hash on the emulated core, which runs the vector paths on any CPU
  # (tests/emulated).
  harnesses+=(hash_emulated)
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_BUILD_FUZZERS=ON \
  -DMORVEX_WERROR=ON "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
targets=()
for harness in "${harnesses[@]}"; do
  targets+=("fuzz_$harness")
done
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"

# Longest input per harness: containers of a few blocks, so that payloads are
# shared out among worker threads; sealed containers of a few of the smallest
# chunks (1 KiB); shorter texts for the hash, whose time grows with the length
# of password and salt.
max_len() {
  case $1 in
  decrypt_bytes | decrypt_file) echo 4096 ;;
  sealed_open_bytes | sealed_open_file) echo 8192 ;;
  *) echo 1024 ;;
  esac
}

# Committed seeds per harness; both decrypting harnesses start from
# containers, the sealed ones from sealed containers, both hashing ones from
# hash inputs.
seeds() {
  case $1 in
  decrypt_bytes | decrypt_file) echo tests/fuzz/corpus/containers ;;
  sealed_*) echo tests/fuzz/corpus/sealed ;;
  hash_emulated) echo tests/fuzz/corpus/hash ;;
  *) echo "tests/fuzz/corpus/$1" ;;
  esac
}

# Files a harness writes go under build/fuzz/tmp, where a run that crashes
# leaves them.
mkdir -p build/fuzz/artifacts build/fuzz/tmp
for harness in "${harnesses[@]}"; do
  corpus=build/fuzz/corpus/$harness
  mkdir -p "$corpus"
  echo "fuzz.sh: $harness for ${seconds}s"
  TMPDIR="$PWD/build/fuzz/tmp" ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/tests/fuzz/fuzz_$harness" "$corpus" "$(seeds "$harness")" \
    -max_total_time="$seconds" -max_len="$(max_len "$harness")" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$harness-"
done
