#!/usr/bin/env bash
# Prepares the benchmark's own environment: installs Kovra's build
# dependencies and builds it (scripts/install_deps.sh, scripts/build.sh) when
# the Python module is not built yet, then creates bench/.venv on top of the
# same python3 (system site packages visible, so the module built for that
# interpreter and its NumPy load unchanged) and installs NumPy, SciPy and
# OpenPIV with its optional Rust backend (openpiv-rust) into it. Quick when
# everything is already there.
#   BENCH_REBUILD=1  rebuild Kovra even when the module exists
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
venv="$here/.venv"

if [ "${BENCH_REBUILD:-0}" = 1 ] || [ ! -f "$root/build/python/Kovra_PIV.py" ]; then
  bash "$root/scripts/install_deps.sh"
  bash "$root/scripts/build.sh"
fi

if [ ! -x "$venv/bin/python" ]; then
  echo "Creating $venv"
  python3 -m venv --system-site-packages "$venv"
fi
if ! "$venv/bin/python" -c "import numpy, scipy, openpiv, openpiv_rust" 2>/dev/null; then
  echo "Installing NumPy, SciPy, OpenPIV and its Rust backend into $venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check numpy scipy openpiv openpiv-rust
fi

PYTHONPATH="$root/build/python${PYTHONPATH:+:$PYTHONPATH}" "$venv/bin/python" - <<'PY'
import numpy, scipy, openpiv
import Kovra_PIV
print(f"NumPy {numpy.__version__}, SciPy {scipy.__version__}, "
      f"OpenPIV {getattr(openpiv, '__version__', '?')}, Kovra module {Kovra_PIV.__file__}")
PY
