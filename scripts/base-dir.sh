#!/usr/bin/env bash
# Prints the base directory a build was configured with (the CMake cache
# setting VESPERIN_BASE_DIR, without a trailing slash): where the node looks
# for whisper.cpp, its model and the piper voice by default.
#
#   scripts/base-dir.sh BUILD_DIR
set -euo pipefail

if [ "$#" -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 BUILD_DIR   (a configured build directory)" >&2
  exit 2
fi
base=$(sed -n 's/^VESPERIN_BASE_DIR:PATH=//p' "$1/CMakeCache.txt")
while [ "${#base}" -gt 1 ] && [ "${base%/}" != "$base" ]; do base=${base%/}; done
echo "$base"
