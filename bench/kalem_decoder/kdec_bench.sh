#!/usr/bin/env bash
# Pictures per second of whole decoding runs, one thread: kdec to null, to YV12 planes and to
# RGB32 beside mpeg2dec (libmpeg2 with its SIMD) and ffmpeg, on a 720x576 interlaced stream
# at 6 Mbit/s and a noisy one at 15 Mbit/s. Each figure is the best of RUNS runs.
# Usage: kdec_bench.sh [FRAMES] [RUNS]   (defaults 250 and 5)
set -euo pipefail
tool=@KR4_BIN_DIR@/kdec
frames=${1:-250}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stream() {  # name source-filter rate
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=720x576:rate=25$2,format=yuv420p" \
    -frames:v "$frames" -c:v mpeg2video -b:v "$3" -minrate "$3" -maxrate "$3" -bufsize 1835008 \
    -g 12 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video "$work/$1.m2v"
}

best() {  # seconds of the fastest of $runs runs of one command
  local fastest=999 start end s
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    s=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    fastest=$(awk -v a="$s" -v b="$fastest" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$fastest"
}

rate() { awk -v s="$1" -v f="$frames" 'BEGIN { printf "%.0f", f / s }'; }

stream s6 "" 6000000
stream s15 ",noise=alls=30:allf=t" 15000000
echo "| pictures/s, $frames pictures, 720x576 | 6 Mbit/s | 15 Mbit/s noisy |"
echo "|---|---|---|"
row() {  # label command... (the stream's name replaces {})
  local label=$1 out=()
  shift
  for s in s6 s15; do
    out+=("$(rate "$(best "${@//\{\}/$work/$s.m2v}")")")
  done
  printf '| %-40s | %5s | %5s |\n' "$label" "${out[0]}" "${out[1]}"
}
row "kdec --format null" "$tool" --format null {} /dev/null
row "kdec --format i420 (YV12 planes)" "$tool" --format i420 {} /dev/null
row "kdec --format rgb32" "$tool" --format rgb32 {} /dev/null
row "kdec --level 0 --format null" "$tool" --level 0 --format null {} /dev/null
row "kdec --level 1 --format null" "$tool" --level 1 --format null {} /dev/null
row "mpeg2dec -o null" mpeg2dec -o null {}
row "mpeg2dec -o nullrgb32" mpeg2dec -o nullrgb32 {}
row "ffmpeg -threads 1 -f null" ffmpeg -nostdin -v error -threads 1 -i {} -f null -
