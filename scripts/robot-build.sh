#!/usr/bin/env bash
# Compiles the robot configuration (speech output against the vendor's
# Unitree SDK2) from a copy of the vendor's SDK tree that has its headers and
# package files but not its libraries: lays out the prefix the vendor's
# `make install` would make (build-robot-sdk/: include/ with the SDK's and the
# DDS headers, lib/cmake/unitree_sdk2/ with the package files), configures
# build-robot/ with -DVESPERIN_USE_UNITREE_SDK=ON against it and runs every
# compile step. The link steps need the vendor's libraries: they are left
# out, and the output names them.
#
#   scripts/robot-build.sh [SDK_SOURCE]
#
# SDK_SOURCE defaults to $VESPERIN_UNITREE_SDK_SOURCE, else ../shared/vendor/
# unitree_sdk2 beside the checkout. Where that directory is missing the step
# is skipped with a line that says so (status 0); a configure or compiler
# error fails (non-zero status).
set -euo pipefail
cd "$(dirname "$0")/.."

source_dir=${1:-${VESPERIN_UNITREE_SDK_SOURCE:-$PWD/../shared/vendor/unitree_sdk2}}
if [ ! -f "$source_dir/cmake/unitree_sdk2Targets.cmake" ] || [ ! -d "$source_dir/include/unitree" ]; then
  echo "skipped: the robot configuration needs the vendor's SDK tree, not found at $source_dir" \
    "(set VESPERIN_UNITREE_SDK_SOURCE to its directory)"
  exit 0
fi

prefix=$PWD/build-robot-sdk
build=$PWD/build-robot
rm -rf "$prefix" "$build"
mkdir -p "$prefix/include" "$prefix/lib/cmake/unitree_sdk2"
cp -R "$source_dir/include/." "$prefix/include/"
cp -R "$source_dir/thirdparty/include/." "$prefix/include/"
cp "$source_dir/cmake/unitree_sdk2Targets.cmake" "$prefix/lib/cmake/unitree_sdk2/"
# The vendor's config file has no @VARIABLE@ to fill in: configure_file would
# copy it unchanged.
cp "$source_dir/cmake/unitree_sdk2Config.cmake.in" "$prefix/lib/cmake/unitree_sdk2/unitree_sdk2Config.cmake"

cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DVESPERIN_USE_UNITREE_SDK=ON -DCMAKE_PREFIX_PATH="$prefix" \
  -DVESPERIN_BUILD_TESTS=OFF -DVESPERIN_BUILD_BENCHMARKS=OFF

# The static libraries are archives of their objects and need no linker:
# built in parallel first. Then every object file the build has a rule for
# (the programs' own sources are left), and the link steps of the programs
# are named instead of run.
archives=()
left_out=()
for link in "$build"/CMakeFiles/*.dir/link.txt; do
  target=$(basename "$(dirname "$link")" .dir)
  if grep -q '^[^ ]*ar ' "$link"; then archives+=("$target"); else left_out+=("$target"); fi
done
cmake --build "$build" -j "$(nproc)" --target "${archives[@]}"
objects=$(make -C "$build" --no-print-directory help | sed -n 's/^\.\.\. \(.*\.o\)$/\1/p')
if [ -z "$objects" ] || [ "${#left_out[@]}" -eq 0 ]; then
  echo "the robot build lists no object files or no programs" >&2
  exit 1
fi
# shellcheck disable=SC2086
make -C "$build" --no-print-directory -j "$(nproc)" $objects

# Only the voice node links the robot's SDK.
linking_sdk=$(grep -l 'libunitree_sdk2' "$build"/CMakeFiles/*.dir/link.txt | xargs -r -n1 dirname | xargs -r -n1 basename || true)
if [ "$linking_sdk" != "talvane.dir" ]; then
  echo "the robot's SDK is linked by: $(tr '\n' ' ' <<<"$linking_sdk") (talvane alone wanted)" >&2
  exit 1
fi
echo "robot configuration: $(wc -w <<<"$objects") objects compiled against $prefix;" \
  "link steps left out (they need the vendor's libraries): ${left_out[*]}"
