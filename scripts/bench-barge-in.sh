#!/usr/bin/env bash
# Interrupting the robot by speaking, in the simulated robot's room: the real
# talvane with TALVANE_BARGE_IN as the caller sets it (default on), its own
# voice coming back late, reverberant and 6 dB louder than the person's.
# Replies nobody interrupts, and a person cutting in at 0 dB and at -6 dB
# against the robot's voice. Runs inside the private robot network of
# scripts/robot-net.sh. See bench/README.md.
#
#   scripts/bench-barge-in.sh [QUIET_REPLIES] [INTERRUPTIONS_EACH]   (default: 100 50)
#   scripts/bench-barge-in.sh 10 5      a quick look, about five minutes
#   TALVANE_BARGE_IN=off scripts/bench-barge-in.sh    the node as it listens without it
#   ROBOT_ROOM_DELAY_IN=queue scripts/bench-barge-in.sh 0 50
#                        the delay in the robot's queue, which a PlayStop drops
#   VESPERIN_BENCH_SCENE=series|idle|after-echo scripts/bench-barge-in.sh [COUNT]
#                        one scene instead: 30 cut-ins in a row, a cut-in after
#                        300 s idle, 100 questions 0.3 s after a short reply's echo
#                        (VESPERIN_BENCH_CUT_DB=-6: the cut-ins at -6 dB, not 0 dB)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VESPERIN_BENCH_BUILD:-build}

if [[ "${VESPERIN_BENCH_BARGE_IN_INSIDE:-}" != 1 ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERIN_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j 6 --target talvane instant_standin robot-room barge_in_bench >/dev/null
  base=$(scripts/base-dir.sh "$build")
  export VESPERIN_NETNS_PRIVATE_DIRS="$base/piper"
  export VESPERIN_BENCH_BARGE_IN_INSIDE=1 VESPERIN_BENCH_VOICE="$base/piper/cs_medium.onnx"
  export TALVANE_BARGE_IN=${TALVANE_BARGE_IN-on}
  exec scripts/robot-net.sh "$0" "$@"
fi

work=/tmp/bench-barge-in
rm -rf "$work" /tmp/barge-in-bench
mkdir -p "$work/bin" "$work/python"
ln -s "$root/stand-ins/piper/piper" "$work/python/piper"
# The interpreter itself, not a version manager's launcher in front of it.
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$work/bin/python3"
export PATH="$work/bin:$PATH" PYTHONPATH="$work/python" PYTHONDONTWRITEBYTECODE=1
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY VESPERIN_STANDIN_VOICE
: >"$VESPERIN_BENCH_VOICE"

# The chat server answers every question with the same reply of three
# sentences at once (whole, as the node asks by default); in the scene of
# questions after the echo, with one short sentence.
reply="Dobrý den, rád vás vidím. Venku je krásné počasí a svítí slunce. Můžeme se projít."
if [[ "${VESPERIN_BENCH_SCENE:-}" == after-echo ]]; then reply="Dobrý den, rád vás vidím."; fi
python3 stand-ins/chat_server.py --first-token 0 --tokens-per-second 1000 \
  --reply "$reply" \
  >"$work/chat.out" 2>&1 &
chat=$!
trap 'kill "$chat" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  grep -q '^listening on ' "$work/chat.out" && break
  sleep 0.1
done
chat_url=$(sed -n 's/^listening on //p' "$work/chat.out")
[ -n "$chat_url" ] || { echo "bench-barge-in: the chat server did not start: $(cat "$work/chat.out")" >&2; exit 1; }

VESPERIN_BENCH_CHAT_URL="$chat_url" "$build/bench/barge_in_bench" "$@"
