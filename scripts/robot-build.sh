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
# The libraries the package names are not there: empty files stand in at
# their paths, so the build's dependencies on them are met. No link step
# runs (below), so none of them is ever read.
sed -n 's|.*IMPORTED_LOCATION *"*${_IMPORT_PREFIX}/\([^" ]*\).*|\1|p' \
  "$source_dir/cmake/unitree_sdk2Targets.cmake" | while IFS= read -r library; do
  mkdir -p "$(dirname "$prefix/$library")"
  : >"$prefix/$library"
done

# Every compile step runs; each link step of a program is replaced by a line
# naming the program and what it would link, since the vendor's libraries
# are not there to link against.
link_mark="link left out:"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DVESPERIN_USE_UNITREE_SDK=ON -DCMAKE_PREFIX_PATH="$prefix" \
  -DVESPERIN_BUILD_TESTS=OFF -DVESPERIN_BUILD_BENCHMARKS=OFF -DVESPERIN_MAN_PAGES=OFF \
  "-DCMAKE_CXX_LINK_EXECUTABLE=<CMAKE_COMMAND> -E echo $link_mark <TARGET> <LINK_LIBRARIES>"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" -j "$(nproc)" | tee "$log"

# The programs whose link was left out, and those of them that link the
# robot's SDK: the voice node alone.
links=$(grep -F "$link_mark" "$log" | sed "s/.*$link_mark //")
left_out=$(awk '{ n = split($1, path, "/"); print path[n] }' <<<"$links" | sort | tr '\n' ' ')
linking_sdk=$(awk '/libunitree_sdk2/ { n = split($1, path, "/"); print path[n] }' <<<"$links" | sort | tr '\n' ' ')
objects=$(find "$build" -name '*.o' | wc -l)
if [ "$objects" -eq 0 ] || [ -z "$left_out" ]; then
  echo "the robot build compiled no object files or named no programs" >&2
  exit 1
fi
if [ "$linking_sdk" != "talvane " ]; then
  echo "the robot's SDK is linked by: ${linking_sdk:-nothing} (talvane alone wanted)" >&2
  exit 1
fi
echo "robot configuration: $objects objects compiled against $prefix;" \
  "link steps left out (they need the vendor's libraries): ${left_out% }"
