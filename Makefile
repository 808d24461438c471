# morvex developer commands. `make demo` and `make test` do all set-up first.
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= 2
CPP_BUILD := build/cpp
# Seconds per fuzz harness: in `make test`, and in `make test-long`.
FUZZ_SECONDS ?= 15
FUZZ_LONG_SECONDS ?= 600

.PHONY: setup build demo test test-cpp test-python lint format bench clean \
  test-hardening test-sanitizers fuzz memcheck test-long fuzz-long

setup:
	scripts/setup.sh

# Builds and installs the package into the venv; warnings are errors.
build: setup
	MORVEX_WERROR=ON CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q \
	  --disable-pip-version-check --no-build-isolation .

demo: build
	$(PY) scripts/demo.py

test: build test-cpp test-python lint test-hardening

test-cpp: setup
	cmake -S . -B $(CPP_BUILD) -DMORVEX_BUILD_TESTS=ON -DMORVEX_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

test-python: build
	$(PY) -m pytest

# Hardening, the quick parts (in `make test`): the core and its C++ tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, each
# fuzz harness for FUZZ_SECONDS, and a selection of the Python tests under
# valgrind's memcheck.
test-hardening: test-sanitizers fuzz memcheck

test-sanitizers: setup
	JOBS=$(JOBS) scripts/sanitize.sh

fuzz: setup
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

memcheck: build
	$(PY) scripts/memcheck.py

# The long runs: each fuzz harness for FUZZ_LONG_SECONDS, and memcheck.
test-long: fuzz-long memcheck

fuzz-long: setup
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_LONG_SECONDS)

lint: setup
	$(PY) -m ruff check .
	$(PY) -m ruff format --check .
	$(PY) -m mypy
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

format: setup
	$(PY) -m ruff format .
	$(PY) -m ruff check --fix .
	clang-format -i $$(git ls-files '*.cpp' '*.h')

bench: build
	$(PY) bench/run_all.py

clean:
	rm -rf build
