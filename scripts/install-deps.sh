#!/usr/bin/env bash
# Installs every Debian package needed to build talvane and earwick, run the
# test suite (unit, end-to-end, sanitizer and fuzz runs) and use the tools.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  clang libclang-rt-dev
  libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev locales
  libbenchmark-dev
  ffmpeg espeak-ng sox
  iproute2 util-linux procps
  python3
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
