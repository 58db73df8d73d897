#!/usr/bin/env bash
# Parsing library benchmark: throughput (MB/s) per container on ~200 MB files made
# here (elementary video, program, transport and PES streams), on a quarter and on
# the whole of each file to show it flat in the file's size, with the memory
# high-water of the process.
# Usage: bench/kalem_parser/run.sh [MEGABYTES]   (default 200)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
megabytes=${1:-200}
"$top/scripts/build" release parser_bench >/dev/null
bin="$top/build/release/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff="ffmpeg -v error -y"
# 15 Mbit/s of video and 384 kbit/s of audio: about 1.97 MB a second.
seconds=$(( megabytes * 1000 / 1970 + 1 ))
$ff -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$seconds" -c:v mpeg2video -b:v 15M -minrate 15M -maxrate 15M -bufsize 1835k -bf 2 -g 15 \
    -c:a mp2 -b:a 384k -ac 2 -f vob "$work/p.vob"
$ff -i "$work/p.vob" -map 0:v -c copy -f mpeg2video "$work/v.m2v"
$ff -i "$work/p.vob" -c copy -f mpegts "$work/t.ts"
"$bin/parser_bench" --cut-pes 0xE0 "$work/p.vob" "$work/v.pes"

echo "== parse throughput (release build; 16384-byte reads, every unit taken)"
for f in v.m2v p.vob t.ts v.pes; do
  size=$(stat -c %s "$work/$f")
  printf '%-6s quarter: ' "$f"; "$bin/parser_bench" "$work/$f" $(( size / 4 ))
  printf '%-6s whole:   ' "$f"; "$bin/parser_bench" "$work/$f"
done
