#!/usr/bin/env bash
# Prepares this checkout on a fresh Debian machine. Safe to run again; it only
# installs what is missing.
#
#   scripts/setup.sh build          what building the package and the demo
#                                   need: cmake, g++, libssl-dev and a CPython
#                                   3.12 venv in .venv with
#                                   requirements-build.txt
#   scripts/setup.sh test           that, and the test tools: GoogleTest,
#                                   clang-format, clang with its sanitizer and
#                                   libFuzzer runtimes, valgrind, SIMD
#                                   Everywhere, and requirements-dev.txt in
#                                   .venv
#   scripts/setup.sh venv 3.13 DIR  a venv of CPython 3.13 in DIR with
#                                   requirements-build.txt, to build its wheel
#   scripts/setup.sh bench          what the benchmarks compare with: age
#   scripts/setup.sh cross aarch64  what building and testing the core for
#                                   aarch64 (or i686) needs: the cross
#                                   compiler, qemu-user for aarch64, and
#                                   libcrypto and GoogleTest of that
#                                   architecture (scripts/cross_test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

# libssl-dev: libcrypto, whose AEAD, HMAC and HKDF the sealed containers use.
build_packages=(cmake g++ make libssl-dev)
# llvm brings llvm-symbolizer, for stack traces in sanitizer reports;
# libsimde-dev (SIMD Everywhere) the portable intrinsics of the emulated core
# (tests/emulated).
test_packages=(libgtest-dev clang-format clang libclang-rt-14-dev llvm valgrind
  libsimde-dev)
# age: bench/bench_sealed.py compares the sealed container with its
# passphrase mode.
bench_packages=(age)
# Debian's names for the architectures are i386 and arm64.
cross_i686_packages=(g++-i686-linux-gnu libssl-dev:i386 libgtest-dev:i386)
cross_aarch64_packages=(g++-aarch64-linux-gnu qemu-user libssl-dev:arm64
  libgtest-dev:arm64)

# On a fresh cloud machine another package manager (unattended upgrades) may
# hold dpkg's and apt's locks for minutes. apt-get install waits for dpkg's
# lock itself; `apt-get update` (the package lists' lock) and
# `dpkg --add-architecture` fail at once, so they are tried again meanwhile.
lock_wait_seconds=600
apt_get_options=(-o "DPkg::Lock::Timeout=$lock_wait_seconds")

retry_while_locked() { # retry_while_locked COMMAND...: COMMAND, again while locked
  local waited=0 output
  until output=$("$@" 2>&1); do
    if ! grep -qi "lock" <<<"$output" || ((waited >= lock_wait_seconds)); then
      printf '%s\n' "$output" >&2
      return 1
    fi
    ((waited)) || echo "setup: waiting for another package manager to finish" >&2
    sleep 5
    waited=$((waited + 5))
  done
  [ -z "$output" ] || printf '%s\n' "$output"
}

install_apt_packages() {
  local package missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "setup: installing ${missing[*]} (apt-get)"
  local sudo="" architecture
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # A package of another architecture (libssl-dev:arm64) needs dpkg to know
  # that architecture.
  for package in "${missing[@]}"; do
    architecture=${package#*:}
    if [ "$architecture" != "$package" ] &&
      [ "$architecture" != "$(dpkg --print-architecture)" ] &&
      ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
      echo "setup: adding $architecture to dpkg's architectures (dpkg --add-architecture)"
      retry_while_locked $sudo dpkg --add-architecture "$architecture"
    fi
  done
  retry_while_locked $sudo apt-get "${apt_get_options[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${apt_get_options[@]}" install -y -qq \
    "${missing[@]}" >/dev/null
}

is_python() { # is_python PROGRAM 3.12: a CPython 3.12 with the interpreter lock
  "$1" -c "import sys, sysconfig
assert '%d.%d' % sys.version_info[:2] == '$2'
assert not sysconfig.get_config_var('Py_GIL_DISABLED')" 2>/dev/null
}

find_python() { # find_python 3.12: the path of a CPython 3.12 interpreter
  local version=$1 candidate
  if candidate=$(command -v "python$version" 2>/dev/null) && is_python "$candidate" "$version"; then
    echo "$candidate"
    return
  fi
  # pyenv's newest patch release, also when pyenv itself is not on PATH.
  candidate=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/$version".*/bin/"python$version" \
    2>/dev/null | sort -V | tail -n 1)
  if [ -n "$candidate" ] && is_python "$candidate" "$version"; then
    echo "$candidate"
    return
  fi
  echo "setup: CPython $version not found (install it, e.g. with pyenv install $version)" >&2
  return 1
}

make_venv() { # make_venv 3.12 DIR: a venv of CPython 3.12 in DIR, kept if sound
  local version=$1 directory=$2 python
  if ! is_python "$directory/bin/python" "$version"; then
    python=$(find_python "$version")
    echo "setup: creating $directory with $python"
    rm -rf "$directory"
    "$python" -m venv "$directory"
  fi
}

pip_install() { # pip_install DIR REQUIREMENTS
  echo "setup: installing $2 into $1 (pip)"
  "$1/bin/python" -m pip install -q --disable-pip-version-check -r "$2"
}

case "${1:-}" in
build)
  install_apt_packages "${build_packages[@]}"
  make_venv 3.12 .venv
  pip_install .venv requirements-build.txt
  ;;
test)
  install_apt_packages "${build_packages[@]}" "${test_packages[@]}"
  make_venv 3.12 .venv
  pip_install .venv requirements-dev.txt
  ;;
bench)
  install_apt_packages "${bench_packages[@]}"
  ;;
venv)
  make_venv "$2" "$3"
  pip_install "$3" requirements-build.txt
  ;;
cross)
  case "${2:-}" in
  i686) install_apt_packages "${cross_i686_packages[@]}" ;;
  aarch64) install_apt_packages "${cross_aarch64_packages[@]}" ;;
  *)
    echo "usage: scripts/setup.sh cross i686 | aarch64" >&2
    exit 2
    ;;
  esac
  ;;
*)
  echo "usage: scripts/setup.sh build | test | bench | venv VERSION DIR | cross ARCH" >&2
  exit 2
  ;;
esac
