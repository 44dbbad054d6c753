#!/usr/bin/env bash
# Makes docs/purl-example.svg, the picture in docs/troubleshooting.md: a spoken Czech
# question over the faint noise of a room, streamed by rillet into the
# private robot network (scripts/robot-net.sh), recorded there from the
# stream by earwick, and drawn by purl.
#
#   scripts/purl-example.sh [BUILD_DIR]      (default: build)
#
# Needs the built earwick, rillet and purl, espeak-ng and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${1:-build}")
if [ "${VESPERIN_NETNS:-}" != 1 ]; then
  exec scripts/robot-net.sh "$0" "$build"
fi

espeak-ng -v cs -w /tmp/question.wav "Dobrý den. Jak se dnes máš?"
# One second of the room before the question, the room under it and after.
ffmpeg -nostdin -loglevel error -y -i /tmp/question.wav \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.008:duration=6:seed=7" \
  -filter_complex "[0]aresample=16000,adelay=1000,apad[q];[1]aresample=16000[n];[q][n]amix=inputs=2:duration=shortest:normalize=0" \
  -ac 1 -ar 16000 -c:a pcm_s16le /tmp/stream.wav

"$build/earwick" "$VESPERIN_NODE_IF" >/dev/null &
earwick=$!
until grep -q A17BA8EF /proc/net/igmp; do sleep 0.05; done
"$build/rillet" --silence 1 "$VESPERIN_ROBOT_IF" /tmp/stream.wav >/dev/null
wait "$earwick"
"$build/purl" --file /tmp/r1_raw_test.wav --svg docs/purl-example.svg
