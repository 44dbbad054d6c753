#!/usr/bin/env bash
# scripts/check-docs.sh judges a block by what its guide says it prints, not
# by its exit status alone: on a small guide of its own, a block that prints
# its expected lines (in order, "..." standing for any text) passes, one
# that ends with status 0 but misses an expected line fails the check and
# names the line, and the blocks run in a private network namespace with a
# private /tmp. Exits 77 (skipped) where no namespace can be made.
set -euo pipefail
root=$(readlink -f "$(dirname "$0")/..")
work=$(mktemp -d -p /var/tmp vesperin-docs-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
if ! reason=$("$root/scripts/robot-net.sh" true 2>&1); then
  echo "SKIPPED: $reason"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the check on the guide GUIDE; its output in $out, its status in $status.
check() {
  status=0
  out=$(cd "$root" && timeout 300 bash scripts/check-docs.sh "$1" 2>&1) || status=$?
}

# The file this test leaves on the machine's /tmp must not be seen inside.
planted=$(mktemp -p /tmp vesperin-docs-test.XXXXXX)
trap 'rm -rf "$work" "$planted"' EXIT

cat >"$work/good.md" <<GUIDE
# A guide whose blocks print what it says

\`\`\`sh
echo "Listening..."
echo "Recorded 2.44 seconds"
echo "Reply: Dobrý den"
\`\`\`

<!-- output -->
\`\`\`text
Listening...
Recorded ... seconds
Reply: Dobrý den
\`\`\`

A block checked by its status alone, in the namespace with its own /tmp:

\`\`\`sh
ip -o link show vnode >/dev/null
test ! -e "$planted"
\`\`\`

\`\`\`text
not an expected output: no marker before it
\`\`\`
GUIDE
check "$work/good.md"
[ "$status" -eq 0 ] || fail "a guide that prints what it says failed (status $status): $out"
grep -q "== $work/good.md: 2 blocks, 1 with their output checked" <<<"$out" ||
  fail "the file's start is not told: $out"
grep -qE "^   $work/good.md: ok in [0-9]+:[0-9]{2}$" <<<"$out" || fail "the file's time is not told: $out"
grep -q "docs: 1 files, 0 failed" <<<"$out" || fail "the summary is wrong: $out"

cat >"$work/missing.md" <<'GUIDE'
# A guide whose block ends well but does not print what it says

```sh
echo "Listening..."
echo "WAV write failed" >&2
true
```

<!-- output -->
```text
Listening...
TTS playback finished
```
GUIDE
check "$work/missing.md"
[ "$status" -ne 0 ] || fail "a block missing its expected output passed: $out"
grep -qF "missing.md:3: the block did not print 'TTS playback finished'" <<<"$out" ||
  fail "the missing line is not named: $out"
grep -qF "  | WAV write failed" <<<"$out" || fail "what the block printed is not shown: $out"
grep -q "docs: 1 files, 1 failed" <<<"$out" || fail "the summary is wrong: $out"

cat >"$work/order.md" <<'GUIDE'
# Expected lines in another order than printed

```sh
echo second
echo first
```

<!-- output -->
```text
first
second
```
GUIDE
check "$work/order.md"
[ "$status" -ne 0 ] || fail "expected lines printed in another order passed: $out"

echo "check-docs: $failures failed"
[ "$failures" -eq 0 ]
