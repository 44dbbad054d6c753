#!/usr/bin/env bash
# What the person waits for in a turn of the real talvane on the simulated
# robot, with stand-ins that cost what the real programs cost: a chat server
# streaming 15 tokens a second after 300 ms to the first token, an 80-token
# reply of six sentences, and piper loading its voice in 0.8 s and speaking at
# 0.1 of real time. Three ways: the whole reply spoken at once, the reply
# spoken sentence by sentence with the piper command, and sentence by
# sentence with piper's server, which loads its voice once. Runs inside the
# private robot network of scripts/robot-net.sh. See bench/README.md.
#
#   scripts/bench-reply.sh [TURNS]     (default: 3 turns each way)
#
# With VESPERIN_BENCH_RUNS=early (scripts/bench-early.sh) it plays the early
# start's ways instead, over the same stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VESPERIN_BENCH_BUILD:-build}
turns=${1:-3}

if [[ "${VESPERIN_BENCH_REPLY_INSIDE:-}" != 1 ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERIN_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j 6 --target talvane instant_standin turn_bench >/dev/null
  base=$(scripts/base-dir.sh "$build")
  export VESPERIN_NETNS_PRIVATE_DIRS="$base/piper"
  export VESPERIN_BENCH_REPLY_INSIDE=1 VESPERIN_BENCH_VOICE="$base/piper/cs_medium.onnx"
  exec scripts/robot-net.sh "$0" "$@"
fi

reply=${VESPERIN_BENCH_REPLY:-"Dobrý den, rád vás vidím a doufám, že se dnes máte opravdu dobře. \
Venku je krásné počasí, svítí slunce a fouká jen slabý vítr od západu. \
Pokud chcete, můžeme se spolu projít po zahradě a podívat se na nové květiny. \
Potom vám rád ukážu, jak umím chodit, mávat rukou a otáčet hlavou. \
Večer si můžeme povídat o knihách, hudbě, cestování nebo o tom, co vás baví. \
Stačí mi jen říct, co byste si přáli, a já se o to pokusím."}

work=/tmp/bench-reply
rm -rf "$work"
mkdir -p "$work/bin" "$work/python"
ln -s "$root/stand-ins/piper/piper" "$work/python/piper"
# The interpreter itself, not a version manager's launcher in front of it.
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$work/bin/python3"
export PATH="$work/bin:$PATH" PYTHONPATH="$work/python" PYTHONDONTWRITEBYTECODE=1
export VESPERIN_STANDIN_PIPER_LOAD_SECONDS=0.8 VESPERIN_STANDIN_PIPER_REAL_TIME_FACTOR=0.1
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY
: >"$VESPERIN_BENCH_VOICE"

# Everything this script starts is ended with it, on every way out: the
# servers are started by this shell itself (not in a command substitution,
# whose pids would be lost), and the trap ends them and waits for them.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a server in the background, its output into OUT.
start_server() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  pids+=($!)
}

# Waits (at most 20 s) for the "listening on URL" line in OUT and prints the
# URL.
server_url() {
  local out=$1 name=$2
  for _ in $(seq 200); do
    if grep -q '^listening on ' "$out"; then
      sed -n 's/^listening on //p' "$out"
      return 0
    fi
    sleep 0.1
  done
  echo "bench-reply: $name did not start: $(cat "$out")" >&2
  return 1
}

chat_log="$work/chat.jsonl"
start_server "$work/chat.out" python3 stand-ins/chat_server.py \
  --first-token 0.3 --tokens-per-second 15 --reply "$reply" --log "$chat_log"
chat_url=$(server_url "$work/chat.out" "the chat server")
start_server "$work/piper.out" python3 -m piper.http_server -m "$VESPERIN_BENCH_VOICE" \
  --host 127.0.0.1 --port 5000 --load-seconds 0.8 --real-time-factor 0.1
server_url "$work/piper.out" "piper's server" >/dev/null

run() {
  echo "== $1"
  shift
  : >"$chat_log"
  env "$@" VESPERIN_BENCH_CHAT_URL="$chat_url" VESPERIN_BENCH_CHAT_LOG="$chat_log" \
    "$build/bench/turn_bench" "$turns" 1
}

if [[ "${VESPERIN_BENCH_RUNS:-}" == early ]]; then
  # The reply streamed and spoken by piper's server throughout: the fastest
  # way without the early start, against it.
  fast=(TALVANE_REPLY_STREAM=on TALVANE_PIPER_URL=http://127.0.0.1:5000/)
  # The recogniser stand-in; with stretches counted, a transcript shows
  # whether it heard the whole question.
  standin=(VESPERIN_BENCH_RECOGNISER="$root/stand-ins/whisper-cli" VESPERIN_STANDIN_COUNT_STRETCHES=1)
  # VESPERIN_BENCH_EARLY_WAYS picks some of the ways by name.
  ways=" ${VESPERIN_BENCH_EARLY_WAYS:-instant slow half pauses quick eager} "
  way() { [[ "$ways" == *" $1 "* ]]; }
  if way instant; then
    for pause in off 300 200; do
      run "instant recogniser, TALVANE_EARLY_START=$pause" "${fast[@]}" TALVANE_EARLY_START=$pause
    done
  fi
  # A host quicker than the quiet run (a GPU serving the models): a chat
  # server with 0.05 s to the first token and 100 tokens a second, piper's
  # server at 0.02 of real time, the instant recogniser; the early start
  # with and without the eager end.
  if way eager; then
    start_server "$work/fast-chat.out" python3 stand-ins/chat_server.py \
      --first-token 0.05 --tokens-per-second 100 --reply "$reply" --log "$chat_log"
    fast_chat_url=$(server_url "$work/fast-chat.out" "the quick chat server")
    start_server "$work/fast-piper.out" python3 -m piper.http_server -m "$VESPERIN_BENCH_VOICE" \
      --host 127.0.0.1 --port 5001 --load-seconds 0.8 --real-time-factor 0.02
    server_url "$work/fast-piper.out" "the quick piper server" >/dev/null
    for eager in off 400; do
      chat_url=$fast_chat_url run "quick host, TALVANE_EARLY_START=300, TALVANE_EAGER_END=$eager" \
        TALVANE_REPLY_STREAM=on TALVANE_PIPER_URL=http://127.0.0.1:5001/ \
        TALVANE_EARLY_START=300 TALVANE_EAGER_END=$eager
    done
  fi
  # A recogniser of 1.0 s, longer than the quiet run less the pause, and one
  # of 0.5 s, shorter than it.
  for seconds in 1.0 0.5; do
    if way "$([[ $seconds == 1.0 ]] && echo slow || echo half)"; then
      for pause in off 300; do
        run "recogniser of $seconds s, TALVANE_EARLY_START=$pause" "${fast[@]}" "${standin[@]}" \
          VESPERIN_STANDIN_DECODE_SECONDS=$seconds TALVANE_EARLY_START=$pause
      done
    fi
  done
  # Questions in three stretches with pauses between them; with the quick
  # recogniser (the stand-in without its decoding time) the chat is reached
  # within a pause, so a start dropped at the next stretch drops its chat
  # request too.
  for seconds in 1.0 0; do
    if way "$([[ $seconds == 1.0 ]] && echo pauses || echo quick)"; then
      for pause in off 300; do
        run "questions with pauses of 0.4-0.8 s, recogniser of $seconds s, TALVANE_EARLY_START=$pause" \
          "${fast[@]}" "${standin[@]}" VESPERIN_STANDIN_DECODE_SECONDS=$seconds \
          VESPERIN_BENCH_PAUSES=400-800 TALVANE_EARLY_START=$pause
      done
    fi
  done
  exit 0
fi
run "the whole reply at once (TALVANE_REPLY_STREAM unset)" -u TALVANE_REPLY_STREAM -u TALVANE_PIPER_URL
run "sentence by sentence, piper command (TALVANE_REPLY_STREAM=on)" -u TALVANE_PIPER_URL TALVANE_REPLY_STREAM=on
run "sentence by sentence, piper's server (TALVANE_PIPER_URL=http://127.0.0.1:5000/)" \
  TALVANE_REPLY_STREAM=on TALVANE_PIPER_URL=http://127.0.0.1:5000/
