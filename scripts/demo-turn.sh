#!/usr/bin/env bash
# One turn of the demo, run by scripts/demo.sh inside the private robot
# network (scripts/robot-net.sh): starts the chat server (the stand-in, or a
# bridge to the computer's own server), starts talvane, streams the spoken
# question into the microphone group with rillet and waits until the node has
# answered it. Ends the node and exits 0 when the reply was spoken, 1 when
# the turn failed or the node ended early, with the node's last lines.
#
#   demo-turn.sh BUILD_DIR OUT_DIR RECOGNISER MODEL LLM_URL CHAT TURN_SECONDS [PLACEHOLDER_VOICE]
#
# CHAT is "standin" (stand-ins/chat_server.py on 127.0.0.1:8080) or "bridge"
# (the requests go out through the Unix socket OUT_DIR/llm.sock). A
# PLACEHOLDER_VOICE is made as an empty file first, for the piper stand-in.
# The node's log is OUT_DIR/talvane.log, the robot's reply OUT_DIR/reply.wav.
set -euo pipefail

if [ "$#" -lt 7 ] || [ "${VESPERIN_NETNS:-}" != 1 ]; then
  echo "usage: scripts/robot-net.sh $0 BUILD_DIR OUT_DIR RECOGNISER MODEL LLM_URL standin|bridge TURN_SECONDS [PLACEHOLDER_VOICE]" >&2
  exit 2
fi
build=$1 out=$2 recogniser=$3 model=$4 llm_url=$5 chat=$6 turn_seconds=$7 placeholder=${8:-}
root=$(cd "$(dirname "$0")/.." && pwd)
log=$out/talvane.log

# What the node prints when it listens, when it hears an utterance and when
# the reply has been played (the demo's test runs this script, so a changed
# text shows there).
listening="Listening..."
heard="Speech detected"
spoken="TTS playback finished"

say() { printf '[demo] %s\n' "$*" >&2; }
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

# The chat server on this namespace's own loopback.
if [ "$chat" = bridge ]; then
  python3 "$root/scripts/socket-bridge.py" --listen tcp:127.0.0.1:8080 \
    --connect "unix:$out/llm.sock" >"$out/bridge-inside.log" 2>&1 &
else
  python3 "$root/stand-ins/chat_server.py" --port 8080 >"$out/chat-server.log" 2>&1 &
fi
pids+=($!)
if [ -n "$placeholder" ]; then : >"$placeholder"; fi
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  sleep 0.1
done

# The voice node, its output shown and kept in the log.
: >"$log"
R1_SIM_SPEAKER="$out/reply.wav" "$build/talvane" "$VESPERIN_NODE_IF" \
  "$recogniser" "$model" "$llm_url" > >(tee -a "$log") 2>&1 &
node=$!
pids+=("$node")

# Returns when the node is still running; otherwise ends the demo with the
# node's own last lines.
check_node() {
  kill -0 "$node" 2>/dev/null && return 0
  local status=0
  wait "$node" || status=$?
  sleep 0.2  # the last lines through tee
  say "the voice node ended early (exit status $status); its last lines:"
  tail -n 12 "$log" | sed "s/^/[demo]   /" >&2
  exit 1
}
# Waits up to TENTHS tenths of a second until the log holds TEXT COUNT times.
wait_for() {
  local text=$1 count=$2 tenths=$3
  for _ in $(seq "$tenths"); do
    [ "$(grep -cF -- "$text" "$log")" -ge "$count" ] && return 0
    check_node
    sleep 0.1
  done
  [ "$(grep -cF -- "$text" "$log")" -ge "$count" ]
}

if ! wait_for "$listening" 1 300; then
  say "the voice node did not start listening within 30 s"
  exit 1
fi
"$build/rillet" --no-loop --silence 2 "$VESPERIN_ROBOT_IF" "$out/question.wav" >"$out/rillet.log" 2>&1
# The utterance ends after its trailing quiet audio: the node must have heard
# it by now.
if ! wait_for "$heard" 1 100; then
  say "the voice node heard nothing of the streamed question"
  exit 1
fi
# The turn is over, answered or not, when the node listens again.
wait_for "$listening" 2 $((turn_seconds * 10)) || true
kill -TERM "$node" 2>/dev/null || true
wait "$node" || true
if ! grep -qF -- "$spoken" "$log"; then
  say "the turn did not complete; see $log"
  exit 1
fi
