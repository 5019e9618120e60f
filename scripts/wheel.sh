#!/usr/bin/env bash
# Builds the wheel and repairs it with auditwheel into a manylinux wheel for
# this machine's glibc (build/dist/); installs that wheel into a fresh virtual
# environment, binary packages only and with no compiler on PATH, and runs
# the sample season from it. Ends with one line that names the wheel.
#   scripts/wheel.sh [WHEEL]   repair WHEEL (built from this checkout) instead of building one
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
dist=$root/build/dist
tools=$root/build/venv-dist-tools
check=$root/build/venv-wheel-check

wheel=${1:-}
if [ -z "$wheel" ]; then
  rm -rf build/wheel-raw
  "$py" -m pip wheel --quiet --no-deps -w build/wheel-raw .
  wheel=$(ls build/wheel-raw/mzkit-*.whl)
fi

bash scripts/dist_tools.sh "$tools"
rm -f "$dist"/mzkit-*.whl
PATH="$tools/bin:$PATH" "$tools/bin/auditwheel" repair --wheel-dir "$dist" "$wheel"
repaired=$(ls "$dist"/mzkit-*manylinux*.whl)
PATH="$tools/bin:$PATH" "$tools/bin/auditwheel" show "$repaired"

# A fresh environment whose PATH holds only its own bin: nothing there could
# compile, and --only-binary refuses any source package.
rm -rf "$check"
"$py" -m venv "$check"
for compiler in cc c++ gcc g++ clang clang++; do
  if (PATH="$check/bin"; command -v "$compiler") >/dev/null; then
    echo "a compiler is on the check's PATH: $compiler" >&2
    exit 1
  fi
done
env -u PYTHONPATH -u CC -u CXX PATH="$check/bin" \
  "$check/bin/python" -m pip install --quiet --only-binary :all: "$repaired"
bash scripts/sample_season.sh "$check"
echo "${repaired#$root/}: sample season ok, no compiler"
