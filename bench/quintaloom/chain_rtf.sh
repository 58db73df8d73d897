#!/usr/bin/env bash
# The MPEG-4 capture chain's real-time factor on one core: examples/mpeg4.xml (board ->
# Quintaloom -> engine -> MP4 at SIF, AAC 128 kbit/s) run by kr4host for N seconds pinned
# to core 0; the factor is the processor time the run took over its length (below 1: the
# chain keeps up with the board on one core).
# Usage: bench/quintaloom/chain_rtf.sh [SECONDS] (after scripts/build release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
bin="$top/build/release/bin" lib="$top/build/release/lib"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KR4_REGISTRY="$work/registry" KR4_LOG_DIR="$work"
"$bin/kr4reg" "$lib/libkr4host_objects.so" "$lib/libKR4Control.so" "$lib/libQuintaloom.so" >/dev/null
cp "$top/examples/mpeg4.xml" "$work/"
cd "$work"
/usr/bin/time -f "%U %S %e" -o times taskset -c 0 "$bin/kr4host" run mpeg4.xml --seconds "$seconds" >/dev/null 2>&1
read -r user sys wall < times
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 capture.mp4)
awk -v u="$user" -v s="$sys" -v w="$wall" -v n="$seconds" -v f="$frames" 'BEGIN {
  printf "chain: %d s run (%.1f s wall), %s frames recorded, %.2f s of processor time, real-time factor %.2f\n", n, w, f, u + s, (u + s) / n }'
