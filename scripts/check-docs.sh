#!/usr/bin/env bash
# Runs every command block of the guides (docs/*.md) and of every README in
# the tree, so they cannot drift from what the project does. Part of
# scripts/test.sh.
#
#   scripts/check-docs.sh [FILE.md...]
#
# By default: README.md, docs/*.md, then every other README.md git knows of.
#
# The rules:
# - A command block is a fence opened by a line "```sh" (indented or not).
#   One whose line before (blank lines aside) is <!-- needs: robot -->,
#   <!-- needs: models -->, <!-- needs: systemd --> or <!-- needs: time -->
#   is not run: it needs the robot's network, the real whisper.cpp, piper
#   and their models, a running systemd, or minutes to hours (a long
#   benchmark or fuzzing run, whose quick form the guide gives in a block of
#   its own). Other fences (```text, ```ini ...) are never run.
# - The blocks run in a scratch copy of the working tree (the files git
#   tracks or would track, as they are now, without any build directory;
#   under /var/tmp), so
#   the tree itself is never touched; each file's blocks run in order in one
#   bash with errexit, from the top of the copy, as a reader types them into
#   one shell. The files run one after another in the same copy: a build one
#   guide made is there for the next, as it would be for the reader.
# - scripts/install-deps.sh in the copy checks instead of installing
#   (install-deps.sh --check with the same groups): the test command has
#   installed the packages already, and no registry is reached. (The test of
#   install-deps.sh reports itself skipped there: it tests the real one.)
# - scripts/test.sh in the copy does nothing: it is what runs this check.
# - As root on a machine without sudo, a sudo on the PATH runs its command
#   as it is (the guides are written for a user with sudo).
# - A file's blocks may take 30 minutes; whatever they leave running is
#   ended with them (they run in a process group of their own).
# - Under scripts/test.sh's compiler cache, paths are hashed relative to the
#   copy, so a block that builds what the test command has built already
#   reuses its objects.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  files=(README.md docs/*.md)
  mapfile -t readmes < <(git ls-files -- '*/README.md' | sort)
  files+=("${readmes[@]}")
fi

# Under /var/tmp: tests that lay a file system of their own over /tmp would
# hide a copy under /tmp from themselves.
scratch=$(mktemp -d -p /var/tmp vesperin-docs.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/tree
mkdir -p "$copy" "$scratch/bin"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  [ -e "$file" ] && printf '%s\0' "$file"
done | tar --null -T - -cf - | tar -xf - -C "$copy"

mv "$copy/scripts/install-deps.sh" "$scratch/install-deps.sh"
cat >"$copy/scripts/install-deps.sh" <<WRAPPER
#!/usr/bin/env bash
# The check of the guides: checks instead of installing.
exec bash "$scratch/install-deps.sh" --check "\$@"
WRAPPER
chmod +x "$copy/scripts/install-deps.sh"
printf '#!/bin/sh\necho "(scripts/test.sh: not run again inside the check of the guides)"\n' \
  >"$copy/scripts/test.sh"
if [ "$(id -u)" -eq 0 ] && ! command -v sudo >/dev/null; then
  printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo"
  chmod +x "$scratch/bin/sudo"
fi

# Prints the runnable blocks of a Markdown file as one script, each block
# headed by a comment naming its line.
extract() {
  awk -v file="$1" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    inblock && trim($0) == "```" { inblock = 0; next }
    inblock { line = $0; sub("^" indent, "", line); if (run) print line; next }
    trim($0) ~ /^```sh$/ {
      inblock = 1; run = (last !~ /^<!-- needs: (robot|models|systemd|time) -->$/)
      match($0, /^[ \t]*/); indent = substr($0, 1, RLENGTH)
      if (run) printf "# --- %s:%d\n", file, NR
      next
    }
    trim($0) != "" { last = trim($0) }
  ' "$1"
}

failed=0
for file in "${files[@]}"; do
  script=$scratch/$(basename "$file").sh
  { echo "set -e"; extract "$file"; } >"$script"
  blocks=$(grep -c '^# --- ' "$script" || true)
  if [ "$blocks" -eq 0 ]; then
    echo "== $file: no block to run"
    continue
  fi
  echo "== $file: $blocks blocks"
  status=0
  (cd "$copy" && PATH="$scratch/bin:$PATH" CCACHE_BASEDIR=$copy exec setsid timeout 1800 bash "$script") \
    >"$scratch/log" 2>&1 </dev/null &
  group=$!
  wait "$group" || status=$?
  kill -- "-$group" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $file (status $status); the blocks as run:" >&2
    cat -n "$script" >&2
    echo "-- their output, last 60 lines:" >&2
    tail -n 60 "$scratch/log" >&2
    failed=$((failed + 1))
  fi
done
echo "docs: ${#files[@]} files, $failed failed"
[ "$failed" -eq 0 ]
