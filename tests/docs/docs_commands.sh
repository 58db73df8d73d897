#!/usr/bin/env bash
# Runs every command block (```sh) of README.md and docs/*.md as a user would after
# scripts/demo, in order, each from the top of a clone whose build/release is the tree under
# test; a block must end with the status its "# exits N" comment gives, else 0. The set-up
# commands themselves are left out, and --seconds and ffmpeg's -t are cut to 1 to keep it short.
# Usage: docs_commands.sh SOURCE_DIR BIN_DIR LIB_DIR
set -euo pipefail
export LC_ALL=C
source_dir=$1 bin_dir=$2 lib_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The clone: the source tree's entries, and a build/release that is the tree under test.
clone=$work/clone
mkdir -p "$clone/build/release"
for entry in "$source_dir"/*; do
  [ "$(basename "$entry")" = build ] || ln -s "$entry" "$clone/"
done
ln -s "$bin_dir" "$clone/build/release/bin"
ln -s "$lib_dir" "$clone/build/release/lib"
# What the demo leaves for the other commands: the component libraries in the tree's registry
# (those that register themselves), by one kr4reg.
components=()
for library in "$lib_dir"/*.so; do
  if readelf --dyn-syms -W "$library" | grep -w DllRegisterServer | grep -qvw UND; then
    components+=("$library")
  fi
done
KR4_REGISTRY=$clone/build/release/kr4.registry "$bin_dir/kr4reg" "${components[@]}" >/dev/null

# No display: SDL draws into memory.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
failures=0 blocks=0
for doc in "$source_dir/README.md" "$source_dir"/docs/*.md; do
  # One file per block, named by its document and first line number.
  awk -v dir="$work" -v name="$(basename "$doc" .md)" '
    /^```sh$/ { file = sprintf("%s/%s.%04d.sh", dir, name, NR + 1); next }
    /^```/ { file = ""; next }
    file != "" { print > file }' "$doc"
done
for block in "$work"/*.sh; do
  text=$(cat "$block")
  case "$text" in scripts/demo | scripts/test) continue ;; esac
  blocks=$((blocks + 1))
  expected=$(grep -o '# exits [0-9]*' "$block" | head -n1 | grep -o '[0-9]*$' || true)
  expected=${expected:-0}
  sed -E 's/--seconds [0-9.]+/--seconds 1/g; s/ -t [0-9.]+ / -t 1 /g' "$block" >"$block.run"
  status=0 start=$SECONDS
  (cd "$clone" && timeout 120 bash -e "$block.run") >"$block.log" 2>&1 || status=$?
  echo "$(basename "$block" .sh): exit $status in $((SECONDS - start)) s"
  if [ "$status" != "$expected" ]; then
    echo "FAIL $(basename "$block" .sh) (line $(basename "$block" .sh | grep -o '[0-9]*$')): exit $status, the docs say $expected"
    sed 's/^/    | /' "$block"
    tail -n 20 "$block.log" | sed 's/^/    > /'
    failures=$((failures + 1))
  fi
done
echo "$blocks command blocks run, $failures failed"
[ "$blocks" -gt 0 ] && [ "$failures" -eq 0 ]
