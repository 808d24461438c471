# morvex developer commands. Set-up (Debian packages, the venv and its pinned
# tools) runs once, when its stamp is missing or what it installs changed, so
# that `make demo` and `make test` do everything on a fresh machine and
# routine targets change nothing on the system. It comes in two stages:
# building (and the demo) needs little; the tests add their tools. `make
# setup` runs both again.
VENV := .venv
PY := $(VENV)/bin/python
SET_UP := $(VENV)/.set-up-build
SET_UP_TEST := $(VENV)/.set-up-test
JOBS ?= 2
BUILD_ENV := MORVEX_WERROR=ON CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS)
CPP_BUILD := build/cpp
# The interpreters that `make dist` builds wheels for besides .venv's 3.12,
# each from a venv of its own.
OTHER_PYTHONS ?= 3.13
# The architectures that `make test` builds and tests the core for with
# Debian's cross compilers (test-cross); empty leaves the cross builds, and
# the foreign dpkg architectures and packages they install, out.
CROSS_ARCHITECTURES ?= i686 aarch64
# Seconds per fuzz harness: in `make test`, and in `make test-long`.
FUZZ_SECONDS ?= 15
FUZZ_LONG_SECONDS ?= 600
# The package the Python targets run against: by default built from the
# checkout into the venv; in `make test`, the 3.12 wheel that dist built, as
# test-dist installed it into its fresh venv.
INSTALL ?= build
PACKAGE_PY ?= $(PY)

.PHONY: setup build dist test-dist demo check test test-cpp \
  test-python lint format bench clean \
  test-hardening test-sanitizers fuzz memcheck test-long fuzz-long \
  test-cross test-i686 test-aarch64

$(SET_UP): scripts/setup.sh requirements-build.txt
	scripts/setup.sh build
	touch $@

$(SET_UP_TEST): $(SET_UP) requirements-dev.txt
	scripts/setup.sh test
	touch $@

build/python-%/.set-up: scripts/setup.sh requirements-build.txt
	scripts/setup.sh venv $* build/python-$*
	touch $@

setup:
	scripts/setup.sh test
	touch $(SET_UP) $(SET_UP_TEST)

# Builds and installs the package into the venv, showing the compiler's
# progress; warnings are errors.
build: $(SET_UP)
	$(BUILD_ENV) $(PY) -m pip install -v --disable-pip-version-check \
	  --no-build-isolation .

# An sdist and manylinux wheels in dist/, for CPython 3.12 and OTHER_PYTHONS.
# The wheels are built from the sdist, so they prove that the sdist builds;
# warnings are errors.
dist: $(SET_UP) $(OTHER_PYTHONS:%=build/python-%/.set-up)
	rm -rf dist build/sdist
	$(BUILD_ENV) $(PY) -m build --no-isolation --outdir build/sdist .
	for version in $(OTHER_PYTHONS); do \
	  $(BUILD_ENV) build/python-$$version/bin/python -m build --wheel \
	    --no-isolation --outdir build/sdist build/sdist/morvex-*.tar.gz || exit; \
	done
	PATH=$(CURDIR)/$(VENV)/bin:$$PATH $(PY) -m auditwheel repair \
	  --wheel-dir dist build/sdist/morvex-*.whl
	cp build/sdist/morvex-*.tar.gz dist/

# The contents of the wheels and the sdist, then the Python tests against each
# wheel installed in a fresh venv of its interpreter, with the compilers
# hidden from PATH.
test-dist: dist
	$(PY) scripts/check_dist.py

demo: $(INSTALL)
	$(PACKAGE_PY) scripts/demo.py

# The edit-test loop, in a few minutes: the package built into the venv, the
# C++ tests and the Python tests; no sanitizers, fuzzing or memcheck.
check: test-cpp test-python

# The whole run. The package is compiled once for each interpreter, into its
# wheel; the Python tests run against each wheel in test-dist's fresh venvs,
# and memcheck against the 3.12 one. `make test OTHER_PYTHONS=
# CROSS_ARCHITECTURES=` leaves out the 3.13 wheel and the cross builds, and
# what they install (CONTRIBUTING.md).
test: test-dist
	$(MAKE) INSTALL= PACKAGE_PY=build/dist-venv-3.12/bin/python test-cpp lint \
	  test-hardening test-cross

test-cpp: $(SET_UP_TEST)
	cmake -S . -B $(CPP_BUILD) -DMORVEX_BUILD_TESTS=ON -DMORVEX_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)
	for report in $(CPP_BUILD)/tests/cpp/simd_coverage*; do $$report; done

# The core and its C++ tests built for 32-bit x86 and for 64-bit ARM (run
# under qemu-user) with Debian's cross compilers, warnings as errors; each
# installs the packages it needs (scripts/cross_test.sh), adding i386 or
# arm64 to dpkg's architectures. CROSS_ARCHITECTURES chooses which.
test-cross: $(CROSS_ARCHITECTURES:%=test-%)

test-i686 test-aarch64: test-%:
	JOBS=$(JOBS) scripts/cross_test.sh $*

test-python: $(INSTALL) $(SET_UP_TEST)
	$(PACKAGE_PY) -m pytest

# Hardening, the quick parts (in `make test`): the core and its C++ tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, each
# fuzz harness for FUZZ_SECONDS, and a selection of the Python tests under
# valgrind's memcheck.
test-hardening: test-sanitizers fuzz memcheck

test-sanitizers: $(SET_UP_TEST)
	JOBS=$(JOBS) scripts/sanitize.sh

fuzz: $(SET_UP_TEST)
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

memcheck: $(INSTALL) $(SET_UP_TEST)
	$(PACKAGE_PY) scripts/memcheck.py

# The long runs: each fuzz harness for FUZZ_LONG_SECONDS, and memcheck.
test-long: fuzz-long memcheck

fuzz-long: $(SET_UP_TEST)
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_LONG_SECONDS)

lint: $(SET_UP_TEST)
	$(PY) -m ruff check .
	$(PY) -m ruff format --check .
	$(PY) -m mypy
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

format: $(SET_UP_TEST)
	$(PY) -m ruff format .
	$(PY) -m ruff check --fix .
	clang-format -i $$(git ls-files '*.cpp' '*.h')

bench: $(INSTALL)
	scripts/setup.sh bench
	$(PACKAGE_PY) bench/run_all.py

clean:
	rm -rf build dist
