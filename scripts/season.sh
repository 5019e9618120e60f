#!/usr/bin/env bash
# The sample season from a fresh checkout: installs mz and mzkit (with the
# plot extra) into .venv-season, writes the sample inputs and weather (date,
# tmax, tmin and srad only) to build/season/, runs the season through the
# mzkit command line (day lengths from the latitude, the seed layer's water
# from the defaults), prints the stage dates and draws build/season/season.png.
# Extra arguments go to `mzkit run` (for example --csv build/season/daily.csv).
# Needs only a C++ compiler and Python's headers from the system (installed
# when missing, which needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=${PYTHON:-python3}
venv=$root/.venv-season
out=$root/build/season

step() { echo "-- $*"; }

bash scripts/deps.sh --season
if [ ! -x "$venv/bin/python" ]; then
  step "making the virtual environment .venv-season"
  # Debian's Python needs python3-venv for a venv with pip.
  "$py" -m venv "$venv" 2>/dev/null || { rm -rf "$venv"; bash scripts/deps.sh --season python3-venv; "$py" -m venv "$venv"; }
  "$venv/bin/python" -m pip install --quiet --upgrade pip
fi
step "building and installing mz and mzkit with matplotlib (compiles the C++ module; the first time takes about half a minute)"
start=$SECONDS
"$venv/bin/python" -m pip install --quiet ".[plot]" -Cbuild-dir=build/py-season
step "installed in $((SECONDS - start)) s"

rm -rf "$out"
step "writing the sample to build/season/"
"$venv/bin/mzkit" example "$out" >/dev/null
step "running the season"
echo
"$venv/bin/mzkit" run "$out" --weather "$out/weather.csv" --lat 45 --plot "$out/season.png" "$@"
echo
echo "plot: $out/season.png"
