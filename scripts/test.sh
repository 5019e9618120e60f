#!/usr/bin/env bash
# Installs everything needed and runs every test: the C++ tests (plain, under
# AddressSanitizer/UndefinedBehaviorSanitizer and under ThreadSanitizer), the manylinux wheel and
# the sdist (each installed and running the sample season), mypy on the toolkit
# and a user's script, the API reference (scripts/docs.sh, warnings as
# errors), the Python tests (the web page's among them, in Debian's headless
# Chromium) with
# the newest NumPy 2.x and with NumPy 1.26, on every other supported Python present, and
# with the lowest declared versions. Prints one line per step; each
# step's full output goes to a log in build/test-logs/ and is shown when the
# step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
jobs=${MZ_JOBS:-$(nproc 2>/dev/null || echo 2)}  # MZ_JOBS=4 on a shared machine
logs=$root/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# step NAME COMMAND...: runs COMMAND with its output in a log named after
# NAME; prints "ok" and the log's summary line, or the log itself and stops.
step() {
  local name=$1 start=$SECONDS log
  log=$logs/$(echo "$name" | tr -cs 'A-Za-z0-9.+' '-' | sed 's/-$//').log
  shift
  printf '%-34s' "$name"
  if "$@" >"$log" 2>&1; then
    echo "ok   $(summary "$log") ($((SECONDS - start)) s)"
  else
    echo "FAILED ($((SECONDS - start)) s); output of $log:"
    cat "$log"
    exit 1
  fi
}

# The line that counts the tests (pytest's last line, ctest's "tests
# passed"), else the log's last line.
summary() {
  local line
  line=$(grep -E '^[0-9]+% tests passed|[0-9]+ passed' "$1" | tail -n 1 || true)
  [ -n "$line" ] || line=$(tail -n 1 "$1")
  echo "${line//=/}" | sed 's/^ *//; s/ *$//'
}

step "system packages" bash scripts/deps.sh
# The page's browser test drives Debian's Chromium through its own driver
# (selenium downloads nothing); without them it fails under CI=true.
step "system packages: browser" bash scripts/deps.sh chromium chromium-driver

step "C++ build" bash -c "cmake -S . -B build/cpp -DMZ_BUILD_TESTS=ON -DMZ_BUILD_PYTHON=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build/cpp -j $jobs"
step "C++ tests" ctest --test-dir build/cpp --output-on-failure -j "$jobs"

step "C++ build, ASan/UBSan" bash -c "cmake -S . -B build/asan -DMZ_BUILD_TESTS=ON -DMZ_BUILD_PYTHON=OFF \
  -DMZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug && cmake --build build/asan -j $jobs"
step "C++ tests, ASan/UBSan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir build/asan --output-on-failure -j "$jobs"

step "C++ build, ThreadSanitizer" bash -c "cmake -S . -B build/tsan -DMZ_BUILD_TESTS=ON -DMZ_BUILD_PYTHON=OFF \
  -DMZ_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build/tsan -j $jobs"
step "C++ tests, ThreadSanitizer" env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

rm -rf build/wheel
step "wheel" "$py" -m pip wheel --quiet --no-deps -w build/wheel .
wheel=$(ls build/wheel/mzkit-*.whl)
step "wheel: manylinux, no compiler" bash scripts/wheel.sh "$wheel"
step "sdist: build, install, season" env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" bash scripts/sdist.sh

python_env() {  # venv-dir constraints-file (a chain: a step's function stops at its first failure)
  local venv=$1 constraints=$2
  { [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"; } &&
    "$venv/bin/python" -m pip install --quiet --upgrade pip &&
    "$venv/bin/python" -m pip install --quiet -c "$constraints" numpy -r tests/requirements.txt &&
    "$venv/bin/python" -m pip install --quiet --no-deps --force-reinstall "$wheel" &&
    "$venv/bin/python" -c "import numpy, mz; print('numpy', numpy.__version__, 'mz', mz.__version__)"
}

# mypy on the toolkit's sources (settings in pyproject.toml), then a user's
# script, strictly, against the package installed in the venv.
typecheck() {  # venv-dir
  "$1/bin/python" -m pip install --quiet -r tests/requirements-typing.txt &&
    "$1/bin/python" -m mypy &&
    (cd tests/typing && "$1/bin/python" -m mypy --strict --config-file= --cache-dir "$root/build/mypy-user" user_script.py)
}

run_pytest() {  # venv-dir
  (cd "$root" && "$1/bin/python" -m pytest -q -p no:cacheprovider tests/python)
}

step "Python env, newest NumPy 2.x" python_env "$root/.venv" tests/constraints-numpy2.txt
step "types: mypy, a user's script" typecheck "$root/.venv"
step "docs: reference (warnings fail)" env PYTHON="$root/.venv/bin/python" bash scripts/docs.sh
step "Python tests, newest NumPy 2.x" run_pytest "$root/.venv"

step "Python env, NumPy 1.26" python_env "$root/.venv-np126" tests/constraints-numpy126.txt
step "Python tests, NumPy 1.26" run_pytest "$root/.venv-np126"

# The same tests on every other Python the classifiers name, each in a venv
# of its own, on those that pyenv has on this machine (the others are skipped).
pyenv_versions=${PYENV_ROOT:-$HOME/.pyenv}/versions
this=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
versions=$(grep -oE 'Python :: 3\.[0-9]+"' pyproject.toml | grep -oE '3\.[0-9]+')
pyenv_python() {  # X.Y: the newest pyenv Python X.Y.*, or nothing
  local dir
  dir=$(ls -d "$pyenv_versions/$1".* 2>/dev/null | sort -V | tail -n 1)
  [ -x "$dir/bin/python3" ] && echo "$dir/bin/python3" || true
}
for version in $versions; do
  other=$(pyenv_python "$version")
  [ "$version" != "$this" ] && [ -n "$other" ] || continue
  step "Python tests, Python $version" env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash scripts/python_tests.sh "$other" "$wheel"
done

# The lowest versions: the declared floors of NumPy, pandas, xarray, SciPy and
# SALib on the oldest supported Python (its wheel from the step above).
oldest=$(echo "$versions" | head -n 1)
if [ "$oldest" = "$this" ]; then
  lowest_python=$py lowest_wheel=$wheel
else
  lowest_python=$(pyenv_python "$oldest") lowest_wheel=$(ls build/wheel-py"$oldest"/mzkit-*.whl 2>/dev/null || true)
fi
if [ -n "$lowest_python" ]; then
  step "Python tests, lowest versions" env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash scripts/python_tests.sh --constraints tests/constraints-lowest.txt "$lowest_python" "$lowest_wheel"
fi

echo "all tests passed; logs in ${logs#$root/}/"
