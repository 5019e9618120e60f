#!/usr/bin/env bash
# The Python tests on another Python: a virtual environment of its own
# (build/venv-pyX.Y, or build/venv-pyX.Y-NAME for constraints-NAME.txt) with
# the test requirements under the constraints (default: the newest NumPy 2.x),
# the given wheel when its tag is this Python's (a wheel's ABI is one Python
# version's), else a wheel built with this Python, then pytest.
#   scripts/python_tests.sh [--constraints FILE] PYTHON [WHEEL]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
constraints=tests/constraints-numpy2.txt
suffix=
if [ "${1:-}" = "--constraints" ]; then
  constraints=$2
  name=$(basename "$constraints" .txt)
  suffix=-${name#constraints-}
  shift 2
fi
python=$1
wheel=${2:-}
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
venv=$root/build/venv-py$version$suffix
cp=cp${version/./}

{ [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"; }
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet -c "$constraints" numpy -r tests/requirements.txt
if [[ "$(basename "${wheel:-none}")" != *-$cp-$cp-* ]]; then
  rm -rf "build/wheel-py$version"
  "$venv/bin/python" -m pip wheel --quiet --no-deps -w "build/wheel-py$version" .
  wheel=$(ls "build/wheel-py$version"/mzkit-*.whl)
fi
"$venv/bin/python" -m pip install --quiet --no-deps --force-reinstall "$wheel"
"$venv/bin/python" -c "import sys, numpy, mz; print('Python', sys.version.split()[0], 'numpy', numpy.__version__, 'mz', mz.__version__)"
"$venv/bin/python" -m pip list --format=freeze > "$venv/versions.txt"
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python
