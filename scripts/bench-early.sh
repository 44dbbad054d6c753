#!/usr/bin/env bash
# What the early start (TALVANE_EARLY_START) saves the person, and what it
# costs: turns of the real talvane on the simulated robot with the costly
# stand-ins of scripts/bench-reply.sh (a chat server streaming 15 tokens a
# second after 300 ms, piper's server loading its voice in 0.8 s and
# speaking at 0.1 of real time), the reply streamed, with an instant
# recogniser and with one of 1.0 s, questions spoken at once and with pauses
# inside them; each without the setting and with it. See bench/README.md.
#
#   scripts/bench-early.sh [TURNS]     (default: 3 turns each way)
#
# VESPERIN_BENCH_EARLY_WAYS names some of the ways only: instant, slow (a
# recogniser of 1.0 s), half (0.5 s), pauses (questions with pauses), quick
# (the same with a recogniser of no decoding time), eager (a quick host:
# the early start with and without TALVANE_EAGER_END=400).
set -euo pipefail
cd "$(dirname "$0")/.."
VESPERIN_BENCH_RUNS=early exec scripts/bench-reply.sh "$@"
