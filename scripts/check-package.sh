#!/usr/bin/env bash
# Inspects a package made by scripts/package.sh: the files it installs, its
# run-time dependencies, its conffile, the paths inside the units and the
# launcher, the sandbox ratings of the node's and the speech server's units
# (where systemd-analyze is installed), its architecture (the name, the
# control field and the programs' machine code agree; an arm64 package's
# node runs under qemu-aarch64 on another machine), that the packaged node
# runs, and lintian's verdict (where it is installed: errors fail, warnings
# are shown).
#
#   scripts/check-package.sh [--previous OLD.deb] PACKAGE.deb
#
# The maintainer scripts are checked by installing the package into a
# private dpkg root (dpkg --root, the scripts run without chroot): with
# --previous, OLD.deb first and then an upgrade to PACKAGE.deb, with a
# changed environment file and an enabled instance; then removal and purge.
set -euo pipefail

previous=""
if [ "${1:-}" = --previous ]; then
  previous=${2:-}
  shift 2 || true
fi
if [ "$#" -ne 1 ] || [ ! -f "$1" ] || { [ -n "$previous" ] && [ ! -f "$previous" ]; }; then
  echo "usage: $0 [--previous OLD.deb] PACKAGE.deb" >&2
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
  ./usr/lib/systemd/system/whisper-server@.service \
  ./usr/share/doc/vesperin/examples/haproxy-whisper.cfg \
  ./usr/lib/systemd/system/talvane@.service.d/whisper-server.conf \
  ./usr/lib/systemd/system/piper-server.service \
  ./usr/lib/systemd/system/talvane@.service.d/piper-server.conf \
  ./etc/default/talvane ./usr/share/doc/vesperin/copyright ./usr/share/doc/vesperin/changelog.gz \
  ./usr/share/man/man1/talvane.1.gz ./usr/share/man/man1/earwick.1.gz \
  ./usr/share/man/man1/rillet.1.gz ./usr/share/man/man1/purl.1.gz \
  ./usr/share/doc/vesperin/README.md ./usr/share/doc/vesperin/docs/setup.md; do
  if grep -qxF "$file" <<<"$contents"; then pass "installs $file"; else fail "does not install $file"; fi
done

# The architecture: the file's name, the control field and the programs'
# machine code agree.
arch=$(dpkg-deb -f "$deb" Architecture)
named=$(basename "$deb" .deb)
named=${named##*_}
if [ "$arch" = "$named" ]; then pass "architecture $arch"; else fail "architecture $arch in a package named $named"; fi
case "$arch" in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  *) machine="" ;;
esac
# An arm64 package built on another machine runs under qemu here.
runner=()
if [ "$arch" != "$(dpkg --print-architecture)" ] && [ "$arch" = arm64 ]; then
  runner=(qemu-aarch64 -L /)
fi

depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one a line.
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
# Each package, with the other names it goes by (libcurl4 is libcurl4t64 on
# Ubuntu 24.04).
for package in "libcurl4 libcurl4t64" libspeexdsp1 libwebrtc-audio-processing1 ffmpeg python3 libc6 \
  "libstdc++6"; do
  found=""
  for name in $package; do
    if grep -qxF "$name" <<<"$names"; then found=$name; fi
  done
  if [ -n "$found" ]; then
    pass "depends on $found"
  else
    fail "does not depend on ${package// / or } (Depends: $depends)"
  fi
done

# The description names every program; each program's manual page and
# every guide the environment file and the units point to are installed.
description=$(dpkg-deb -f "$deb" Description)
for program in talvane earwick rillet purl; do
  grep -qw "$program" <<<"$description" || fail "the description does not name $program"
done

dpkg-deb -e "$deb" "$work/control"
if grep -qxF /etc/default/talvane "$work/control/conffiles"; then
  pass "/etc/default/talvane is a conffile"
else
  fail "/etc/default/talvane is no conffile"
fi

dpkg-deb -x "$deb" "$work/root"
for program in talvane earwick rillet purl; do
  found=$(readelf -h "$work/root/usr/bin/$program" 2>/dev/null | sed -n 's/^ *Machine: *//p')
  if [ -n "$machine" ] && [ "$found" = "$machine" ]; then
    pass "$program is $arch code"
  else
    fail "$program is '${found:-not ELF}' code in an $arch package"
  fi
done
unit=$work/root/usr/lib/systemd/system/talvane@.service
launcher=$work/root/usr/libexec/vesperin/talvane-service
check_line() {
  if grep -qxF -- "$2" "$1"; then pass "$(basename "$1"): $2"; else fail "$(basename "$1") lacks: $2"; fi
}
for guide in $(grep -ohE 'docs/[a-z0-9-]+\.md' "$work/root/etc/default/talvane" \
  "$work/root"/usr/lib/systemd/system/*.service | sort -u); do
  if [ -f "$work/root/usr/share/doc/vesperin/$guide" ]; then
    pass "installs the guide $guide"
  else
    fail "does not install the guide $guide, which the installed files point to"
  fi
done
# Every relative link of an installed guide leads to a file the package
# installs (the installed copies name the files they do not as plain text).
docroot=$work/root/usr/share/doc/vesperin
links=0
broken=0
while IFS= read -r -d '' guide; do
  while IFS= read -r target; do
    case "$target" in '' | '#'* | *://* | mailto:*) continue ;; esac
    resolved=$(realpath -m "$(dirname "$guide")/${target%%#*}")
    links=$((links + 1))
    if [[ "$resolved" != "$work/root/"* ]] || [ ! -e "$resolved" ]; then
      fail "${guide#"$work/root"} links to $target, which the package does not install"
      broken=$((broken + 1))
    fi
  done < <(grep -oE '\]\([^)]*\)' "$guide" | sed 's/^](//; s/)$//')
done < <(find "$docroot" -name '*.md' -print0)
if [ "$links" -eq 0 ]; then
  fail "no relative link found in the installed guides"
elif [ "$broken" -eq 0 ]; then
  pass "the $links relative links of the installed guides lead inside the package"
fi

# The manual pages: each set by troff without a warning at the widths of
# the terminals it is read on (a help line too long to fill shows as a line
# troff cannot adjust or break), each naming the other programs under SEE
# ALSO, and purl's synopsis giving both its forms.
man1=$work/root/usr/share/man/man1
if command -v groff >/dev/null; then
  for program in talvane earwick rillet purl; do
    page=$man1/$program.1.gz
    [ -f "$page" ] || continue
    warned=""
    for width in $(seq 70 120); do
      warnings=$(zcat "$page" | groff -ww -man -Tutf8 "-rLL=${width}n" "-rLT=${width}n" 2>&1 >/dev/null)
      if [ -n "$warnings" ]; then
        warned="at $width columns: $warnings"
        break
      fi
    done
    if [ -z "$warned" ]; then
      pass "the page of $program is set without warnings from 70 to 120 columns"
    else
      fail "the page of $program warns $warned"
    fi
  done
else
  echo "skipped: groff is not installed, the manual pages are not set"
fi
for program in talvane earwick rillet purl; do
  see_also=$(zcat "$man1/$program.1.gz" 2>/dev/null | sed -n '/^\.SH "SEE ALSO"/,/^\.SH/p')
  for other in talvane earwick rillet purl; do
    [ "$other" = "$program" ] && continue
    grep -qxF ".BR $other (1)," <<<"$see_also" || fail "the page of $program does not name $other"
  done
  grep -qF "/usr/share/doc/vesperin/docs/setup.md" <<<"$see_also" ||
    fail "the page of $program does not name the installed guides"
done
if zcat "$man1/purl.1.gz" 2>/dev/null | sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' | grep -q -- '--file'; then
  pass "purl's synopsis gives its form with a recording"
else
  fail "purl's synopsis lacks its form with a recording"
fi
check_line "$unit" "ExecStart=/usr/libexec/vesperin/talvane-service %i"
check_line "$unit" "EnvironmentFile=-/etc/default/talvane"
check_line "$launcher" "program='/usr/bin/talvane'"
piper_unit=$work/root/usr/lib/systemd/system/piper-server.service
check_line "$piper_unit" "EnvironmentFile=-/etc/default/piper-server"
check_line "$piper_unit" "IPAddressAllow=localhost"
check_line "$work/root/usr/lib/systemd/system/talvane@.service.d/piper-server.conf" \
  "After=piper-server.service"
if grep -rq "_CPack_Packages" "$work/root"; then fail "a staging path is left in the installed files"; fi

if command -v systemd-analyze >/dev/null; then
  for rated in "$unit" "$piper_unit"; do
    rating=$(systemd-analyze security --offline=true "$rated" 2>&1 |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    if [ -n "$rating" ] && awk -v r="$rating" 'BEGIN { exit !(r <= 3.0) }'; then
      pass "systemd-analyze security rates $(basename "$rated") $rating"
    else
      fail "systemd-analyze security rates $(basename "$rated") '${rating:-?}' (at most 3.0 wanted)"
    fi
  done
else
  echo "skipped: systemd-analyze is not installed"
fi

# The packaged node finds its libraries and prints its usage.
set +e
usage=$("${runner[@]}" "$work/root/usr/bin/talvane" 2>&1)
status=$?
set -e
if [ "$status" -eq 1 ] && grep -q "^Usage:" <<<"$usage"; then
  pass "the packaged talvane runs"
else
  fail "the packaged talvane does not run (status $status): $usage"
fi

# The maintainer scripts: present, executable, reloading systemd after
# install and removal, stopping the instances on removal, purging systemd's
# state, and enabling or starting nothing.
for script in postinst prerm postrm; do
  if [ -x "$work/control/$script" ] && sh -n "$work/control/$script"; then
    pass "maintainer script $script"
  else
    fail "no executable, well-formed maintainer script $script"
  fi
done
grep -q "daemon-reload" "$work/control/postinst" || fail "postinst does not reload systemd"
grep -q "daemon-reload" "$work/control/postrm" || fail "postrm does not reload systemd"
grep -q "stop 'talvane@\*.service'" "$work/control/prerm" || fail "prerm does not stop the instances"
grep -q "'piper-server.service'" "$work/control/prerm" || fail "prerm does not stop the speech server"
grep -q "deb-systemd-helper purge 'piper-server.service'" "$work/control/postrm" ||
  fail "postrm does not purge the speech server's state"
grep -q "deb-systemd-helper purge" "$work/control/postrm" || fail "postrm does not purge systemd's state"
if grep -qE "(enable|start|restart) " "$work/control/postinst"; then
  fail "postinst enables or starts a unit"
fi

# Install, upgrade, removal and purge in a private dpkg root.
root=$work/dpkg-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc/systemd/system"
: >"$root/var/lib/dpkg/status"
# dpkg looks for ldconfig and start-stop-daemon on the PATH, which for a
# normal user lacks the system folders.
in_root() {
  PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root --force-architecture \
    --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
}
installed_version() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' vesperin 2>/dev/null; }
env_file=$root/etc/default/talvane
wants=$root/etc/systemd/system/multi-user.target.wants
# An enabled node instance and speech server, as systemctl enable links them.
enable_units() {
  mkdir -p "$wants"
  ln -s /usr/lib/systemd/system/talvane@.service "$wants/talvane@eth0.service"
  ln -s /usr/lib/systemd/system/piper-server.service "$wants/piper-server.service"
}
if [ -n "$previous" ]; then
  if in_root -i "$previous"; then
    pass "$(basename "$previous") installs"
    echo "TALVANE_LLM_URL=http://127.0.0.1:9999/v1/chat/completions" >>"$env_file"
    enable_units
    from=$(installed_version)
    if in_root -i "$deb"; then
      pass "upgrade from $from to $(dpkg-deb -f "$deb" Version)"
    else
      fail "the upgrade from $(basename "$previous") fails"
    fi
    [ "$(installed_version)" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the upgrade left $(installed_version) installed"
    grep -q 9999 "$env_file" || fail "the upgrade lost the changed /etc/default/talvane"
    cmp -s "$root/usr/lib/systemd/system/talvane@.service" "$unit" ||
      fail "the upgrade left another talvane@.service in place"
  else
    fail "$(basename "$previous") does not install"
  fi
else
  if in_root -i "$deb"; then pass "installs into an empty dpkg root"; else fail "does not install"; fi
  enable_units
fi
if in_root -r vesperin && [ ! -e "$root/usr/bin/talvane" ] && [ -e "$env_file" ]; then
  pass "removal takes the programs and keeps /etc/default/talvane"
else
  fail "removal does not take the programs or loses /etc/default/talvane"
fi
if in_root -P vesperin && [ ! -e "$env_file" ] && [ ! -L "$wants/talvane@eth0.service" ] &&
  [ ! -L "$wants/piper-server.service" ]; then
  pass "purge takes /etc/default/talvane and the links of an enabled instance and server"
else
  fail "purge leaves /etc/default/talvane or the link of an enabled instance or server"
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
