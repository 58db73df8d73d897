#!/usr/bin/env bash
# Frames per second and luma PSNR at the achieved rate: kr4venc against ffmpeg's
# mpeg2video / mpeg1video with -threads 1, same clip, same group and rate. The rate is of
# CPU time past the start-up: a one-picture run's time is taken off each encode.
# Long camera content and per-picture ratios: kr4venc_camera.sh.
# Usage: kr4venc_bench.sh [FRAMES]   (default 250)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4venc
frames=${1:-250}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip() {  # size name
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$frames" -pix_fmt yuv420p "$work/$2.y4m"
  ffmpeg -nostdin -v error -i "$work/$2.y4m" -frames:v 1 "$work/$2_1.y4m"
  ffmpeg -nostdin -v error -i "$work/$2.y4m" -f rawvideo "$work/$2.yuv"
}

psnr() {  # stream source size
  ffmpeg -nostdin -v error -i "$1" -vsync passthrough -f rawvideo -pix_fmt yuv420p "$work/dec.yuv" -y
  ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s "$3" -r 25 -i "$work/dec.yuv" \
         -f rawvideo -pix_fmt yuv420p -s "$3" -r 25 -i "$2" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p'
}

row() {  # label stream seconds-past-start-up source size
  local bytes rate fps
  bytes=$(stat -c %s "$2")
  rate=$(awk -v b="$bytes" -v f="$frames" 'BEGIN { printf "%.0f", b * 8 * 25 / f }')
  fps=$(awk -v s="$3" -v f="$frames" 'BEGIN { printf "%.0f", (f - 1) / s }')
  printf '| %-34s | %6s | %9s | %6s |\n' "$1" "$fps" "$rate" "$(psnr "$2" "$4" "$5")"
}

cpu() {  # CPU seconds (user + system) of one command
  local TIMEFORMAT='%3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

timed() {  # CPU seconds past the start-up: the command on the clip less the command on its first picture
  local clip=$1 out=$2 whole one
  shift 2
  one=$(cpu "$@" "${clip}_1.y4m" "$out")
  whole=$(cpu "$@" "$clip.y4m" "$out")
  awk -v w="$whole" -v o="$one" 'BEGIN { printf "%.3f", w - o }'
}

# ffmpeg with its options after the input, as timed() puts input and output last.
ffmpeg_in() {
  local args=("$@") n=$#
  ffmpeg -nostdin -v error -threads 1 -i "${args[n - 2]}" "${args[@]:0:n-2}" "${args[n - 1]}"
}

clip 720x576 pal
clip 352x288 cif
echo "| encoder, $frames frames | fps | bit/s | PSNR y |"
echo "|---|---|---|---|"
for rate in 2000000 6000000 9800000; do
  s=$(timed "$work/pal" "$work/k.m2v" "$tool" --mpeg 2 --n 12 --m 3 --bitrate $rate)
  row "kr4venc 720x576 MPEG-2 $rate" "$work/k.m2v" "$s" "$work/pal.yuv" 720x576
  s=$(timed "$work/pal" "$work/f.m2v" ffmpeg_in -c:v mpeg2video -threads 1 -g 12 -bf 2 \
        -b:v $rate -minrate $rate -maxrate $rate -bufsize 1835008 -y)
  row "ffmpeg 720x576 mpeg2video $rate" "$work/f.m2v" "$s" "$work/pal.yuv" 720x576
done
s=$(timed "$work/cif" "$work/k.m1v" "$tool" --mpeg 1 --form vcd --n 12 --m 3 --bitrate 1150000)
row "kr4venc 352x288 VCD 1150000" "$work/k.m1v" "$s" "$work/cif.yuv" 352x288
s=$(timed "$work/cif" "$work/f.m1v" ffmpeg_in -c:v mpeg1video -threads 1 -g 12 -bf 2 \
      -b:v 1150000 -minrate 1150000 -maxrate 1150000 -bufsize 327680 -y)
row "ffmpeg 352x288 mpeg1video 1150000" "$work/f.m1v" "$s" "$work/cif.yuv" 352x288
