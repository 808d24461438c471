# morvex developer commands. `make demo` and `make test` do all set-up first.
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= 2
CPP_BUILD := build/cpp

.PHONY: setup build demo test test-cpp test-python lint format bench clean

setup:
	scripts/setup.sh

# Builds and installs the package into the venv; warnings are errors.
build: setup
	MORVEX_WERROR=ON CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q \
	  --disable-pip-version-check --no-build-isolation .

demo: build
	$(PY) scripts/demo.py

test: build test-cpp test-python lint

test-cpp: setup
	cmake -S . -B $(CPP_BUILD) -DMORVEX_BUILD_TESTS=ON -DMORVEX_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(CPP_BUILD) -j $(JOBS)
	ctest --test-dir $(CPP_BUILD) --output-on-failure -j $(JOBS)

# The venv's pytest, not python -m pytest: the latter puts the source tree,
# which has no built extension, ahead of the installed package.
test-python: build
	$(VENV)/bin/pytest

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
