#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests
# (GoogleTest through CTest), the same tests under the address and
# undefined-behaviour sanitizers, the Python tests (pytest), and the fuzz
# targets of the file readers for a short bounded time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)

# Runs the C++ tests of a build folder.  Any failure fails the script; the
# sanitizer and abort reports of the failed tests are printed in full at the
# end, where they are not buried under the output of the tests that ran
# beside them.
run_ctest() {
  local dir=$1
  if ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then return 0; fi
  echo "== Failed tests ($dir)"
  cat "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
  echo "== Reports of the failed tests ($dir)"
  grep -a -B2 -A200 -E "ERROR: (Address|Leak)Sanitizer|runtime error|terminate called|Assertion|Failure$" \
    "$dir/Testing/Temporary/LastTest.log" || true
  return 1
}

echo "== C++ tests"
run_ctest build

if [ "${KOVRA_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== C++ tests under the address and undefined-behaviour sanitizers"
  KOVRA_SANITIZE=1 bash scripts/build.sh
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_ctest build-asan
  echo "== Python tests with the sanitizer build of the module"
  # The interpreter is not instrumented: the sanitizer runtimes are preloaded
  # (Python's own allocations at exit are not leaks of ours).
  LD_PRELOAD="$(c++ -print-file-name=libasan.so):$(c++ -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    KOVRA_PY_BUILD="$PWD/build-asan/python" KOVRA_BUILD_DIR="$PWD/build-asan" python3 -m pytest -q tests/python
fi

echo "== Python tests"
python3 -m pytest -q tests/python

if [ "${KOVRA_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== Fuzz targets of the file readers (${KOVRA_FUZZ_SECONDS:-20} s each)"
  bash scripts/fuzz.sh
fi
