#!/usr/bin/env bash
# Builds the Debian package of vesperin (the programs, the systemd unit with
# its launcher and the environment file /etc/default/talvane) in a fresh
# build directory, build-deb/, and prints the package's path.
#
#   scripts/package.sh [--help] [--arm64] [CMAKE_OPTION...]
#
# --arm64 cross-builds the package for the robot's own arm64 computer with
# Debian's cross toolchain (cmake/aarch64-linux-gnu.cmake), in build-deb-arm64/.
#
# Options go to CMake and take the place of the package's own settings
# (Release, prefix /usr, no tests, no benchmarks) they name, for example
# -DVESPERIN_BASE_DIR=/srv/vesperin or, for the real robot,
# -DVESPERIN_USE_UNITREE_SDK=ON -DCMAKE_PREFIX_PATH=/opt/unitree_robotics.
# Needs the --build packages of scripts/install-deps.sh. Install the result
# with: sudo apt install ./build-deb/vesperin_VERSION_ARCH.deb
#
# --help (or -h) prints this and exits, leaving every build directory as it is.
set -euo pipefail
for arg in "$@"; do
  case "$arg" in
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
  esac
done
cd "$(dirname "$0")/.."

build=build-deb
if [ "${1:-}" = --arm64 ]; then
  shift
  build=build-deb-arm64
  set -- -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" "$@"
fi
rm -rf "$build"
# The package's own settings, each unless the caller gives that setting.
options=()
for default in -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVESPERIN_BUILD_TESTS=OFF -DVESPERIN_BUILD_BENCHMARKS=OFF; do
  name=${default%%=*}
  given=no
  for arg in "$@"; do
    case "$arg" in "$name="* | "$name:"*) given=yes ;; esac
  done
  [ "$given" = yes ] || options+=("$default")
done
cmake -S . -B "$build" "${options[@]}" "$@"
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
ls "$PWD/$build"/vesperin_*.deb
