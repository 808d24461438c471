# morvex developer commands. Set-up (Debian packages, the venv and its pinned
# tools) runs once, when its stamp is missing or what it installs changed, so
# that `make demo` and `make test` do everything on a fresh machine and
# routine targets change nothing on the system. `make setup` runs it again.
VENV := .venv
PY := $(VENV)/bin/python
SET_UP := $(VENV)/.set-up
JOBS ?= 2
CPP_BUILD := build/cpp
# Seconds per fuzz harness: in `make test`, and in `make test-long`.
FUZZ_SECONDS ?= 15
FUZZ_LONG_SECONDS ?= 600
# The package the Python targets run against: by default built from the
# checkout into the venv; in `make test`, the wheel that dist built, as
# test-dist installed it into its fresh venv.
INSTALL ?= build
PACKAGE_PY ?= $(PY)

.PHONY: setup build dist test-dist demo test test-cpp \
  test-python lint format bench clean \
  test-hardening test-sanitizers fuzz memcheck test-long fuzz-long \
  test-cross test-i686 test-aarch64

$(SET_UP): scripts/setup.sh requirements-dev.txt
	scripts/setup.sh
	touch $@

setup:
	scripts/setup.sh
	touch $(SET_UP)

# Builds and installs the package into the venv; warnings are errors.
build: $(SET_UP)
	MORVEX_WERROR=ON CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q \
	  --disable-pip-version-check --no-build-isolation .

# An sdist and a manylinux wheel in dist/. The wheel is built from the sdist,
# so it proves that the sdist builds; warnings are errors.
dist: $(SET_UP)
	rm -rf dist build/sdist
	MORVEX_WERROR=ON CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m build \
	  --no-isolation --outdir build/sdist .
	PATH=$(CURDIR)/$(VENV)/bin:$$PATH $(PY) -m auditwheel repair \
	  --wheel-dir dist build/sdist/morvex-*.whl
	cp build/sdist/morvex-*.tar.gz dist/

# The wheel's contents, then the Python tests against the wheel installed in a
# fresh venv, with the compilers hidden from PATH.
test-dist: dist
	$(PY) scripts/check_dist.py

demo: $(INSTALL)
	$(PACKAGE_PY) scripts/demo.py

# The package is compiled once, into the wheel; the Python tests and memcheck
# run against it in test-dist's fresh venv.
test: test-dist
	$(MAKE) INSTALL= PACKAGE_PY=build/dist-venv/bin/python test-cpp lint \
	  test-hardening test-cross

test-cpp: $(SET_UP)
	cmake -S . -B $(CPP_BUILD) -DMORVEX_BUILD_TESTS=ON -DMORVEX_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)
	for report in $(CPP_BUILD)/tests/cpp/simd_coverage*; do $$report; done

# The core and its C++ tests built for 32-bit x86 and for 64-bit ARM (run
# under qemu-user) with Debian's cross compilers, warnings as errors; each
# installs the packages it needs (scripts/cross_test.sh).
test-cross: test-i686 test-aarch64

test-i686 test-aarch64: test-%:
	JOBS=$(JOBS) scripts/cross_test.sh $*

test-python: $(INSTALL)
	$(PACKAGE_PY) -m pytest

# Hardening, the quick parts (in `make test`): the core and its C++ tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, each
# fuzz harness for FUZZ_SECONDS, and a selection of the Python tests under
# valgrind's memcheck.
test-hardening: test-sanitizers fuzz memcheck

test-sanitizers: $(SET_UP)
	JOBS=$(JOBS) scripts/sanitize.sh

fuzz: $(SET_UP)
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

memcheck: $(INSTALL)
	$(PACKAGE_PY) scripts/memcheck.py

# The long runs: each fuzz harness for FUZZ_LONG_SECONDS, and memcheck.
test-long: fuzz-long memcheck

fuzz-long: $(SET_UP)
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_LONG_SECONDS)

lint: $(SET_UP)
	$(PY) -m ruff check .
	$(PY) -m ruff format --check .
	$(PY) -m mypy
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

format: $(SET_UP)
	$(PY) -m ruff format .
	$(PY) -m ruff check --fix .
	clang-format -i $$(git ls-files '*.cpp' '*.h')

bench: $(INSTALL)
	$(PACKAGE_PY) bench/run_all.py

clean:
	rm -rf build dist
