#!/usr/bin/env bash
# The whole test suite: first checks that every C++ file is laid out as
# .clang-format says (scripts/check-format.sh); then builds and runs every
# test twice, once in a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then
# builds the programs alone the way a robot's computer does, without the test
# packages (hidden from CMake), packs them as a Debian package and inspects
# it (scripts/check-package.sh, with an upgrade from the same package at a
# lower version); then compiles the robot configuration
# against the vendor's SDK headers (scripts/robot-build.sh: every compile
# step, the link steps named and left out; skipped, saying so, where the
# vendor's tree is missing); then cross-builds the programs and tests for
# arm64, runs the tests qemu-aarch64 can host (every test but those labelled
# netns and host_programs), packs and inspects the arm64 package (skipped,
# saying so, without the cross toolchain); runs the fuzz targets within 20
# seconds in all under both sanitizers (clang; at most as many at once as
# there are cores, scripts/fuzz.sh); last runs every command block of
# the guides and READMEs (scripts/check-docs.sh), which reuses what the
# stages before have compiled. Prints the time each stage took.
#
# Compiled objects are shared between the builds through ccache, in a cache
# of this run's own: the guides' blocks that build the same tree again (in
# the check's copy of it) reuse them. Tests run in parallel, twice as many
# at a time as there are cores, since most of them wait on real time
# (playback, stand-ins' delays) rather than compute.
# Fails when any build, test or check fails or a fuzz target finds an input
# that breaks its checks. Installs the packages of install-deps.sh first
# where one is missing.
#
#   scripts/test.sh [--help]
#
# --help prints this and exits; the suite takes no other argument.
set -euo pipefail
case "${1:-}" in
  "") ;;
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  *) echo "usage: $0 [--help]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

jobs=$(nproc)
test_jobs=$((jobs * 2))

# The time each stage took, printed at the end and whenever a stage fails.
stage_names=()
stage_seconds=()
stage_started=$SECONDS
stage() {
  local now=$SECONDS
  if [ "${#stage_names[@]}" -gt 0 ]; then stage_seconds+=($((now - stage_started))); fi
  stage_started=$now
  stage_names+=("$1")
  echo "== $1"
}
stage_report() {
  local status=$? i
  [ "${#stage_names[@]}" -gt 0 ] || return 0
  stage_seconds+=($((SECONDS - stage_started)))
  echo "== stage times:"
  for i in "${!stage_names[@]}"; do
    printf '   %4d:%02d  %s\n' $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)) "${stage_names[i]}"
  done
  printf '   %4d:%02d  in all (status %d)\n' $((SECONDS / 60)) $((SECONDS % 60)) "$status"
}
scratch=$(mktemp -d -p /var/tmp vesperin-test.XXXXXX)
trap 'stage_report; rm -rf "$scratch"' EXIT

# The packages of every group of install-deps.sh, installed first where one
# is missing (as root or through sudo; otherwise it names the command to run
# as root).
if ! missing=$(bash scripts/install-deps.sh --check 2>&1); then
  echo "== packages: $missing; installing them"
  bash scripts/install-deps.sh
fi

# One compiler cache for the builds of this run, removed with it. Paths
# under the tree are hashed relative to it, so the copy of the tree the
# guides' check builds in finds the same objects.
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CCACHE_DIR=$scratch/ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=20G
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

stage "layout: scripts/check-format.sh"
bash scripts/check-format.sh

run_suite() {
  local dir=$1
  shift
  stage "$dir: configure and build"
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  stage "$dir: tests"
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs"
}

# Tests and benchmarks are required here: a missing package is an error, not
# a suite that quietly shrinks.
everything=(-DVESPERIN_BUILD_TESTS=ON -DVESPERIN_BUILD_BENCHMARKS=ON)
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${everything[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVESPERIN_SANITIZE=ON "${everything[@]}"

stage "build-deb: the programs alone, without the test packages, and their Debian package"
bash scripts/package.sh -DVESPERIN_BUILD_TESTS=AUTO -DVESPERIN_BUILD_BENCHMARKS=AUTO \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON | tee "$scratch/build-deb.log"
if [ -e build-deb/tests ] || [ -e build-deb/bench ] ||
  ! grep -q "VESPERIN_BUILD_TESTS=AUTO: left out" "$scratch/build-deb.log"; then
  echo "the lean build did not leave the tests and benchmarks out" >&2
  exit 1
fi
# The same package with a lower version, for the upgrade to the one above.
(cd build-deb && cpack -G DEB -D CPACK_PACKAGE_VERSION=0.0.1 -B previous >/dev/null)
bash scripts/check-package.sh --previous build-deb/previous/vesperin_0.0.1_*.deb build-deb/vesperin_*.deb

stage "build-robot: the robot configuration against the vendor's SDK headers"
bash scripts/robot-build.sh

stage "build-arm64: the programs and tests for the robot's arm64 computer, tests under qemu-aarch64"
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null; then
  echo "skipped: the arm64 build needs aarch64-linux-gnu-g++ and qemu-aarch64 (install-deps.sh --test on amd64 Debian)"
else
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DVESPERIN_BUILD_TESTS=ON -DVESPERIN_BUILD_BENCHMARKS=OFF
  cmake --build build-arm64 -j "$jobs"
  # Left out under qemu-user, by their labels: the tests in a network
  # namespace, and those that start the project's arm64 programs (which
  # need binfmt_misc to be started from another program), child processes
  # or local servers (qemu-user runs vfork as fork, so a failed exec is not
  # reported, and the servers' children are not seen to start).
  ctest --test-dir build-arm64 --output-on-failure -j "$test_jobs" -LE '^(netns|host_programs)$'
  echo "arm64 tests left out under qemu-aarch64: those labelled netns and host_programs"
  stage "build-deb-arm64: the arm64 Debian package"
  bash scripts/package.sh --arm64
  bash scripts/check-package.sh build-deb-arm64/vesperin_*_arm64.deb
fi

stage "fuzz: every fuzz target, within 20 s in all"
bash scripts/fuzz.sh 20

stage "the guides: every command block of the guides and READMEs"
bash scripts/check-docs.sh
