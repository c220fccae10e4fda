#!/usr/bin/env bash
# Configures and builds Kovra (library, Python module, programs, tests) in
# build/; with KOVRA_SANITIZE=1 a sanitizer build of the C++ tests and of
# the Python module in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${KOVRA_SANITIZE:-0}" = 1 ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=ON \
    -DKOVRA_BUILD_PYTHON=ON -DPython3_EXECUTABLE="$(command -v python3)" >/dev/null
  cmake --build build-asan -j "$jobs"
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE="$(command -v python3)" >/dev/null
  cmake --build build -j "$jobs"
fi
