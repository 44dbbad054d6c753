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
# vendor's tree is missing); runs every command block of README.md and
# docs/ (scripts/check-docs.sh); last runs each fuzz target for 20 seconds under
# both sanitizers (clang).
# Fails when any build, test or check fails or a fuzz target finds an input
# that breaks its checks. Installs the packages of install-deps.sh first
# where one is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# The packages of every group of install-deps.sh, installed first where one
# is missing (as root or through sudo; otherwise it names the command to run
# as root).
if ! missing=$(bash scripts/install-deps.sh --check 2>&1); then
  echo "== packages: $missing; installing them"
  bash scripts/install-deps.sh
fi

bash scripts/check-format.sh

run_suite() {
  local dir=$1
  shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  echo "== $dir: tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# Tests and benchmarks are required here: a missing package is an error, not
# a suite that quietly shrinks.
everything=(-DVESPERIN_BUILD_TESTS=ON -DVESPERIN_BUILD_BENCHMARKS=ON)
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${everything[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVESPERIN_SANITIZE=ON "${everything[@]}"

echo "== build-deb: the programs alone, without the test packages, and their Debian package"
bash scripts/package.sh -DVESPERIN_BUILD_TESTS=AUTO -DVESPERIN_BUILD_BENCHMARKS=AUTO \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON | tee build-deb.log
if [ -e build-deb/tests ] || [ -e build-deb/bench ] || ! grep -q "VESPERIN_BUILD_TESTS=AUTO: left out" build-deb.log; then
  echo "the lean build did not leave the tests and benchmarks out" >&2
  exit 1
fi
rm -f build-deb.log
# The same package with a lower version, for the upgrade to the one above.
(cd build-deb && cpack -G DEB -D CPACK_PACKAGE_VERSION=0.0.1 -B previous >/dev/null)
bash scripts/check-package.sh --previous build-deb/previous/vesperin_0.0.1_*.deb build-deb/vesperin_*.deb
echo "== build-robot: the robot configuration against the vendor's SDK headers"
bash scripts/robot-build.sh
echo "== the guides: every command block of README.md and docs/"
bash scripts/check-docs.sh
bash scripts/fuzz.sh 20
