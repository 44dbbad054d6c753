#!/usr/bin/env bash
# Runs a command the way the systemd unit talvane@.service runs the voice
# node, as far as that can be done without a running systemd. Meant to run
# inside robot-net.sh, whose private /tmp stands in for the unit's PrivateTmp.
#
#   service-sandbox.sh COMMAND [ARGS...]
#
# - Every mount is made read-only (ProtectSystem=strict, ProtectHome=
#   read-only) except /tmp and the kernel's own /proc, /sys and /dev.
# - As root, the command runs as an unprivileged user and group that have no
#   name on this machine, as a DynamicUser= does, with no supplementary
#   groups and no capabilities. In a user namespace (a normal user's run)
#   only one user exists, so it stays that user.
# - No new privileges (NoNewPrivileges=).
# The environment is passed on as it is: start it with `env -i` and the
# unit's variables for a clean one, as systemd gives.
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
if [ "${VESPERIN_NETNS:-}" != 1 ]; then
  echo "service-sandbox.sh: run it inside robot-net.sh (it changes the mounts it sees)" >&2
  exit 2
fi

# Mounts of its own, so the caller keeps its writable ones.
if [ "${VESPERIN_SANDBOX_INSIDE:-}" != 1 ]; then
  export VESPERIN_SANDBOX_INSIDE=1
  exec unshare -m --propagation private -- "$0" "$@"
fi
unset VESPERIN_SANDBOX_INSIDE

# The user a DynamicUser= would get lies in 61184-65519.
readonly service_uid=61184
# Root of the machine itself, not of a user namespace that maps one user.
machine_root=no
if [ "$(id -u)" -eq 0 ] && [ "$(awk '{print $3; exit}' /proc/self/uid_map)" != 1 ]; then
  machine_root=yes
fi

while IFS= read -r target; do
  case "$target" in
    /tmp | /tmp/* | /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;;
  esac
  # The target is printed with \x20-style escapes for blanks.
  target=$(printf '%b' "$target")
  if ! mount -o remount,bind,ro --no-canonicalize "$target" "$target" 2>/dev/null; then
    # A user namespace may not change a mount it was handed with locked
    # flags; root can change every one.
    if [ "$machine_root" = yes ]; then
      echo "service-sandbox.sh: cannot make $target read-only" >&2
      exit 1
    fi
    kept_writable=$((${kept_writable:-0} + 1))
  fi
done < <(findmnt -rn -o TARGET)
if [ "${kept_writable:-0}" -gt 0 ]; then
  echo "service-sandbox.sh: $kept_writable mounts stay as they are (locked in this user namespace)" >&2
fi

if [ "$machine_root" = yes ]; then
  exec setpriv --reuid="$service_uid" --regid="$service_uid" --clear-groups \
    --inh-caps=-all --bounding-set=-all --no-new-privs -- "$@"
fi
exec setpriv --no-new-privs -- "$@"
