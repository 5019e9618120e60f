#!/usr/bin/env bash
# System packages (Debian) that a build needs; installs only what is missing
# and needs root (or sudo) only then.
#   scripts/deps.sh [PKG ...]           the C++ tests' set (g++, cmake, libgtest-dev) and PKG
#   scripts/deps.sh --season [PKG ...]  only what building the Python module needs (a C++
#                                       compiler and Python's headers; cmake comes from pip
#                                       when the system has none) and PKG
set -euo pipefail
if [ "${1:-}" = "--season" ]; then
  shift
  want=(g++ "$@")
  py=${PYTHON:-python3}
  # Python's headers: Debian's python3-dev, unless this Python has them.
  "$py" -c 'import os, sysconfig, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
    2>/dev/null || want+=(python3-dev)
else
  want=(g++ cmake libgtest-dev "$@")
fi
missing=()
for p in "${want[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# cmake may come from pip instead of Debian.
if command -v cmake >/dev/null 2>&1; then
  missing=("${missing[@]/cmake}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing system packages: ${missing[*]}${sudo:+ (with sudo)}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
