#!/usr/bin/env bash
# The voice node's own latency and footprint: builds talvane and the turn
# benchmark, then runs whole turns of the real binary on the simulated robot
# with outside programs that answer at once, inside a private network laid
# out like the robot's (scripts/robot-net.sh). See bench/README.md.
#
#   scripts/bench-turns.sh [TURNS] [LISTEN_SECONDS]     (defaults: 50 and 20)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VESPERIN_BENCH_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERIN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target talvane instant_standin turn_bench >/dev/null
base=$(scripts/base-dir.sh "$build")

# The node checks that the piper voice exists under the base directory; inside
# the namespace that folder is a private, empty one where the benchmark puts a
# placeholder.
export VESPERIN_NETNS_PRIVATE_DIRS="$base/piper"
exec scripts/robot-net.sh "$build/bench/turn_bench" "$@"
