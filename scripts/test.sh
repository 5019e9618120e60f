#!/usr/bin/env bash
# Installs everything needed and runs every test: the C++ tests (plain and
# under AddressSanitizer/UndefinedBehaviorSanitizer) and the Python tests with
# the newest NumPy 2.x and with NumPy 1.26.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/deps.sh

echo "== C++ tests"
cmake -S . -B build/cpp -DMZ_BUILD_TESTS=ON -DMZ_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp --output-on-failure -j "$jobs"

echo "== C++ tests under ASan/UBSan"
cmake -S . -B build/asan -DMZ_BUILD_TESTS=ON -DMZ_BUILD_PYTHON=OFF -DMZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== wheel"
rm -rf build/wheel
"$py" -m pip wheel --quiet --no-deps -w build/wheel .
wheel=$(ls build/wheel/mz-*.whl)

run_pytest() {  # venv-dir constraints-file
  local venv=$1 constraints=$2
  [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --upgrade pip
  "$venv/bin/python" -m pip install --quiet -c "$constraints" numpy -r tests/requirements.txt
  "$venv/bin/python" -m pip install --quiet --no-deps --force-reinstall "$wheel"
  "$venv/bin/python" -c "import numpy, mz; print('numpy', numpy.__version__, 'mz', mz.__version__)"
  (cd "$root" && "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python)
}

echo "== Python tests, newest NumPy 2.x"
run_pytest "$root/.venv" tests/constraints-numpy2.txt

echo "== Python tests, NumPy 1.26"
run_pytest "$root/.venv-np126" tests/constraints-numpy126.txt
