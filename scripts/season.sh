#!/usr/bin/env bash
# Install the module into .venv-season and run the sample season: prints the
# stage dates and thermal time of one maize season. The run reads its input
# files from, and writes any output to, a temporary copy of examples/, so the
# checkout stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
venv=$root/.venv-season

bash scripts/deps.sh
if [ ! -x "$venv/bin/python" ]; then
  # Debian's Python needs python3-venv for a venv with pip.
  "$py" -m venv "$venv" 2>/dev/null || { rm -rf "$venv"; bash scripts/deps.sh python3-venv; "$py" -m venv "$venv"; }
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet . -Cbuild-dir=build/py-season

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/"TALVO 1.INP" examples/MAIZE.CRP examples/MAIZE.ECO examples/weather.csv "$work"/
"$venv/bin/python" examples/season.py --inputs "$work" "$@"
