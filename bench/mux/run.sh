#!/usr/bin/env bash
# Multiplexer benchmark: throughput per kind and memory of the multiplex, then
# kr4mux beside mplex and ffmpeg on the same elementary streams, every kind.
# Usage: bench/mux/run.sh [SECONDS]   (default 60 s of video and audio)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
"$top/scripts/build" release kr4mux mux_bench >/dev/null
bin="$top/build/release/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff="ffmpeg -v error -y"
$ff -f lavfi -i testsrc2=size=352x288:rate=25 -t "$seconds" -c:v mpeg1video -b:v 1150k -maxrate 1150k \
    -minrate 1150k -bufsize 320k -bf 2 -g 12 -f mpeg1video "$work/v.m1v"
$ff -f lavfi -i testsrc2=size=720x576:rate=25 -t "$seconds" -c:v mpeg2video -b:v 6000k -maxrate 8000k \
    -bufsize 1835k -bf 2 -g 15 -f mpeg2video "$work/v.m2v"
$ff -f lavfi -i testsrc2=size=480x576:rate=25 -t "$seconds" -c:v mpeg2video -b:v 2000k -maxrate 2600k \
    -bufsize 1835k -bf 2 -g 15 -f mpeg2video "$work/s.m2v"
$ff -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" -ac 2 -c:a mp2 -b:a 192k -f mp2 "$work/a.mp2"
$ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -t "$seconds" -ac 2 -c:a mp2 -b:a 224k -f mp2 "$work/a44.mp2"

echo "== throughput (release build, in-memory, elementary bytes in per second)"
"$bin/mux_bench" speed system "$work/v.m1v" "$work/a.mp2"
"$bin/mux_bench" speed system "$work/v.m1v" "$work/a.mp2" 1411200
"$bin/mux_bench" speed program "$work/v.m2v" "$work/a.mp2"
"$bin/mux_bench" speed program "$work/v.m2v" "$work/a.mp2" 10080000
"$bin/mux_bench" speed vcd "$work/v.m1v" "$work/a44.mp2"
"$bin/mux_bench" speed svcd "$work/s.m2v" "$work/a44.mp2"
"$bin/mux_bench" speed dvd "$work/v.m2v" "$work/a.mp2"
echo "== memory of the multiplex does not grow with the stream (program, 1/4 and all of it)"
head -c $(( $(stat -c %s "$work/v.m2v") / 4 )) "$work/v.m2v" > "$work/q.m2v"
head -c $(( $(stat -c %s "$work/a.mp2") / 4 / 576 * 576 )) "$work/a.mp2" > "$work/q.mp2"
"$bin/mux_bench" speed program "$work/q.m2v" "$work/q.mp2" 0 1
"$bin/mux_bench" speed program "$work/v.m2v" "$work/a.mp2" 0 1

first_times() {  # first video packet's pts,dts as ffprobe reads them
  ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 -read_intervals "%+#1" "$1" | head -1
}
row() {  # name file elementary-bytes
  local size packs
  size=$(stat -c %s "$2")
  read -r packs pack <<<"$("$bin/mux_bench" packs "$2")"
  printf "%-24s %10d %9.4f %14s %6s %6s\n" "$1" "$size" "$(awk -v a="$size" -v b="$3" 'BEGIN { print a / b }')" "$(first_times "$2")" "$pack" "$packs"
}
peer_row() {  # kind video audio mplex-format ffmpeg-muxer-and-options
  local kind=$1 v=$2 a=$3 mf=$4 ff_fmt=$5 es
  es=$(( $(stat -c %s "$v") + $(stat -c %s "$a") ))
  "$bin/kr4mux" --kind $kind "$v" "$a" "$work/kr4.mpg" 2>/dev/null
  mplex -v 0 -f $mf -o "$work/mplex.mpg" "$v" "$a" 2>/dev/null
  $ff -i "$v" -i "$a" -map 0 -map 1 -c copy -f $ff_fmt "$work/ffmpeg.mpg"
  echo "== $kind: $es elementary bytes"
  printf "%-24s %10s %9s %14s %6s %6s\n" muxer bytes overhead "first pts,dts" pack packs
  row "kr4mux --kind $kind" "$work/kr4.mpg" $es
  row "mplex -f $mf" "$work/mplex.mpg" $es
  row "ffmpeg -c copy -f ${ff_fmt%% *}" "$work/ffmpeg.mpg" $es
}
peer_row system "$work/v.m1v" "$work/a.mp2" 0 mpeg
peer_row program "$work/v.m2v" "$work/a.mp2" 3 vob
peer_row vcd "$work/v.m1v" "$work/a44.mp2" 1 "vcd -packetsize 2324 -muxrate 1411200"
peer_row svcd "$work/s.m2v" "$work/a44.mp2" 4 "svcd -packetsize 2324"
peer_row dvd "$work/v.m2v" "$work/a.mp2" 8 "dvd -packetsize 2048 -muxrate 10080000"
