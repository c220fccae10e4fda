#!/usr/bin/env bash
# Installs what Kovra needs to build and test, as root on Debian (bookworm or
# trixie): the system packages through apt and the Python packages for the
# python3 that is first on PATH.  Quick when everything is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

apt_pkgs=(build-essential cmake pkg-config git libfftw3-dev libfreeimage-dev swig libgtest-dev)
# clang with libFuzzer (libclang-rt-dev) and its OpenMP runtime for the fuzz
# targets (scripts/fuzz.sh); the default clang of bookworm and trixie.
apt_pkgs+=(clang libclang-rt-dev libomp-dev)
if ! command -v python3 >/dev/null 2>&1; then
  apt_pkgs+=(python3 python3-dev python3-pip python3-venv)
elif [ "$(command -v python3)" = /usr/bin/python3 ]; then
  apt_pkgs+=(python3-dev python3-pip python3-venv)
fi

missing=()
for p in "${apt_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

py_missing=()
python3 -c "import numpy" 2>/dev/null || py_missing+=(numpy)
python3 -c "import pytest" 2>/dev/null || py_missing+=(pytest)
python3 -c "import scikit_build_core" 2>/dev/null || py_missing+=(scikit-build-core)
if [ "${#py_missing[@]}" -gt 0 ]; then
  echo "Installing Python packages: ${py_missing[*]}"
  pip_flags=(--quiet --disable-pip-version-check)
  if python3 -m pip install --help 2>/dev/null | grep -q -- --break-system-packages; then
    pip_flags+=(--break-system-packages)
  fi
  python3 -m pip install "${pip_flags[@]}" "${py_missing[@]}"
fi
