#!/usr/bin/env bash
# Several robots, one inference host: N voice nodes in one private robot
# network (scripts/robot-net.sh), each with a private /tmp, all joined to
# the one microphone group, so one question streamed from the robot's side
# reaches every node at once. They share one recognition host: S recognition
# servers that each serve one request at a time (the stand-in
# stand-ins/whisper_server.py at a set cost, or the real whisper-server), and
# for S > 1 haproxy in front of them with the example configuration
# (scripts/fleet/haproxy-whisper.cfg). Prints, for each way and each N, the
# first sound after the end of speech (median and max over every turn), the
# recognition time (median and max) and the turns that got no answer. See
# docs/fleet.md and bench/README.md.
#
#   scripts/bench-fleet.sh
#
# Settings, from the environment:
#   VESPERIN_FLEET_COUNTS     the numbers of robots (default "1 2 4 8 12")
#   VESPERIN_FLEET_WAYS       S:CONTEXT for each way, CONTEXT the node's
#                             TALVANE_AUDIO_CTX (default "1:off 1:auto 2:auto 4:auto")
#   VESPERIN_FLEET_QUESTIONS  questions each robot hears in a run (default 2)
#   VESPERIN_FLEET_COST       seconds one request costs with whisper's full
#                             window (default 5): 80 % encoding, which the
#                             audio context scales, and 20 % decoding
#   VESPERIN_FLEET_LIMIT      the nodes' TALVANE_WHISPER_SERVER_LIMIT (default 40)
#   VESPERIN_FLEET_WHISPER_SERVER, VESPERIN_FLEET_WHISPER_MODEL
#                             the real whisper-server and its model instead
#                             of the stand-in (the cost then is the real one)
#   VESPERIN_BENCH_BUILD      the build directory (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VESPERIN_BENCH_BUILD:-build}

if [[ "${VESPERIN_FLEET_INSIDE:-}" != 1 ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j 6 --target talvane rillet >/dev/null
  command -v haproxy >/dev/null || {
    echo "bench-fleet: haproxy is not installed (scripts/install-deps.sh --test)" >&2
    exit 1
  }
  export VESPERIN_FLEET_INSIDE=1
  exec scripts/robot-net.sh "$0" "$@"
fi

counts=${VESPERIN_FLEET_COUNTS:-1 2 4 8 12}
ways=${VESPERIN_FLEET_WAYS:-1:off 1:auto 2:auto 4:auto}
questions=${VESPERIN_FLEET_QUESTIONS:-2}
cost=${VESPERIN_FLEET_COST:-5}
limit=${VESPERIN_FLEET_LIMIT:-40}
encode=$(awk -v c="$cost" 'BEGIN { printf "%.3f", c * 0.8 }')
decode=$(awk -v c="$cost" 'BEGIN { printf "%.3f", c * 0.2 }')
real_server=${VESPERIN_FLEET_WHISPER_SERVER:-}
real_model=${VESPERIN_FLEET_WHISPER_MODEL:-}

# Outside /tmp: every node lays a /tmp of its own over it.
work=$root/$build/bench-fleet
rm -rf "$work"
mkdir -p "$work/bin" "$work/python"
ln -s "$root/stand-ins/piper/piper" "$work/python/piper"
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$work/bin/python3"
export PATH="$work/bin:$PATH" PYTHONPATH="$work/python" PYTHONDONTWRITEBYTECODE=1
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
: >"$work/voice.onnx"
: >"$work/model.bin"
espeak-ng -v cs -w "$work/question.wav" "Dobrý den, jak se dnes máš?"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Waits (at most 30 s) until http://127.0.0.1:PORT/ answers.
wait_port() {
  for _ in $(seq 300); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "bench-fleet: nothing answers on port $1" >&2
  return 1
}

# The chat server: a reply after 0.5 s, as a language model's short answer.
printf '%s\n' '{"status": 200, "delay": 0.5, "body": "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"Mám se dobře, děkuji.\"}}]}"}' \
  >"$work/chat-script.jsonl"
python3 stand-ins/chat_server.py --port 18080 --script "$work/chat-script.jsonl" >"$work/chat.out" 2>&1 &
pids+=($!)
wait_port 18080 || true
chat_url=http://127.0.0.1:18080/v1/chat/completions

# Starts S recognition servers on 8101.. and, for more than one, haproxy
# on 8090 with the example's lines of those servers; sets recognition_url.
servers=()
recognition_url=
start_recognition() {
  local count=$1 port
  servers=()
  for port in $(seq 8101 $((8100 + count))); do
    if [ -n "$real_server" ]; then
      "$real_server" -m "$real_model" --host 127.0.0.1 --port "$port" -l cs -nt -t "${WHISPER_THREADS:-4}" \
        >"$work/whisper-$port.log" 2>&1 &
    else
      stand-ins/whisper_server.py -m "$work/model.bin" --port "$port" -l cs -nt \
        --encode-seconds "$encode" --decode-seconds "$decode" >"$work/whisper-$port.log" 2>&1 &
    fi
    servers+=($!)
    wait_port "$port"
  done
  if [ "$count" -eq 1 ]; then
    recognition_url=http://127.0.0.1:8101/inference
    return
  fi
  local skip=()
  for port in 8101 8102 8103 8104; do
    [ "$port" -le $((8100 + count)) ] || skip+=(-e "whisper$port")
  done
  if [ "${#skip[@]}" -gt 0 ]; then
    grep -v "${skip[@]}" scripts/fleet/haproxy-whisper.cfg >"$work/haproxy.cfg"
  else
    cp scripts/fleet/haproxy-whisper.cfg "$work/haproxy.cfg"
  fi
  haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
  servers+=($!)
  wait_port 8090
  recognition_url=http://127.0.0.1:8090/inference
}

stop_recognition() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  servers=()
}

# The median and the maximum of the numbers on standard input.
median_max() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { printf "   -  /    -  "; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%5.1f / %5.1f", m, v[NR] }'
}

# One run: N nodes, each hearing every question; prints its row.
run() {
  local n=$1 url=$2 context=$3 i q
  local nodes=()
  for i in $(seq "$n"); do
    mkdir -p "$work/node-$i"
    # A /tmp of its own, so the nodes' recordings never meet.
    env TALVANE_WHISPER_SERVER_LIMIT="$limit" TALVANE_AUDIO_CTX="$context" \
      TALVANE_PIPER_VOICE="$work/voice.onnx" VESPERIN_STANDIN_VOICE=tone \
      R1_NETWORK_INTERFACE="$VESPERIN_NODE_IF" R1_SIM_SPEAKER= \
      unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' node \
      "$root/$build/talvane" "$VESPERIN_NODE_IF" "$url" "$work/model.bin" "$chat_url" \
      >"$work/node-$i/out" 2>"$work/node-$i/err" &
    nodes+=($!)
  done
  for i in $(seq "$n"); do
    for _ in $(seq 200); do
      grep -q '^Listening' "$work/node-$i/out" 2>/dev/null && break
      sleep 0.1
    done
  done
  for q in $(seq "$questions"); do
    "$root/$build/rillet" "$VESPERIN_ROBOT_IF" "$work/question.wav" --silence 1 >/dev/null
    # Every node answers, or gives up at its limit, before the next question.
    local deadline=$((SECONDS + limit + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
      local done_=0
      for i in $(seq "$n"); do
        local turns
        turns=$(grep -c -e '^Latency: ' "$work/node-$i/out" || true)
        local gave_up
        gave_up=$(grep -c -e 'gave no transcript' -e 'failed' "$work/node-$i/err" || true)
        [ $((turns + gave_up)) -ge "$q" ] && done_=$((done_ + 1))
      done
      [ "$done_" -eq "$n" ] && break
      sleep 0.2
    done
    sleep 1
  done
  for pid in "${nodes[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${nodes[@]}"; do wait "$pid" 2>/dev/null || true; done
  local lines answered failed
  lines=$(cat "$work"/node-*/out | grep '^Latency: ' || true)
  answered=$(grep -c . <<<"$lines" || true)
  failed=$((n * questions - answered))
  local first recognition
  first=$(sed -n 's/^Latency: \([0-9.]*\) s.*/\1/p' <<<"$lines" | median_max)
  recognition=$(sed -n 's/.*recognition \([0-9.]*\),.*/\1/p' <<<"$lines" | median_max)
  printf '| %2d | %s | %s | %d of %d |\n' "$n" "$first" "$recognition" "$failed" $((n * questions))
  rm -rf "$work"/node-*
}

echo "recognition: $([ -n "$real_server" ] && echo "$real_server" || echo "stand-in, $cost s per request with the full window ($encode s encoding, $decode s decoding)"); TALVANE_WHISPER_SERVER_LIMIT=$limit; $questions questions"
for way in $ways; do
  count=${way%%:*}
  context=${way#*:}
  start_recognition "$count"
  url=$recognition_url
  if [ "$count" -eq 1 ]; then
    echo "== one recognition server, TALVANE_AUDIO_CTX=$context"
  else
    echo "== $count recognition servers behind haproxy, TALVANE_AUDIO_CTX=$context"
  fi
  echo "| robots | first sound, median / max (s) | recognition, median / max (s) | turns failed |"
  echo "|---|---|---|---|"
  for n in $counts; do run "$n" "$url" "$context"; done
  stop_recognition
done
