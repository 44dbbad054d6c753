#!/usr/bin/env bash
# Quick start: one spoken turn with the voice node on a simulated robot.
#
# Installs what is missing, builds talvane and the stream sender, makes a
# private network laid out like the robot's (scripts/robot-net.sh),
# streams a spoken Czech question into the microphone group and lets talvane
# answer it. The robot's reply is left in demo-out/reply.wav.
#
# Real parts are used where they are installed: whisper-cli and its model and
# the piper voice under the build's base directory, piper as "python3 -m
# piper", and a chat-completions server on 127.0.0.1:8080. Otherwise the
# project's stand-ins take their place (stand-ins/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/demo-out
question="Dobrý den, jak se dnes máš?"
llm_url=http://127.0.0.1:8080/v1/chat/completions

say() { printf '[demo] %s\n' "$*"; }

# 1. Packages.
missing=()
for cmd in cmake g++ ffmpeg espeak-ng python3 unshare ip curl; do
  command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd")
done
for header in /usr/include/x86_64-linux-gnu/curl/curl.h /usr/include/curl/curl.h; do
  [ -f "$header" ] && curl_dev=yes
done
[ "${curl_dev:-}" = yes ] || missing+=(libcurl-dev)
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing missing packages (${missing[*]})"
  bash scripts/install-deps.sh
fi

# 2. Build.
say "building talvane and rillet"
mkdir -p "$out"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/build.log"
cmake --build build -j "$(nproc)" --target talvane rillet >>"$out/build.log"
base=$(sed -n 's/^VESPERIN_BASE_DIR:PATH=//p' build/CMakeCache.txt)
base=${base%/}

# 3. Which parts: real where installed, else stand-ins.
whisper=$base/whisper.cpp/build/bin/whisper-cli
model=$base/whisper.cpp/models/ggml-medium.bin
if [ -x "$whisper" ] && [ -f "$model" ]; then
  say "recogniser: whisper-cli $whisper with $model"
else
  whisper=$root/stand-ins/whisper-cli
  model=$out/standin-model.bin
  : >"$model"
  export VESPERIN_STANDIN_TRANSCRIPT="$question"
  say "recogniser: stand-in (stand-ins/whisper-cli; it answers with the question's text)"
fi

voice=$base/piper/cs_medium.onnx
# piper installed as the README has it, in a virtual environment under the
# base directory: its python3 comes first, as in the service.
if [ -x "$base/piper/venv/bin/python3" ]; then
  export PATH="$base/piper/venv/bin:$PATH"
fi
if [ -f "$voice" ] && python3 -c 'import piper' >/dev/null 2>&1; then
  fake_voice=""
  say "speech synthesis: piper with $voice"
else
  # Inside the private network the voice's folder is a private, empty one,
  # where the demo puts a placeholder voice for the stand-in; everything
  # else under the base directory (a real whisper.cpp) stays as it is.
  fake_voice=$voice
  export VESPERIN_NETNS_PRIVATE_DIRS="$base/piper"
  export PYTHONPATH="$root/stand-ins/piper${PYTHONPATH:+:$PYTHONPATH}"
  say "speech synthesis: stand-in (stand-ins/piper, speaking with espeak-ng)"
fi

if [ "$(curl -s -m 2 -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/v1/models || true)" != "000" ]; then
  llm=real
  say "language model: the server on 127.0.0.1:8080"
else
  llm=standin
  say "language model: stand-in (stand-ins/chat_server.py)"
fi
say "robot: simulated (robot-sdk-sim), its speaker writes $out/reply.wav"

# 4. The question, spoken.
espeak-ng -v cs -w "$out/question.wav" "$question"
rm -f "$out/reply.wav" "$out/llm.sock"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
if [ "$llm" = real ]; then
  # The private network has a loopback of its own; a Unix socket carries the
  # requests out to the computer's server.
  python3 scripts/socket-bridge.py --listen "unix:$out/llm.sock" --connect tcp:127.0.0.1:8080 \
    >"$out/bridge.log" 2>&1 &
  pids+=($!)
fi

# 5. One turn inside the private robot network.
export DEMO_OUT=$out DEMO_LLM=$llm DEMO_WHISPER=$whisper DEMO_MODEL=$model DEMO_URL=$llm_url
export DEMO_ROOT=$root DEMO_FAKE_VOICE=$fake_voice
# Tenths of a second one turn may take: a minute with stand-ins, ten with a
# real recogniser or language model on a slow computer.
if [ "$llm" = standin ] && [ "$whisper" = "$root/stand-ins/whisper-cli" ]; then
  export DEMO_TURN_LIMIT=600
else
  export DEMO_TURN_LIMIT=6000
fi
say "starting the voice node on the simulated robot"
if scripts/robot-net.sh bash -c '
  set -euo pipefail
  pids=()
  trap "for p in \${pids[@]}; do kill \$p 2>/dev/null || true; done" EXIT
  if [ "$DEMO_LLM" = real ]; then
    python3 "$DEMO_ROOT/scripts/socket-bridge.py" --listen tcp:127.0.0.1:8080 \
      --connect "unix:$DEMO_OUT/llm.sock" >"$DEMO_OUT/bridge-inside.log" 2>&1 &
  else
    python3 "$DEMO_ROOT/stand-ins/chat_server.py" --port 8080 >"$DEMO_OUT/chat-server.log" 2>&1 &
  fi
  pids+=($!)
  if [ -n "$DEMO_FAKE_VOICE" ]; then : >"$DEMO_FAKE_VOICE"; fi
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.1
  done
  : >"$DEMO_OUT/talvane.log"
  R1_SIM_SPEAKER="$DEMO_OUT/reply.wav" "$DEMO_ROOT/build/talvane" "$VESPERIN_NODE_IF" \
    "$DEMO_WHISPER" "$DEMO_MODEL" "$DEMO_URL" > >(tee -a "$DEMO_OUT/talvane.log") 2>&1 &
  node=$!
  # Says at once when the node has ended before its turn was done, with its
  # own last lines, and ends the demo.
  check_node() {
    kill -0 "$node" 2>/dev/null && return 0
    local status=0
    wait "$node" || status=$?
    sleep 0.2  # the last lines through tee
    echo "[demo] the voice node ended early (exit status $status); its last lines:" >&2
    tail -n 12 "$DEMO_OUT/talvane.log" | sed "s/^/[demo]   /" >&2
    exit 1
  }
  for _ in $(seq 300); do
    grep -q "Listening" "$DEMO_OUT/talvane.log" 2>/dev/null && break
    check_node
    sleep 0.1
  done
  check_node
  if ! grep -q "Listening" "$DEMO_OUT/talvane.log"; then
    echo "[demo] the voice node did not start listening within 30 s" >&2
    exit 1
  fi
  "$DEMO_ROOT/build/rillet" --no-loop --silence 2 "$VESPERIN_ROBOT_IF" "$DEMO_OUT/question.wav" \
    >"$DEMO_OUT/rillet.log" 2>&1
  # The utterance ends after its trailing quiet audio: the node must have
  # heard it by now.
  for _ in $(seq 100); do
    grep -q "Speech detected" "$DEMO_OUT/talvane.log" 2>/dev/null && break
    check_node
    sleep 0.1
  done
  # Real recognisers and servers may take a while; stand-ins take seconds.
  if grep -q "Speech detected" "$DEMO_OUT/talvane.log"; then
    for _ in $(seq "$DEMO_TURN_LIMIT"); do
      grep -q -e "TTS playback finished" -e "was not spoken" -e "LLM request failed" \
        -e "whisper-cli failed" -e "LLM returned empty content" -e "Robot audio error" \
        "$DEMO_OUT/talvane.log" 2>/dev/null && break
      check_node
      sleep 0.1
    done
  else
    echo "[demo] the voice node heard nothing of the streamed question" >&2
  fi
  kill -TERM "$node" 2>/dev/null || true
  wait "$node"
'; then
  status=0
else
  status=$?
fi
if [ "$status" -eq 0 ] && grep -q "TTS playback finished" "$out/talvane.log"; then
  say "done: the robot's reply is in $out/reply.wav (play it with: play $out/reply.wav)"
else
  say "the turn did not complete (status $status); see $out/talvane.log"
  exit 1
fi
