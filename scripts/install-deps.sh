#!/usr/bin/env bash
# Installs the Debian packages of vesperin (Debian 12, Ubuntu 24.04), in
# three groups of one list:
#
#   scripts/install-deps.sh [--runtime] [--build] [--test]
#
#   --runtime  what the programs need when they run on the robot's computer
#   --build    what building and installing the programs needs
#   --test     what the test suite (unit, end-to-end, sanitizer and fuzz
#              runs), the benchmarks, the demo and the package checks need
#
# Without an option it installs all three, as CI and the demo do. Safe to run
# again: apt-get skips what is already installed.
set -euo pipefail

RUNTIME_PACKAGES=(
  libcurl4 ca-certificates
  ffmpeg
  python3 python3-venv
  iproute2
)
BUILD_PACKAGES=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev
)
TEST_PACKAGES=(
  clang libclang-rt-dev clang-format-14
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev locales
  libbenchmark-dev
  espeak-ng sox curl
  util-linux procps
  systemd lintian
)

usage() {
  echo "usage: $0 [--runtime] [--build] [--test]   (none: all three)" >&2
  exit 2
}

packages=()
for arg in "$@"; do
  case "$arg" in
    --runtime) packages+=("${RUNTIME_PACKAGES[@]}") ;;
    --build) packages+=("${BUILD_PACKAGES[@]}") ;;
    --test) packages+=("${TEST_PACKAGES[@]}") ;;
    *) usage ;;
  esac
done
if [ "$#" -eq 0 ]; then
  packages=("${RUNTIME_PACKAGES[@]}" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
