#!/usr/bin/env bash
# Quick start: one spoken turn with the voice node on a simulated robot.
#
#   scripts/demo.sh [--stand-ins] [--build DIR] [--out DIR] [--help]
#
# Installs what it needs and is missing (scripts/install-deps.sh --runtime
# --build --demo), builds talvane and the stream sender, makes a
# private network laid out like the robot's (scripts/robot-net.sh),
# streams a spoken Czech question into the microphone group and lets talvane
# answer it (scripts/demo-turn.sh, the turn itself). The robot's reply is
# left in demo-out/reply.wav.
#
# Real parts are used where they are installed: whisper-cli and its model and
# the piper voice under the build's base directory, piper as "python3 -m
# piper", and a chat-completions server on 127.0.0.1:8080 that answers a
# small chat request. Otherwise the project's stand-ins take their place
# (stand-ins/README.md).
#
#   --stand-ins  the stand-ins even where real parts are installed
#   --build DIR  the programs already built in DIR, as they are (default:
#                configure and build build/)
#   --out DIR    where the question, the reply and the logs go (default:
#                demo-out/)
#   --help       print this and exit
#
# Exit status: 0 the robot spoke its reply, 1 the turn failed, 2 a wrong
# argument, 77 no private network can be made here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/demo-out
build=""
standins=no
while [ "$#" -gt 0 ]; do
  case "$1" in
    --stand-ins) standins=yes ;;
    --build) build=$(readlink -f "${2:?--build needs a directory}"); shift ;;
    --out) out=$(readlink -f "${2:?--out needs a directory}"); shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "usage: $0 [--stand-ins] [--build DIR] [--out DIR] [--help]" >&2; exit 2 ;;
  esac
  shift
done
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
  bash scripts/install-deps.sh --runtime --build --demo
fi

# 2. Build.
mkdir -p "$out"
if [ -z "$build" ]; then
  say "building talvane and rillet"
  build=$root/build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/build.log"
  cmake --build "$build" -j "$(nproc)" --target talvane rillet >>"$out/build.log"
fi
base=$(scripts/base-dir.sh "$build")

# 3. Which parts: real where installed, else stand-ins.
whisper=$base/whisper.cpp/build/bin/whisper-cli
model=$base/whisper.cpp/models/ggml-medium.bin
if [ "$standins" = no ] && [ -x "$whisper" ] && [ -f "$model" ]; then
  say "recogniser: whisper-cli $whisper with $model"
else
  whisper=$root/stand-ins/whisper-cli
  model=$out/standin-model.bin
  : >"$model"
  export VESPERIN_STANDIN_TRANSCRIPT="$question"
  say "recogniser: stand-in (stand-ins/whisper-cli; it answers with the question's text)"
fi

voice=$base/piper/cs_medium.onnx
# piper installed as docs/setup.md has it, in a virtual environment under the
# base directory: its python3 comes first, as in the service.
if [ -x "$base/piper/venv/bin/python3" ]; then
  export PATH="$base/piper/venv/bin:$PATH"
fi
if [ "$standins" = no ] && [ -f "$voice" ] && python3 -c 'import piper' >/dev/null 2>&1; then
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

# A server on 127.0.0.1:8080 is used when it answers a small chat request
# as a chat-completions server does (status 200, a "choices" member); any
# other web server there is left alone. A language model may take a while
# for its first answer.
chat=standin
if [ "$standins" = no ]; then
  curl_status=0
  probe=$(curl -s -m 30 -o "$out/chat-probe.json" -w '%{http_code}' -H 'Content-Type: application/json' \
    -d '{"model":"local","messages":[{"role":"user","content":"Ahoj"}],"max_tokens":1}' \
    "$llm_url" 2>/dev/null) || curl_status=$?
  if [ "$probe" = 200 ] && grep -q '"choices"' "$out/chat-probe.json" 2>/dev/null; then
    chat=bridge
    say "language model: the server on 127.0.0.1:8080"
  elif [ "$curl_status" -eq 28 ] || [ "${probe:-000}" != 000 ]; then
    if [ "$curl_status" -eq 28 ]; then found="no answer within 30 s"; else found="HTTP $probe"; fi
    say "the server on 127.0.0.1:8080 does not answer a chat request ($found at $llm_url);" \
      "it is left alone (scripts/demo.sh --stand-ins does not ask it)"
  fi
  rm -f "$out/chat-probe.json"
fi
if [ "$chat" = standin ]; then
  say "language model: stand-in (stand-ins/chat_server.py)"
fi
say "robot: simulated (robot-sdk-sim), its speaker writes $out/reply.wav"

# 4. The question, spoken.
espeak-ng -v cs -w "$out/question.wav" "$question"
rm -f "$out/reply.wav" "$out/llm.sock"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
if [ "$chat" = bridge ]; then
  # The private network has a loopback of its own; a Unix socket carries the
  # requests out to the computer's server.
  python3 scripts/socket-bridge.py --listen "unix:$out/llm.sock" --connect tcp:127.0.0.1:8080 \
    >"$out/bridge.log" 2>&1 &
  pids+=($!)
fi

# 5. One turn inside the private robot network. A turn may take a minute
# with stand-ins, ten with a real recogniser or language model on a slow
# computer.
if [ "$chat" = standin ] && [ "$whisper" = "$root/stand-ins/whisper-cli" ]; then
  turn_seconds=60
else
  turn_seconds=600
fi
say "starting the voice node on the simulated robot"
status=0
scripts/robot-net.sh scripts/demo-turn.sh "$build" "$out" "$whisper" "$model" "$llm_url" \
  "$chat" "$turn_seconds" "$fake_voice" || status=$?
if [ "$status" -eq 0 ]; then
  say "done: the robot's reply is in $out/reply.wav (listen with: ffplay -nodisp -autoexit $out/reply.wav)"
elif [ "$status" -eq 77 ]; then
  say "no private network can be made here; the turn was not tried"
  exit 77
else
  say "the turn did not complete (status $status); see $out/talvane.log"
  exit 1
fi
