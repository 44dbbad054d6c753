#!/usr/bin/env bash
# Checks that every C++ source of the project is laid out as the project's
# .clang-format says, with the clang-format of Debian 12 (version 14), since
# other versions lay some constructs out differently. Lists the files that
# differ and fails when there is one; then that the stages of the voice node
# include downwards only.
#   scripts/check-format.sh         check
#   scripts/check-format.sh --fix   rewrite the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter not found (scripts/install-deps.sh --test installs it)" >&2
  exit 1
fi

# Every C++ file git knows of, in whatever folder.
mapfile -t sources < <(git ls-files -- '*.cpp' '*.hpp')

if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i --style=file "${sources[@]}"
  exit 0
fi

differing=()
for source in "${sources[@]}"; do
  if ! "$formatter" --style=file --dry-run --Werror "$source" >/dev/null 2>&1; then
    differing+=("$source")
  fi
done
if [ "${#differing[@]}" -gt 0 ]; then
  echo "== these files differ from the layout of .clang-format ($formatter):" >&2
  printf '  %s\n' "${differing[@]}" >&2
  echo "   scripts/check-format.sh --fix rewrites them" >&2
  exit 1
fi
echo "== layout: ${#sources[@]} C++ files as .clang-format says"

# The stages include downwards only: nothing of src/turn/ (which orchestrates
# them) from a stage, and nothing of a stage or of src/turn/ from src/base/.
upward=$(
  git grep -n -E '#include "turn/' -- src/listen src/chat src/speak src/http src/base || true
  git grep -n -E '#include "(listen|chat|speak|http|turn)/' -- src/base || true
)
if [ -n "$upward" ]; then
  echo "== these includes reach upwards, into the folder that orchestrates them:" >&2
  printf '  %s\n' "$upward" >&2
  exit 1
fi
echo "== includes: no stage includes src/turn/, src/base/ includes no stage"
