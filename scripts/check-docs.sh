#!/usr/bin/env bash
# Runs every command block of the guides (docs/*.md) and of every README in
# the tree, so they cannot drift from what the project does, and checks that
# each block prints what its guide says it prints. Part of scripts/test.sh.
#
#   scripts/check-docs.sh [FILE.md...]
#
# By default: README.md, docs/*.md, then every other README.md git knows of.
# Prints each file's name as its blocks start and its time once they end.
#
# The rules:
# - A command block is a fence opened by a line "```sh" (indented or not).
#   One whose line before (blank lines aside) is <!-- needs: robot -->,
#   <!-- needs: models -->, <!-- needs: systemd --> or <!-- needs: time -->
#   is not run: it needs the robot's network, the real whisper.cpp, piper
#   and their models, a running systemd, or minutes to hours (a long
#   benchmark or fuzzing run, whose quick form the guide gives in a block of
#   its own). Other fences (```text, ```ini ...) are never run.
# - What a block must print: a ```text block whose line before (blank lines
#   aside) is
#   <!-- output -->
#   lists what the last command block before it printed (prose may stand
#   between them, another fence may not). Each of its non-blank lines must appear within one line of
#   what the command block printed (standard output and error together), in
#   the order given; "..." in an expected line stands for any text (a time,
#   a number). A block whose expected line is missing fails the check even
#   when it ended with status 0; a block without expected output is judged
#   by its exit status alone. The reader sees the expected lines as the
#   output to look for.
# - The blocks run in a scratch copy of the working tree (the files git
#   tracks or would track, as they are now, without any build directory;
#   under /var/tmp), so
#   the tree itself is never touched; each file's blocks run in order in one
#   bash with errexit, from the top of the copy, as a reader types them into
#   one shell. The files run one after another in the same copy: a build one
#   guide made is there for the next, as it would be for the reader.
# - Each file's blocks run inside a private network namespace of their own
#   (scripts/robot-net.sh, as the tests do): their loopback interface, its
#   ports and its multicast, and /tmp, are theirs alone, so a guide's fixed
#   ports and files never meet the machine's or another test's. Where no
#   namespace can be made, the check says so once and runs the blocks on the
#   machine itself.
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

# The line each block prints before it runs, which tells one block's output
# from the next; no guide's output begins with it.
block_mark="@@vesperin-docs-block "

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
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
  done | tar --null -T - -cf - | tar -xf - -C "$copy"
else
  # A tree without git (a copy such as this check's own, where a guide's
  # block runs the tests): all of it but the builds.
  tar --exclude='./build*' --exclude='./demo-out' -cf - . | tar -xf - -C "$copy"
fi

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
# headed by a comment naming its line and a line that marks where its output
# begins; writes the lines each block must print to the file EXPECT, as
# "LINE<TAB>TEXT".
extract() {
  awk -v file="$1" -v expect="$2" -v mark="$block_mark" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    inblock && trim($0) == "```" {
      inblock = 0; if (run) pending = started; next
    }
    inblock {
      line = $0; sub("^" indent, "", line)
      if (run) print line
      else if (expecting && trim(line) != "") printf "%d\t%s\n", expecting, line >expect
      next
    }
    trim($0) ~ /^```sh$/ {
      inblock = 1; run = (last !~ /^<!-- needs: (robot|models|systemd|time) -->$/)
      expecting = 0; pending = 0
      match($0, /^[ \t]*/); indent = substr($0, 1, RLENGTH)
      if (run) {
        started = NR
        printf "# --- %s:%d\necho %s%d\n", file, NR, mark, NR
      }
      next
    }
    trim($0) ~ /^```/ {
      inblock = 1; run = 0; expecting = (marked ? marked : 0); marked = 0; pending = 0
      match($0, /^[ \t]*/); indent = substr($0, 1, RLENGTH)
      next
    }
    trim($0) == "<!-- output -->" && pending { marked = pending; pending = 0; last = trim($0); next }
    trim($0) != "" { last = trim($0); marked = 0 }
  ' "$1"
  printf 'echo %send\n' "$block_mark"
}

# Checks the log of one file's run against its expected lines; prints each
# expected line that is missing, with the output of its block.
judge() {
  python3 - "$1" "$2" "$3" "$block_mark" <<'JUDGE'
import re, sys
name, log_path, expect_path, mark = sys.argv[1:5]
blocks, current = {}, None
with open(log_path, encoding="utf-8", errors="replace") as log:
    for line in log:
        line = line.rstrip("\n")
        if line.startswith(mark):
            current = line[len(mark):]
            blocks.setdefault(current, [])
        elif current is not None:
            blocks[current].append(line)
expected = {}
with open(expect_path, encoding="utf-8") as lines:
    for line in lines:
        number, text = line.rstrip("\n").split("\t", 1)
        expected.setdefault(number, []).append(text.strip())
failed = 0
for number, wanted in expected.items():
    printed = blocks.get(number)
    if printed is None:
        print(f"FAIL: {name}:{number}: the block did not run", file=sys.stderr)
        failed += 1
        continue
    at = 0
    for text in wanted:
        pattern = re.compile(".*".join(re.escape(part) for part in text.split("...")))
        while at < len(printed) and not pattern.search(printed[at]):
            at += 1
        if at == len(printed):
            print(f"FAIL: {name}:{number}: the block did not print {text!r}; what it printed, last 60 lines:",
                  file=sys.stderr)
            for out in printed[-60:]:
                print(f"  | {out}", file=sys.stderr)
            failed += 1
            break
        at += 1
sys.exit(1 if failed else 0)
JUDGE
}

# The private network namespace of the blocks, where one can be made.
in_netns=("$root/scripts/robot-net.sh")
if ! probe=$("$root/scripts/robot-net.sh" true 2>&1); then
  echo "docs: ${probe:-no private network namespace}; the blocks run on the machine's own network"
  in_netns=()
fi

failed=0
for file in "${files[@]}"; do
  script=$scratch/$(basename "$file").sh
  expect=$scratch/$(basename "$file").expect
  : >"$expect"
  { echo "set -e"; extract "$file" "$expect"; } >"$script"
  blocks=$(grep -c '^# --- ' "$script" || true)
  if [ "$blocks" -eq 0 ]; then
    echo "== $file: no block to run"
    continue
  fi
  checked=$(cut -f1 "$expect" | sort -u | wc -l)
  echo "== $file: $blocks blocks, $checked with their output checked"
  started=$SECONDS
  status=0
  (cd "$copy" && PATH="$scratch/bin:$PATH" CCACHE_BASEDIR=$copy \
    exec setsid timeout 1800 "${in_netns[@]}" bash "$script") >"$scratch/log" 2>&1 </dev/null &
  group=$!
  wait "$group" || status=$?
  kill -- "-$group" 2>/dev/null || true
  took=$((SECONDS - started))
  verdict=ok
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $file (status $status); the blocks as run:" >&2
    cat -n "$script" >&2
    echo "-- their output, last 60 lines:" >&2
    grep -v "^$block_mark" "$scratch/log" | tail -n 60 >&2
    verdict=failed
  elif ! judge "$file" "$scratch/log" "$expect"; then
    verdict=failed
  fi
  [ "$verdict" = ok ] || failed=$((failed + 1))
  printf '   %s: %s in %d:%02d\n' "$file" "$verdict" $((took / 60)) $((took % 60))
done
echo "docs: ${#files[@]} files, $failed failed"
[ "$failed" -eq 0 ]
