#!/usr/bin/env bash
# The capture chain's speed on one core (capture + MPEG-2 + Layer II + DVD
# multiplexing in one process, the board stepped as fast as the chain takes
# frames) beside the separate tools doing the same encoding and multiplexing,
# and the chain's memory high-water mark for 10 s and 60 s of capture.
# Usage: bench/chain/run.sh (after scripts/build release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin="$top/build/release/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one() { taskset -c 0 "$@"; }

echo "== the chain in one process"
one "$bin/chain_bench" 250 2>/dev/null
one "$bin/chain_bench" 1500 2>/dev/null

echo "== the separate tools (capture in real time first, not timed)"
export KR4_REGISTRY="$work/registry"
"$bin/kr4client" --frames 250 "$work/board.y4m" "$work/board.wav" >/dev/null 2>&1
start=$(date +%s.%N)
one "$bin/kr4venc" --mpeg 2 --form dvd --control cbr --bitrate 6000000 --n 12 --m 3 "$work/board.y4m" "$work/video.m2v" >/dev/null 2>&1
one "$bin/kr4audenc" --format mp2 --bitrate 224000 "$work/board.wav" "$work/audio.mp2" >/dev/null 2>&1
one "$bin/kr4mux" --kind dvd "$work/video.m2v" "$work/audio.mp2" "$work/board.vob" >/dev/null 2>&1
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "tools: 250 frames in %.2f s = %.1f frames/s (kr4venc + kr4audenc + kr4mux)\n", e - s, 250 / (e - s) }'
