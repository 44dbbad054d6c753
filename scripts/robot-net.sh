#!/usr/bin/env bash
# Runs a command inside a private network namespace laid out like the robot's
# network, so tests and demos can use real multicast without touching the
# machine's own network.
#
#   robot-net.sh COMMAND [ARGS...]
#
# Inside the namespace:
#   lo                       up
#   vnode  192.168.123.164/24  the voice node's side of a veth pair, with the
#                              multicast route 224.0.0.0/4
#   vrobot 192.168.123.161/24  the robot's side; a sender bound to it reaches
#                              members joined on vnode across the pair
#   vdual  192.168.77.1/24 and 192.168.77.2/24 (two IPv4 addresses)
#   vsix   fd00:77::1/64 only (no IPv4 address)
# and these variables are exported:
#   VESPERIN_NETNS=1  VESPERIN_NODE_IF=vnode  VESPERIN_NODE_IP=192.168.123.164
#   VESPERIN_ROBOT_IF=vrobot  VESPERIN_ROBOT_IP=192.168.123.161
# and /tmp is a private, empty tmpfs, so the fixed temporary files of the
# programs under test never meet those of another test or of the machine.
# What lies under /tmp and is named here stays reachable, its top folder
# under /tmp bound back in: the working directory, this script, the command
# and every argument of it that names an existing file or folder, and the
# folders named below.
# VESPERIN_NETNS_PRIVATE_DIRS may name further directories (separated by
# colons) that become private, empty tmpfs folders inside the namespace. One
# that does not exist is made on a tmpfs mounted over its nearest existing
# ancestor (never over /), with everything that ancestor holds bound back in,
# so nothing else there is hidden. This lets a test or the demo put a file
# where the program expects it, say a voice under the build's base directory,
# without touching the machine.
#
# The namespace lives only as long as the command: it disappears with the
# last process inside it, on every way out. When no namespace can be made
# (no root and no unprivileged user namespaces) the script prints why and
# exits with 77, which the test suite reports as skipped.
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

if [ "${VESPERIN_NETNS_INSIDE:-}" != "1" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    unshare_flags=(-n -m --propagation private)
  else
    unshare_flags=(-r -n -m --propagation private)
  fi
  if ! reason=$(unshare "${unshare_flags[@]}" true 2>&1); then
    echo "SKIPPED: cannot create a private network namespace (unshare ${unshare_flags[*]}): ${reason:-unknown reason}"
    exit 77
  fi
  export VESPERIN_NETNS_INSIDE=1
  exec unshare "${unshare_flags[@]}" -- "$0" "$@"
fi

# Sets a sysctl of this namespace; the sysctl program may not be on a normal
# user's PATH, the files are.
setting() { echo "$2" 2>/dev/null >"/proc/sys/${1//.//}" || true; }

IFS=: read -r -a private_dirs <<<"${VESPERIN_NETNS_PRIVATE_DIRS:-}"

# Makes DEST (a new, empty name) show SOURCE: a folder or file bound in with
# everything mounted below it, a symbolic link copied.
bind_back() {
  local source=$1 dest=$2
  if [ -L "$source" ]; then
    ln -s "$(readlink "$source")" "$dest"
  elif [ -d "$source" ]; then
    mkdir -p "$dest"
    mount --no-canonicalize --rbind "$source" "$dest"
  else
    : >"$dest"
    mount --no-canonicalize --bind "$source" "$dest"
  fi
}

# Mounts an empty tmpfs over the folder DIR while keeping every entry that it
# held, each bound back in from the covered folder.
cover_keeping() {
  local dir=$1 name
  exec 4<"$dir"
  local names=()
  while IFS= read -r -d '' name; do names+=("$name"); done \
    < <(find "$dir/" -mindepth 1 -maxdepth 1 -printf '%f\0')
  mount -t tmpfs -o mode=0755 vesperin-private "$dir"
  for name in "${names[@]}"; do bind_back "/proc/self/fd/4/$name" "$dir/$name"; done
  exec 4<&-
}

# Private /tmp.
keep=()
named=("$PWD" "$(readlink -f "$0")" "${private_dirs[@]}")
for arg in "$@"; do
  if [ -e "$arg" ]; then named+=("$(readlink -f "$arg")"); fi
done
for path in "${named[@]}"; do
  case "$path" in
    /tmp/?*) top=${path#/tmp/}; keep+=("${top%%/*}") ;;
  esac
done
exec 3</tmp
mount -t tmpfs -o mode=1777 vesperin-tmp /tmp
for top in "${keep[@]}"; do
  if [ -e "/proc/self/fd/3/$top" ] && [ ! -e "/tmp/$top" ]; then
    bind_back "/proc/self/fd/3/$top" "/tmp/$top"
  fi
done
exec 3<&-

for dir in "${private_dirs[@]}"; do
  [ -n "$dir" ] || continue
  if [ -d "$dir" ]; then
    mount -t tmpfs -o mode=0755 vesperin-private "$dir"
    continue
  fi
  ancestor=$dir
  while [ ! -d "$ancestor" ]; do ancestor=$(dirname "$ancestor"); done
  if [ "$ancestor" = / ]; then
    echo "robot-net.sh: will not mount over / for $dir" >&2
    exit 2
  fi
  cover_keeping "$ancestor"
  mkdir -p "$dir"
done

ip link set lo up
ip link add vnode type veth peer name vrobot
ip addr add 192.168.123.164/24 dev vnode
ip addr add 192.168.123.161/24 dev vrobot
ip link set vnode up
ip link set vrobot up
ip route add 224.0.0.0/4 dev vnode

ip link add vdual type veth peer name vdualp
ip addr add 192.168.77.1/24 dev vdual
ip addr add 192.168.77.2/24 dev vdual
ip link set vdual up
ip link set vdualp up

ip link add vsix type veth peer name vsixp
setting net.ipv6.conf.vsix.disable_ipv6 0
ip -6 addr add fd00:77::1/64 dev vsix nodad
ip link set vsix up
ip link set vsixp up

# Both ends of the robot link carry local addresses, so a datagram from
# vrobot arriving on vnode has a local source: accept it.
for dev in all default vnode vrobot; do
  setting "net.ipv4.conf.$dev.accept_local" 1
  setting "net.ipv4.conf.$dev.rp_filter" 0
done

export VESPERIN_NETNS=1
export VESPERIN_NODE_IF=vnode VESPERIN_NODE_IP=192.168.123.164
export VESPERIN_ROBOT_IF=vrobot VESPERIN_ROBOT_IP=192.168.123.161
unset VESPERIN_NETNS_INSIDE
exec "$@"
