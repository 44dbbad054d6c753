#!/usr/bin/env bash
# scripts/robot-net.sh keeps reachable what its command names under /tmp,
# files and folders given as any argument (not just the first ones), while
# the rest of /tmp is private. Exits 77 (skipped) where no namespace can be
# made.
set -euo pipefail
net=$(readlink -f "$(dirname "$0")/../scripts/robot-net.sh")
first=$(mktemp -d -p /tmp vesperin-net-test.XXXXXX)
third=$(mktemp -d -p /tmp vesperin-net-test.XXXXXX)
unnamed=$(mktemp -p /tmp vesperin-net-test.XXXXXX)
trap 'rm -rf "$first" "$third" "$unnamed"' EXIT
echo first >"$first/file"
echo third >"$third/file"

status=0
out=$(cd / && "$net" bash -c 'cat "$1/file" "$3/file"; ls /tmp' robot-net-test \
  "$first" not-a-path "$third" 2>&1) || status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIPPED: $out"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "status $status: $out"
grep -qx first <<<"$out" || fail "the folder of the second argument is not reachable: $out"
grep -qx third <<<"$out" || fail "the folder of the fourth argument is not reachable: $out"
! grep -qxF "$(basename "$unnamed")" <<<"$out" || fail "a file of /tmp no argument names is reachable: $out"
echo "robot-net: $failures failed"
[ "$failures" -eq 0 ]
