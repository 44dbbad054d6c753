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
# arm64, runs the tests qemu-aarch64 can host, packs and inspects the arm64
# package (skipped, saying so, without the cross toolchain); runs every
# command block of README.md and docs/ (scripts/check-docs.sh); last runs
# each fuzz target for 20 seconds under both sanitizers (clang).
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

echo "== build-arm64: the programs and tests for the robot's arm64 computer, tests under qemu-aarch64"
if ! command -v aarch64-linux-gnu-g++ >/dev/null || ! command -v qemu-aarch64 >/dev/null; then
  echo "skipped: the arm64 build needs aarch64-linux-gnu-g++ and qemu-aarch64 (install-deps.sh --test on amd64 Debian)"
else
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DVESPERIN_BUILD_TESTS=ON -DVESPERIN_BUILD_BENCHMARKS=OFF
  cmake --build build-arm64 -j "$jobs"
  # Left out under qemu-user: the tests in a network namespace, and those
  # that start the project's arm64 programs (which need binfmt_misc to be
  # started from another program), child processes or local servers
  # (qemu-user runs vfork as fork, so a failed exec is not reported, and
  # the servers' children are not seen to start).
  netns=$(ctest --test-dir build-arm64 -N -V | grep -E '^[0-9]+: Test command:|^ *Test +#' |
    paste - - | grep robot-net | sed -E 's/.*Test +#[0-9]+: ([a-z_0-9]+).*/\1/')
  unhosted="entry_test command_line_test child_run_test stop_request_test http_exchange_test
    llm_test recognition_server_test chat_server_test purl_test service_unit_test demo_test"
  left_out=$(echo $netns $unhosted)
  ctest --test-dir build-arm64 --output-on-failure -j "$jobs" -E "^($(tr ' ' '|' <<<"$left_out"))\$"
  echo "arm64 tests left out under qemu-aarch64: $left_out"
  echo "== build-deb-arm64: the arm64 Debian package"
  bash scripts/package.sh --arm64
  bash scripts/check-package.sh build-deb-arm64/vesperin_*_arm64.deb
fi
echo "== the guides: every command block of README.md and docs/"
bash scripts/check-docs.sh
bash scripts/fuzz.sh 20
