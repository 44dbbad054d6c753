#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs them within the
# given number of seconds in all (default 300), each on a fresh copy of its
# seed corpus, so the repository's corpus is never changed. At most as many
# targets run at once as the machine has cores, each on a core of its own,
# and the time is shared out: T targets on C cores run in ceil(T / C)
# rounds, each target for SECONDS / ceil(T / C) seconds (at least one), so
# the stage takes the time it is given however many cores there are, and no
# target shares its core with another.
# Fails when a target finds an input that breaks one of its checks; the input
# is kept in build-fuzz/findings/<target>/ and the log in build-fuzz/logs/.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target that fuzz/CMakeLists.txt declares, one vesperin_fuzzer() each.
  mapfile -t targets < <(sed -n 's/^vesperin_fuzzer(\([a-z_0-9]*\) .*/\1/p' fuzz/CMakeLists.txt)
fi
build=build-fuzz

echo "== $build: configure and build the fuzz targets"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERIN_FUZZ=ON \
  -DVESPERIN_BUILD_TESTS=OFF -DVESPERIN_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)" --target fuzzers

cores=$(nproc)
slots=$((cores < ${#targets[@]} ? cores : ${#targets[@]}))
rounds=$(((${#targets[@]} + slots - 1) / slots))
each=$((seconds / rounds))
[ "$each" -ge 1 ] || each=1
echo "== $build: fuzzing ${targets[*]}, $slots at a time, for $each s each"

# Runs one target; its exit status goes to logs/<target>.status.
fuzz_one() {
  local target=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
  local options=(-max_total_time="$each" -timeout=10 -print_final_stats=1
                 -artifact_prefix="$findings/")
  if [ -f "fuzz/$target.dict" ]; then
    options+=(-dict="fuzz/$target.dict")
  fi
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" "${options[@]}" "$corpus" >"$build/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

running=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  rm -rf "$corpus" "$findings"
  mkdir -p "$build/corpus" "$findings" "$build/logs"
  rm -f "$build/logs/$target.status"
  cp -r "fuzz/corpus/$target" "$corpus"
  if [ "$running" -ge "$slots" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
passed=0
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  if [ "$(cat "$build/logs/$target.status" 2>/dev/null)" = 0 ]; then
    echo "$target: $(grep -E '^Done [0-9]+ runs' "$log"), corpus of $(ls "$build/corpus/$target" | wc -l) inputs"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "$target: FAILED, log $log, input kept in $build/findings/$target/" >&2
    tail -n 40 "$log" >&2
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
