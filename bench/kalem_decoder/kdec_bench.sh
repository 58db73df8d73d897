#!/usr/bin/env bash
# Pictures per second of processor time of whole decoding runs, one thread: kdec to null, to planes and to
# RGB32 beside mpeg2dec (libmpeg2 with its SIMD) and ffmpeg, on a 720x576 interlaced stream
# at 6 Mbit/s and a noisy one at 15 Mbit/s. Each figure is the best of RUNS runs, the rows
# taking turns.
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

# Seconds of processor time of one run (perf's task clock), so that other work on the
# machine weighs less than on the wall clock; the wall clock where perf cannot count.
seconds() {
  local start end ms
  if ms=$(perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }') &&
     [ -n "$ms" ]; then
    awk -v m="$ms" 'BEGIN { print m / 1000 }'
    return
  fi
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

labels=("kdec --format null" "kdec --format i420 (planes)" "kdec --format rgb32"
        "kdec --level 0 --format null" "kdec --level 1 --format null"
        "mpeg2dec -o null" "mpeg2dec -o nullrgb32" "ffmpeg -threads 1 -f null")
run_row() {  # row stream
  case $1 in
    0) seconds "$tool" --format null "$2" /dev/null ;;
    1) seconds "$tool" --format i420 "$2" /dev/null ;;
    2) seconds "$tool" --format rgb32 "$2" /dev/null ;;
    3) seconds "$tool" --level 0 --format null "$2" /dev/null ;;
    4) seconds "$tool" --level 1 --format null "$2" /dev/null ;;
    5) seconds mpeg2dec -o null "$2" ;;
    6) seconds mpeg2dec -o nullrgb32 "$2" ;;
    7) seconds ffmpeg -nostdin -v error -threads 1 -i "$2" -f null - ;;
  esac
}

stream s6 "" 6000000
stream s15 ",noise=alls=30:allf=t" 15000000
# The rows take turns run by run, so a change in the machine's load falls on all of them.
declare -A fastest
for s in s6 s15; do
  for r in "${!labels[@]}"; do fastest[$s,$r]=999; done
  for _ in $(seq "$runs"); do
    for r in "${!labels[@]}"; do
      t=$(run_row "$r" "$work/$s.m2v")
      fastest[$s,$r]=$(awk -v a="$t" -v b="${fastest[$s,$r]}" 'BEGIN { print (a < b) ? a : b }')
    done
  done
done
echo "| pictures/s, $frames pictures, 720x576, best of $runs | 6 Mbit/s | 15 Mbit/s noisy |"
echo "|---|---|---|"
for r in "${!labels[@]}"; do
  printf '| %-40s | %5s | %5s |\n' "${labels[$r]}" \
    "$(awk -v s="${fastest[s6,$r]}" -v f="$frames" 'BEGIN { printf "%.0f", f / s }')" \
    "$(awk -v s="${fastest[s15,$r]}" -v f="$frames" 'BEGIN { printf "%.0f", f / s }')"
done
