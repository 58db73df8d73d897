#!/usr/bin/env bash
# Frames per second and luma PSNR at the achieved rate: kr4venc against ffmpeg's
# mpeg2video / mpeg1video with -threads 1, same clip, same group and rate.
# Usage: kr4venc_bench.sh [FRAMES]   (default 250)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4venc
frames=${1:-250}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip() {  # size name
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$1:rate=25" -frames:v "$frames" -pix_fmt yuv420p "$work/$2.y4m"
  ffmpeg -nostdin -v error -i "$work/$2.y4m" -f rawvideo "$work/$2.yuv"
}

psnr() {  # stream source size
  ffmpeg -nostdin -v error -i "$1" -vsync passthrough -f rawvideo -pix_fmt yuv420p "$work/dec.yuv" -y
  ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s "$3" -r 25 -i "$work/dec.yuv" \
         -f rawvideo -pix_fmt yuv420p -s "$3" -r 25 -i "$2" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p'
}

row() {  # label stream seconds source size
  local bytes rate fps
  bytes=$(stat -c %s "$2")
  rate=$(awk -v b="$bytes" -v f="$frames" 'BEGIN { printf "%.0f", b * 8 * 25 / f }')
  fps=$(awk -v s="$3" -v f="$frames" 'BEGIN { printf "%.0f", f / s }')
  printf '| %-34s | %6s | %9s | %6s |\n' "$1" "$fps" "$rate" "$(psnr "$2" "$4" "$5")"
}

timed() {  # seconds of one command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

clip 720x576 pal
clip 352x288 cif
echo "| encoder, $frames frames | fps | bit/s | PSNR y |"
echo "|---|---|---|---|"
for rate in 2000000 6000000 9800000; do
  s=$(timed "$tool" --mpeg 2 --n 12 --m 3 --bitrate $rate "$work/pal.y4m" "$work/k.m2v")
  row "kr4venc 720x576 MPEG-2 $rate" "$work/k.m2v" "$s" "$work/pal.yuv" 720x576
  s=$(timed ffmpeg -nostdin -v error -threads 1 -i "$work/pal.y4m" -c:v mpeg2video -threads 1 -g 12 -bf 2 \
        -b:v $rate -minrate $rate -maxrate $rate -bufsize 1835008 -y "$work/f.m2v")
  row "ffmpeg 720x576 mpeg2video $rate" "$work/f.m2v" "$s" "$work/pal.yuv" 720x576
done
s=$(timed "$tool" --mpeg 1 --form vcd --n 12 --m 3 --bitrate 1150000 "$work/cif.y4m" "$work/k.m1v")
row "kr4venc 352x288 VCD 1150000" "$work/k.m1v" "$s" "$work/cif.yuv" 352x288
s=$(timed ffmpeg -nostdin -v error -threads 1 -i "$work/cif.y4m" -c:v mpeg1video -threads 1 -g 12 -bf 2 \
      -b:v 1150000 -minrate 1150000 -maxrate 1150000 -bufsize 327680 -y "$work/f.m1v")
row "ffmpeg 352x288 mpeg1video 1150000" "$work/f.m1v" "$s" "$work/cif.yuv" 352x288
