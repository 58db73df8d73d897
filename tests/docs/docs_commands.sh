#!/usr/bin/env bash
# Runs every command block (```sh) of README.md and docs/*.md as a user would after
# scripts/demo, in order, each from the top of a clone whose build/release is the tree under
# test, and holds it to the claims its comments state:
#   # exits N                 it ends with status N (else 0);
#   # exits N, saying "LINE"  ... and its output holds LINE;
#   # writes FILE...          each FILE is written by the block and is whole (judge_file.sh);
#   # writes FILE: CLAIMS     ... and holds what CLAIMS say: its streams, its length, no picture
#                             blank (judge_file.sh lists them).
# A block fenced other than sh, text or xml is refused (doc_blocks.sh). The set-up commands
# themselves are left out, and --seconds (wall-clock time) is cut to 1 to keep it short. Each block runs in a network namespace of its own (lo up, multicast routed to
# it) where one can be made, so its RTP and SAP stay inside; otherwise on the machine's loopback,
# less the blocks that send RTP, whose SAP announcements would leave the machine.
# Usage: docs_commands.sh SOURCE_DIR BIN_DIR LIB_DIR
set -euo pipefail
export LC_ALL=C
source "$(dirname "$0")/judge_file.sh"
source "$(dirname "$0")/doc_blocks.sh"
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

# No display: SDL has only its dummy driver, and the presenter stays headless.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
failures=0 blocks=0
for doc in "$source_dir/README.md" "$source_dir"/docs/*.md; do
  split_blocks "$doc" "$work" || failures=$((failures + 1))
done
# A namespace of the block's own: as root a network namespace, else one in a user namespace.
isolate=()
for candidate in "unshare -n" "unshare -rn"; do
  if $candidate ip link set lo up 2>/dev/null; then
    read -ra isolate <<<"$candidate"
    break
  fi
done
where="the machine's loopback"
[ ${#isolate[@]} -eq 0 ] || where="a network namespace of each block's own (${isolate[*]})"
echo "network: $where"
run_block() {  # run_block SCRIPT: the block from the top of the clone, in its namespace
  local setup="cd \"\$1\" && timeout 120 bash -e \"\$2\""
  [ ${#isolate[@]} -eq 0 ] || setup="ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && $setup"
  "${isolate[@]}" bash -c "$setup" block "$clone" "$1"
}
for block in "$work"/*.sh; do
  text=$(cat "$block")
  case "$text" in scripts/demo | scripts/test) continue ;; esac
  # kr4mab announces an RTP session by SAP on a multicast address, which only a namespace keeps
  # off the machine's network.
  if [ ${#isolate[@]} -eq 0 ] && grep -q -- '--rtp ' "$block"; then
    echo "$(basename "$block" .sh): skipped: its SAP multicast would leave the machine"
    continue
  fi
  blocks=$((blocks + 1))
  expected=$(grep -o '# exits [0-9]*' "$block" | head -n1 | grep -o '[0-9]*$' || true)
  expected=${expected:-0}
  saying=$(grep -o '# exits [0-9]*, saying ".*"' "$block" | head -n1 | sed 's/^[^"]*"//; s/"$//' || true)
  # "# writes FILE: CLAIMS" holds one file to its claims, "# writes FILE..." each to being whole.
  written=() claimed=()
  while IFS= read -r line; do
    if [[ $line == *": "* ]]; then
      written+=("${line%%: *}") claimed+=("${line#*: }")
    else
      for file in $line; do written+=("$file") claimed+=(""); done
    fi
  done < <(grep -o '# writes .*' "$block" | sed 's/^# writes //' || true)
  for file in "${written[@]}"; do rm -f "$clone/$file"; done
  sed -E 's/--seconds [0-9.]+/--seconds 1/g' "$block" >"$block.run"
  status=0 start=$SECONDS
  run_block "$block.run" >"$block.log" 2>&1 || status=$?
  echo "$(basename "$block" .sh): exit $status in $((SECONDS - start)) s"
  faults=()
  [ "$status" = "$expected" ] || faults+=("exit $status, the docs say $expected")
  if [ -n "$saying" ] && ! grep -qF -- "$saying" "$block.log"; then
    faults+=("its output lacks the line the docs show: $saying")
  fi
  for i in "${!written[@]}"; do
    fault=$(judge_file "$clone/${written[i]}" "${written[i]}" "${claimed[i]}")
    [ -z "$fault" ] || faults+=("$fault")
  done
  if [ ${#faults[@]} -gt 0 ]; then
    echo "FAIL $(basename "$block" .sh) (line $(basename "$block" .sh | grep -o '[0-9]*$')):"
    printf '    %s\n' "${faults[@]}"
    sed 's/^/    | /' "$block"
    tail -n 20 "$block.log" | sed 's/^/    > /'
    failures=$((failures + 1))
  fi
done
echo "$blocks command blocks run, $failures failed"
[ "$blocks" -gt 0 ] && [ "$failures" -eq 0 ]
