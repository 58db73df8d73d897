#!/usr/bin/env bash
# Real-time factor of kr4mab to an MP4 file with AAC (media seconds per wall second) at CIF
# and 720x576, pushing as fast as the encoders take the frames.
# Usage: kr4mab_bench.sh [SECONDS]   (default 20)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4mab
seconds=${1:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KR4_LOG_DIR=$work/log

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -t "$seconds" "$work/tone.wav"
printf '| %-9s | %7s | %9s | %11s |\n' size seconds wall real-time
printf '|-----------|---------|-----------|-------------|\n'
for size in 352x288 720x576; do
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -t "$seconds" -pix_fmt yuv420p "$work/in.y4m"
  start=$(date +%s.%N)
  "$tool" --video "$work/in.y4m" --audio "$work/tone.wav" --vbitrate 1500 --mp4 "$work/out.mp4" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$size" -v m="$seconds" -v a="$start" -v b="$end" \
    'BEGIN { printf "| %-9s | %7d | %8.2fs | %10.2fx |\n", s, m, b - a, m / (b - a) }'
  rm -f "$work/in.y4m"
done
