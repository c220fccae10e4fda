#!/usr/bin/env bash
# Runs the Kovra / OpenPIV benchmark: sets up bench/.venv if needed, then
# runs bench/run_bench.py with the given options (default: quick mode,
# 1 thread and all cores). Examples:
#   bash bench/run.sh                    # quick: 512x512, a few cases
#   bash bench/run.sh --mode full        # every case, 512 and 1024
#   bash bench/run.sh --mode full --sizes 1024 --threads 1,2,4,8
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
bash "$here/setup_env.sh"
exec "$here/.venv/bin/python" "$here/run_bench.py" --kovra-path "$root/build/python" "$@"
