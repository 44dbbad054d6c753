#!/usr/bin/env bash
# Inspects a package made by scripts/package.sh: the files it installs, its
# run-time dependencies, its conffile, the paths inside the unit and its
# launcher, the unit's sandbox rating (where systemd-analyze is installed),
# that the packaged node runs, and lintian's verdict (where it is installed:
# errors fail, warnings are shown).
#
#   scripts/check-package.sh PACKAGE.deb
set -euo pipefail

if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 PACKAGE.deb" >&2
  exit 2
fi
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/talvane ./usr/bin/earwick ./usr/bin/rillet ./usr/bin/purl \
  ./usr/lib/systemd/system/talvane@.service ./usr/libexec/vesperin/talvane-service \
  ./usr/lib/systemd/system/whisper-server.service \
  ./usr/lib/systemd/system/talvane@.service.d/whisper-server.conf \
  ./etc/default/talvane ./usr/share/doc/vesperin/copyright ./usr/share/doc/vesperin/changelog.gz; do
  if grep -qxF "$file" <<<"$contents"; then pass "installs $file"; else fail "does not install $file"; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one a line.
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
# libcurl4 is libcurl4t64 on Ubuntu 24.04.
for package in 'libcurl4(t64)?' ffmpeg python3 libc6 'libstdc\+\+6'; do
  if grep -qxE "$package" <<<"$names"; then
    pass "depends on $package"
  else
    fail "does not depend on $package (Depends: $depends)"
  fi
done

dpkg-deb -e "$deb" "$work/control"
if grep -qxF /etc/default/talvane "$work/control/conffiles"; then
  pass "/etc/default/talvane is a conffile"
else
  fail "/etc/default/talvane is no conffile"
fi

dpkg-deb -x "$deb" "$work/root"
unit=$work/root/usr/lib/systemd/system/talvane@.service
launcher=$work/root/usr/libexec/vesperin/talvane-service
check_line() {
  if grep -qxF -- "$2" "$1"; then pass "$(basename "$1"): $2"; else fail "$(basename "$1") lacks: $2"; fi
}
check_line "$unit" "ExecStart=/usr/libexec/vesperin/talvane-service %i"
check_line "$unit" "EnvironmentFile=-/etc/default/talvane"
check_line "$launcher" "program='/usr/bin/talvane'"
if grep -rq "_CPack_Packages" "$work/root"; then fail "a staging path is left in the installed files"; fi

if command -v systemd-analyze >/dev/null; then
  rating=$(systemd-analyze security --offline=true "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  if [ -n "$rating" ] && awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }'; then
    pass "systemd-analyze security rates the unit $rating"
  else
    fail "systemd-analyze security rates the unit '${rating:-?}' (at most 3.0 wanted)"
  fi
else
  echo "skipped: systemd-analyze is not installed"
fi

# The packaged node finds its libraries and prints its usage.
set +e
usage=$("$work/root/usr/bin/talvane" 2>&1)
status=$?
set -e
if [ "$status" -eq 1 ] && grep -q "^Usage:" <<<"$usage"; then
  pass "the packaged talvane runs"
else
  fail "the packaged talvane does not run (status $status): $usage"
fi

if command -v lintian >/dev/null; then
  if lintian --fail-on error "$deb"; then
    pass "lintian reports no error"
  else
    fail "lintian reports errors"
  fi
else
  echo "skipped: lintian is not installed"
fi

echo "package $(basename "$deb"): $passes passed, $failures failed"
[ "$failures" -eq 0 ]
