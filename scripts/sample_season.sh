#!/usr/bin/env bash
# The sample season from the mzkit installed in VENV, run in a scratch folder
# with only VENV's bin on PATH (no compiler, no source tree on the path);
# fails unless the season matures on 7 September 2024.
#   scripts/sample_season.sh VENV
set -euo pipefail
venv=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
bare() { env -u PYTHONPATH -u CC -u CXX PATH="$venv/bin" "$@"; }
bare "$venv/bin/mzkit" example season >/dev/null
summary=$(bare "$venv/bin/mzkit" run season --weather season/weather.csv --lat 45)
echo "$summary"
grep -q '^mature on 2024-09-07' <<<"$summary" || { echo "the sample season did not mature on 2024-09-07" >&2; exit 1; }
# The page of mzkit serve ships as package data.
bare "$venv/bin/python" -c "from mzkit.web.server import asset; [asset(n) for n in ('index.html', 'page.js', 'page.css')]" \
  || { echo "the page's files of mzkit serve are not in the package" >&2; exit 1; }
