#!/usr/bin/env bash
# Profiles Kovra on one synthetic pair with perf: where the time of
# SetImg + PIV_Run goes, by function. Needs `perf` (apt-get install
# linux-perf) and the environment of setup_env.sh.
#   bash bench/profile.sh [size] [threads] [runs]     (default 1024 1 10)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
size="${1:-1024}"; threads="${2:-1}"; runs="${3:-10}"
bash "$here/setup_env.sh" >/dev/null
py="$here/.venv/bin/python"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
BENCH_DIR="$here" "$py" -c "
import sys, os, numpy as np
sys.path[:0] = [os.environ['BENCH_DIR'], os.path.join('$root', 'tests', 'python')]
import synthetic as S
from run_bench import CLEAN
a, b = S.make_pair($size, S.LambOseen(), CLEAN, seed=1)
np.save(os.path.join('$dir', 'A.npy'), a); np.save(os.path.join('$dir', 'B.npy'), b)
"
export OMP_NUM_THREADS="$threads" PYTHONPATH="$root/build/python:$here"
perf record -F 2000 -g -o "$dir/perf.data" -- \
  "$py" "$here/run_bench.py" --worker kovra --dir "$dir" --threads "$threads" --repeat "$runs" >/dev/null 2>&1
cat "$dir/kovra_$threads.json"; echo
perf report -i "$dir/perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null \
  | grep -v '^#' | grep -v '^$' | head -40
