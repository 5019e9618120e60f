#!/usr/bin/env bash
# Install mz and mzkit (with the plot extra) into .venv-season and run the
# sample season through the mzkit command line: writes the sample inputs and
# weather to build/season/, prints the stage dates and thermal time, and
# draws the phenology plot build/season/season.png. Extra arguments go to
# `mzkit run` (for example --csv build/season/daily.csv).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
venv=$root/.venv-season
out=$root/build/season

bash scripts/deps.sh
if [ ! -x "$venv/bin/python" ]; then
  # Debian's Python needs python3-venv for a venv with pip.
  "$py" -m venv "$venv" 2>/dev/null || { rm -rf "$venv"; bash scripts/deps.sh python3-venv; "$py" -m venv "$venv"; }
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet ".[plot]" -Cbuild-dir=build/py-season

rm -rf "$out"
"$venv/bin/mzkit" example "$out" >/dev/null
"$venv/bin/mzkit" run "$out" --weather "$out/weather.csv" --plot "$out/season.png" "$@"
echo "plot: $out/season.png"
