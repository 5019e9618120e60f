#!/usr/bin/env bash
# Builds the source distribution (build/dist/mzkit-VERSION.tar.gz), installs
# it into a fresh virtual environment (which compiles the modules) and runs
# the sample season from it. Ends with one line that names the sdist.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
dist=$root/build/dist
tools=$root/build/venv-dist-tools
check=$root/build/venv-sdist-check

bash scripts/dist_tools.sh "$tools"
rm -f "$dist"/mzkit-*.tar.gz
# Making an sdist runs no CMake: the backend from the tools' environment is enough.
"$tools/bin/python" -m build --sdist --no-isolation --skip-dependency-check --outdir "$dist" .
sdist=$(ls "$dist"/mzkit-*.tar.gz)

rm -rf "$check"
"$py" -m venv "$check"
"$check/bin/python" -m pip install --quiet "$sdist"
bash scripts/sample_season.sh "$check"
echo "${sdist#$root/}: installed, sample season ok"
