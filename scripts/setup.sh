#!/usr/bin/env bash
# Prepares this checkout on a fresh Debian machine: the system packages for
# building and testing, and a Python 3.12 virtual environment in .venv with the
# build and test tools. Safe to run again; it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# libssl-dev: libcrypto, whose AEAD, HMAC and HKDF the sealed containers use.
# clang, its sanitizer and libFuzzer runtimes, llvm-symbolizer (stack traces in
# sanitizer reports) and valgrind serve the hardening checks.
apt_packages=(cmake g++ make libgtest-dev libssl-dev clang-format clang
  libclang-rt-14-dev llvm valgrind)
scripts/install_packages.sh "${apt_packages[@]}"

find_python312() {
  local candidate
  if candidate=$(command -v python3.12 2>/dev/null) &&
    "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    echo "$candidate"
    return
  fi
  if command -v pyenv >/dev/null 2>&1; then
    local version
    version=$(pyenv versions --bare | grep -E '^3\.12(\.[0-9]+)?$' | sort -V | tail -n 1)
    if [ -n "$version" ]; then
      PYENV_VERSION=$version pyenv which python3.12
      return
    fi
  fi
  # pyenv's interpreters, also when pyenv itself is not on PATH.
  candidate=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12 2>/dev/null |
    sort -V | tail -n 1)
  if [ -n "$candidate" ]; then
    echo "$candidate"
    return
  fi
  echo "setup: CPython 3.12 not found (install it, e.g. with pyenv)" >&2
  return 1
}

if ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  python=$(find_python312)
  echo "setup: creating .venv with $python"
  rm -rf .venv
  "$python" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
