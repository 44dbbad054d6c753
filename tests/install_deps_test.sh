#!/usr/bin/env bash
# scripts/install-deps.sh without reaching a registry: apt-get is a stand-in
# on the PATH, and dpkg-query one that finds nothing installed. As root: a
# held package manager lock is waited for, with a line saying so, and the
# install goes on once it is free. As a normal user without sudo: the
# command to run as root is printed, nothing is run; with everything
# installed, nothing is run and nothing asked for.
# Exits 77 (skipped) where it cannot run as root.
set -euo pipefail
script=$(readlink -f "$(dirname "$0")/../scripts/install-deps.sh")
work=$(mktemp -d)
chmod 755 "$work"  # the normal user runs tools from it
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if grep -q "^# The check of the guides: checks instead of installing.$" "$script"; then
  echo "SKIPPED: in the check of the guides, install-deps.sh only checks (the test command tests the real one)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: needs root, to run the script as root and as a normal user"
  exit 77
fi

# A package manager busy for the first two attempts of each command.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<STANDIN
#!/bin/sh
echo "\$*" >>"$work/calls"
tries=\$(grep -c . "$work/calls")
if [ "\$tries" -le 2 ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit 0
STANDIN
chmod +x "$work/bin/apt-get"
mkdir -p "$work/apt-only"
cp "$work/bin/apt-get" "$work/apt-only/apt-get"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"
status=0
PATH="$work/bin:$PATH" timeout 60 bash "$script" --runtime >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "with the lock freed after two attempts: status $status: $(cat "$work/out")"
[ "$(grep -c "waiting for its lock" "$work/out")" -eq 2 ] ||
  fail "the wait is not told once an attempt: $(cat "$work/out")"
grep -q "install -y --no-install-recommends libcurl4" "$work/calls" || fail "no install after the wait"

# A normal user, no sudo on the PATH; a copy of the script that the user
# can read wherever the tree lies.
cp "$script" "$work/install-deps.sh"
chmod 755 "$work/install-deps.sh"
script=$work/install-deps.sh
mkdir -p "$work/user-bin"
for tool in id readlink dirname; do ln -s "$(command -v "$tool")" "$work/user-bin/$tool"; done
ln -s "$work/bin/dpkg-query" "$work/user-bin/dpkg-query"
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups env PATH="$work/user-bin" \
  "$(command -v bash)" "$script" --test >"$work/out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without root and sudo: status $status"
grep -qF "As root, run:" "$work/out" || fail "no command to run as root: $(cat "$work/out")"
grep -qF "bash $script --test" "$work/out" || fail "not the command with its groups: $(cat "$work/out")"

# A normal user with the groups installed: nothing to do, no root asked for,
# no package list fetched.
if bash "$script" --check --runtime --build 2>/dev/null; then
  : >"$work/calls"
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" PATH="$work/apt-only:/usr/bin:/bin" \
    "$(command -v bash)" "$script" --runtime --build >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "with nothing missing, as a normal user: status $status: $(cat "$work/out")"
  [ ! -s "$work/calls" ] || fail "with nothing missing, apt-get ran: $(cat "$work/calls")"
  [ ! -s "$work/out" ] || fail "with nothing missing, it said: $(cat "$work/out")"
else
  echo "skipped: the case of nothing missing (the --runtime and --build packages are not all installed)"
fi

# --help prints the usage on standard output and succeeds.
status=0
bash "$script" --help >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] && grep -q -- "--check" "$work/out" || fail "--help: status $status: $(cat "$work/out")"

echo "install-deps: $failures failed"
[ "$failures" -eq 0 ]
