#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Corpora live in fuzz/corpus-<target>/ (not kept in git) and start from
# seeds made out of the fixture files in tests/cpp/data. Crash inputs are
# written to build/fuzz/artifacts/. Exits non-zero when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD  # the loading target works in a scratch directory: absolute paths
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fixedcol loading)
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/deps.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DMZ_FUZZ=ON -DMZ_BUILD_PYTHON=OFF -DMZ_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

data=tests/cpp/data/run1
run="$data/TALVO 1.INP"
crop="$data/crop/MZ.CRP"
eco="$data/eco/MZ.ECO"

seed_fixedcol() {  # one seed per record layout: a mode byte, then the record
  local dir=fuzz/corpus-fixedcol
  mkdir -p "$dir"
  { printf '\0'; cat "$run"; } >"$dir/seed-line7"
  { printf '\1'; sed -n 8p "$run"; } >"$dir/seed-files"
  { printf '\2'; sed -n 13p "$run"; } >"$dir/seed-planting"
  { printf '\3'; sed -n 15p "$run"; } >"$dir/seed-cultivar"
  { printf '\4'; sed -n 11p "$crop"; } >"$dir/seed-seed"
  { printf '\5'; sed -n 6p "$eco"; } >"$dir/seed-ecotype"
  { printf '\6'; printf '  2.5'; } >"$dir/seed-tsen"
  { printf '\7'; printf '  -15'; } >"$dir/seed-cday"
  { printf '\360'; printf '(A6,1X,A16,1X,9(1X,F5.1))'; } >"$dir/seed-layout"
}

seed_loading() {  # the fixture run, its three files joined by "#~#" lines
  local dir=fuzz/corpus-loading
  mkdir -p "$dir"
  { cat "$run"; printf '#~#\n'; cat "$crop"; printf '#~#\n'; cat "$eco"; } >"$dir/seed-run1"
}

mkdir -p build/fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  "seed_$t"
  echo "== fuzz_$t for ${secs}s"
  "$root/build/fuzz/fuzz/fuzz_$t" "$root/fuzz/corpus-$t" -max_total_time="$secs" -timeout=10 \
    -rss_limit_mb=2048 -max_len=16384 -dict="$root/fuzz/$t.dict" \
    -artifact_prefix="$root/build/fuzz/artifacts/$t-" -print_final_stats=1 \
    2>"build/fuzz/fuzz_$t.log" || status=1
  grep -E '^(#[0-9]+.*(DONE|INITED)|stat::(number_of_executed_units|peak_rss_mb)|==[0-9]+==ERROR|SUMMARY)' \
    "build/fuzz/fuzz_$t.log" || true
  [ $status -eq 0 ] || { echo "fuzz_$t failed: see build/fuzz/fuzz_$t.log"; tail -40 "build/fuzz/fuzz_$t.log"; }
done
exit $status
