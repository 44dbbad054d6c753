#!/usr/bin/env bash
# The whole test suite: builds and runs every test twice, once in a normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer, then
# runs each fuzz target for 20 seconds under both sanitizers (clang).
# Fails when any build or test fails or a fuzz target finds an input that
# breaks its checks. Needs the packages of install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  echo "== $dir: tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVESPERIN_SANITIZE=ON
bash scripts/fuzz.sh 20
