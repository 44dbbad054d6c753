#!/usr/bin/env bash
# Installs the Debian packages of vesperin (Debian 12, Ubuntu 24.04), in
# groups of one list:
#
#   scripts/install-deps.sh [--check] [--runtime] [--build] [--demo] [--test]
#
#   --runtime  what the programs need when they run on the robot's computer
#   --build    what building and installing the programs needs
#   --demo     what scripts/demo.sh needs besides those two
#   --test     what the test suite (unit, end-to-end, sanitizer and fuzz
#              runs), the benchmarks, the demo and the package checks need
#
#   --check    install nothing: list what of the groups is not installed
#              and fail when something is
#   --help     print this and exit
#
# Without a group it takes --runtime, --build and --test (which holds the
# demo's), as CI and the test command do. Installs only what is missing:
# when everything is installed it does nothing at all (no root needed, no
# package list fetched). Waits for the package manager's lock while another
# apt-get or unattended-upgrades holds it; as a normal user it installs
# through sudo, and without sudo it prints the command to run as root.
# Exit status: 0 done (or nothing to do), 1 something is missing (--check)
# or could not be installed, 2 a wrong argument.
set -euo pipefail

RUNTIME_PACKAGES=(
  libcurl4 ca-certificates
  libspeexdsp1 libwebrtc-audio-processing1
  ffmpeg
  python3 python3-venv
  iproute2
)
BUILD_PACKAGES=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev
  libspeexdsp-dev libwebrtc-audio-processing-dev
  help2man
)
# The demo's spoken question, its private network, and its look at a chat
# server on the machine.
DEMO_PACKAGES=(
  espeak-ng curl util-linux
)
TEST_PACKAGES=(
  "${DEMO_PACKAGES[@]}"
  clang libclang-rt-dev clang-format-14
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev locales
  libbenchmark-dev
  sox
  procps
  systemd lintian groff-base
  ccache
  haproxy
)
# The arm64 build of the test command, on an amd64 Debian machine: Debian's
# cross toolchain, the arm64 packages of multiarch and qemu to run the arm64
# tests (libstdc++6:arm64 gives the arm64 package its dependency). Part of
# the test group there (the arm64 architecture is added to
# dpkg first); elsewhere left out, saying so.
CROSS_PACKAGES=(
  crossbuild-essential-arm64 qemu-user
  libcurl4-openssl-dev:arm64 libspeexdsp-dev:arm64 libwebrtc-audio-processing-dev:arm64
  libgtest-dev:arm64 libstdc++6:arm64
)
cross_here=no
if [ "$(dpkg --print-architecture)" = amd64 ] && grep -qx 'ID=debian' /etc/os-release 2>/dev/null; then
  cross_here=yes
fi

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

check=no
groups=()
packages=()
for arg in "$@"; do
  case "$arg" in
    --check) check=yes ;;
    --runtime) packages+=("${RUNTIME_PACKAGES[@]}") groups+=("$arg") ;;
    --build) packages+=("${BUILD_PACKAGES[@]}") groups+=("$arg") ;;
    --demo) packages+=("${DEMO_PACKAGES[@]}") groups+=("$arg") ;;
    --test) packages+=("${TEST_PACKAGES[@]}") groups+=("$arg") ;;
    -h | --help) usage; exit 0 ;;
    *)
      echo "install-deps.sh: unknown argument '$arg'" >&2
      echo "usage: $0 [--check] [--runtime] [--build] [--demo] [--test]   (--help for more)" >&2
      exit 2
      ;;
  esac
done
if [ "${#packages[@]}" -eq 0 ]; then
  packages=("${RUNTIME_PACKAGES[@]}" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
fi
cross_wanted=no
if [ "${#groups[@]}" -eq 0 ] || [[ " ${groups[*]} " == *" --test "* ]]; then
  if [ "$cross_here" = yes ]; then
    cross_wanted=yes
    packages+=("${CROSS_PACKAGES[@]}")
  else
    echo "The arm64 cross build's packages are left out: they are installed on amd64 Debian only" >&2
  fi
fi

# What of the packages is not installed, each named once.
missing=()
for package in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  # One line per architecture the package is known in.
  statuses=$(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null || true)
  grep -qx installed <<<"$statuses" || missing+=("$package")
done
if [ "$check" = yes ]; then
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "not installed: ${missing[*]}" >&2
    exit 1
  fi
  exit 0
fi
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Installing packages needs root, and sudo is not installed. As root, run:" >&2
    echo "  bash $(readlink -f "$0")${groups[*]:+ ${groups[*]}}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

# Another apt-get or unattended-upgrades may hold the package manager's lock
# for minutes: wait for it, saying so, up to lock_wait seconds in all.
lock_wait=900
run_apt() {
  local deadline=$((SECONDS + lock_wait)) status errors
  errors=$(mktemp)
  while :; do
    status=0
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=10 "$@" 2>"$errors" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$deadline" ] &&
      grep -qE "Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock" "$errors"; then
      echo "The package manager is busy (another apt-get, or unattended-upgrades): waiting for its lock, at most $((deadline - SECONDS)) s more" >&2
      sleep 5
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return "$status"
  done
}

export DEBIAN_FRONTEND=noninteractive
if [ "$cross_wanted" = yes ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
echo "Installing: ${missing[*]}" >&2
run_apt update
run_apt install -y --no-install-recommends "${missing[@]}"
