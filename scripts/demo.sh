#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh
PYTHONPATH="$PWD/build/python${PYTHONPATH:+:$PYTHONPATH}" python3 demo/run_demo.py "$@"
