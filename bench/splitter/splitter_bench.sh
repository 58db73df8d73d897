#!/usr/bin/env bash
# The splitter against ffmpeg's stream copy on long DVD-like streams: splitter_dump
# writing every pin's bytes beside `ffmpeg -c copy` writing the same elementary
# streams, each pinned to one core, taking turns run by run. Program and transport
# streams of 60 and 240 seconds, and four 60-second files joined into one (their time
# stamps start over at each join). Per file: the best wall time of RUNS runs (to the
# millisecond), the same per MB of input and per picture, the peak resident memory, and
# whether our video and audio bytes equal ffmpeg's.
# Usage: splitter_bench.sh [RUNS] [CORE]   (defaults 3 and 2)
set -euo pipefail
dump=@KR4_BIN_DIR@/splitter_dump
ff="ffmpeg -nostdin -v error -y"
runs=${1:-3}
core=${2:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 720x576 MPEG-2 video at 6 Mbit/s with two B pictures, MPEG-1 layer II audio at 256 kbit/s.
program() {  # seconds file
  $ff -f lavfi -i "testsrc2=size=720x576:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
      -t "$1" -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -bf 2 \
      -c:a mp2 -b:a 256k -ac 2 -f vob "$work/$2"
}
program 60 p60.vob
program 240 p240.vob
$ff -i "$work/p60.vob" -c copy -f mpegts "$work/t60.ts"
$ff -i "$work/p240.vob" -c copy -f mpegts "$work/t240.ts"
cat "$work/p60.vob" "$work/p60.vob" "$work/p60.vob" "$work/p60.vob" > "$work/p4x60.vob"
cat "$work/t60.ts" "$work/t60.ts" "$work/t60.ts" "$work/t60.ts" > "$work/t4x60.ts"

# "seconds peak-KB" of one command on the core; time's own %e counts hundredths only.
measure() {
  local out=$work/time.txt start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$out" taskset -c "$core" "$@" >/dev/null 2>&1
  echo "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')" "$(cat "$out")"
}

ours() { rm -rf "$work/o"; measure "$dump" "$work/$1" "$work/o"; }
theirs() {
  measure $ff -i "$work/$1" -map 0:v:0 -c copy -f mpeg2video "$work/v.m2v" \
    -map 0:a:0 -c copy -f mp2 "$work/a.mp2"
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

echo "| file | MB | pictures | splitter s | ms/MB | us/picture | peak MB | ffmpeg s | ms/MB | us/picture | peak MB | speed vs ffmpeg | same bytes |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for f in p60.vob p240.vob t60.ts t240.ts p4x60.vob t4x60.ts; do
  best_o="" best_t="" peak_o=0 peak_t=0
  for _ in $(seq "$runs"); do
    read -r s kb < <(ours "$f")
    best_o=$(smaller "$s" "$best_o"); peak_o=$(( kb > peak_o ? kb : peak_o ))
    read -r s kb < <(theirs "$f")
    best_t=$(smaller "$s" "$best_t"); peak_t=$(( kb > peak_t ? kb : peak_t ))
  done
  same=no
  cmp -s "$work/o/1-video.bin" "$work/v.m2v" && cmp -s "$work/o/2-audio.bin" "$work/a.mp2" && same=yes
  awk -v f="$f" -v bytes="$(stat -c %s "$work/$f")" -v so="$best_o" -v st="$best_t" \
      -v pictures="$(wc -l < "$work/o/1-video.samples")" \
      -v po="$peak_o" -v pt="$peak_t" -v same="$same" 'BEGIN {
    mb = bytes / 1048576
    printf "| %s | %.0f | %d | %.3f | %.2f | %.1f | %.0f | %.3f | %.2f | %.1f | %.0f | %.2fx | %s |\n",
      f, mb, pictures, so, so * 1000 / mb, so * 1e6 / pictures, po / 1024,
      st, st * 1000 / mb, st * 1e6 / pictures, pt / 1024, st / so, same }'
done
