#!/usr/bin/env bash
# kr4mab's MPEG-4 video beside `ffmpeg -threads 1 -c:v mpeg4 -b:v RATE`, and beside the same
# with kr4mab's key interval (-g 25), at equal size: mean per-picture PSNR over the Y, U and V
# samples of each decoded picture against its source (numpy, pictures paired by index), and
# processor time per picture on one core (taskset), ours and ffmpeg's taking turns, best of
# ROUNDS. ffmpeg's PSNR at our size is interpolated (in log size) between its runs at RATE
# and at 0.9 x RATE.
# Contents, made once into MPEG4_QUALITY_DIR: a camera clip looped (CAMERA_CLIP, by default
# OpenCV's vtest.avi from opencv-doc) and a slow pan over a photo (PAN_IMAGE, by default
# OpenCV's aloeL.jpg), each 1250 pictures at 25 frames/s, at 352x288 and 720x576.
# Needs ffmpeg, taskset and python3-numpy.
# Usage: mpeg4_quality_bench.sh [KBPS...]   (default 768 384; ROUNDS=3 CORE=1)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4mab
psnr_script=$(dirname "$0")/psnr.py
work=${MPEG4_QUALITY_DIR:-${TMPDIR:-/tmp}/kr4-mpeg4-quality}
rounds=${ROUNDS:-3}
core=${CORE:-1}
python=${PYTHON:-/usr/bin/python3}
frames=1250
data=/usr/share/doc/opencv-doc/examples/data
camera=${CAMERA_CLIP:-$data/vtest.avi}
photo=${PAN_IMAGE:-$data/aloeL.jpg}
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(768 384)
mkdir -p "$work"
export KR4_LOG_DIR=$work/log
# libavcodec's own lines go to the engine's debug log, which this configuration puts in a file.
printf 'log.output=%s\n' "$work/engine.log" >"$work/engine.cfg"
export MPEG4_CONFIG=$work/engine.cfg

make_inputs() {
  local big=$work/camera-720x576.y4m
  [ -f "$big" ] || ffmpeg -nostdin -v error -stream_loop -1 -i "$camera" -frames:v "$frames" \
    -vf "setpts=N/25/TB,scale=720:576:flags=bicubic,format=yuv420p" -r 25 "$big"
  big=$work/pan-720x576.y4m
  # Drawn at twice the size and scaled down, the pan moves by fractions of a pixel.
  [ -f "$big" ] || ffmpeg -nostdin -v error -loop 1 -framerate 25 -i "$photo" -frames:v "$frames" \
    -vf "format=rgb24,scale=2564:2220:flags=bicubic,crop=1440:1152:x='n*0.8':y='n*0.3':exact=1,scale=720:576:flags=bicubic,format=yuv420p" \
    "$big"
  for content in camera pan; do
    [ -f "$work/$content-352x288.y4m" ] || ffmpeg -nostdin -v error -i "$work/$content-720x576.y4m" \
      -vf scale=352:288:flags=bicubic "$work/$content-352x288.y4m"
  done
}

# Processor seconds (user + system) of one run on one core; its messages go to the file.
timed() {  # messages command...
  local messages=$1
  shift
  /usr/bin/time -f "%U %S" -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>"$messages"
  awk '{ print $1 + $2 }' "$work/time"
}

ours() {  # input kbps output
  rm -f "$work/engine.log"
  timed "$work/ours.err" "$tool" --video "$1" --vbitrate "$2" --mp4 "$3"
}

theirs() {  # input kbps output [ffmpeg options]
  local input=$1 kbps=$2 output=$3
  shift 3
  timed "$work/ffmpeg.err" ffmpeg -nostdin -v error -y -i "$input" -threads 1 -c:v mpeg4 \
    -b:v "${kbps}k" "$@" "$output"
}

video_bytes() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ s += $1 } END { print s }'
}

psnr() {  # source stream
  ffmpeg -nostdin -v error -i "$2" -f yuv4mpegpipe -pix_fmt yuv420p - |
    "$python" "$psnr_script" "$1" /dev/stdin | cut -d' ' -f1
}

# PSNR at size x from (size, PSNR) pairs a and b, linear in log size; a's own PSNR when the
# two sizes are within 1 % (ffmpeg at its lowest quantiser spends no more at the higher rate).
at_size() {  # x bytes_a psnr_a bytes_b psnr_b
  awk -v x="$1" -v a="$2" -v pa="$3" -v b="$4" -v pb="$5" \
    'BEGIN { if (a < 1.01 * b) { printf "%.2f", pa; exit }
             printf "%.2f", pb + (pa - pb) * log(x / b) / log(a / b) }'
}

best() { grep . | sort -g | head -1; }

row() {  # content size kbps
  local source=$work/$1-$2.y4m out=$work/out
  local lower=$(($3 * 9 / 10)) ours_s="" theirs_s="" keyed_s="" i
  for ((i = 0; i < rounds; ++i)); do
    ours_s+="$(ours "$source" "$3" "$out-ours.mp4")"$'\n'
    theirs_s+="$(theirs "$source" "$3" "$out-ffmpeg.mp4")"$'\n'
    keyed_s+="$(theirs "$source" "$3" "$out-ffmpeg-g25.mp4" -g 25)"$'\n'
  done
  theirs "$source" "$lower" "$out-ffmpeg-lower.mp4" >/dev/null
  theirs "$source" "$lower" "$out-ffmpeg-g25-lower.mp4" -g 25 >/dev/null
  local warnings ob op fb fp lb lp gb gp hb hp
  warnings=$(grep -c '\[mpeg4 @' "$work/engine.log" || true)
  ob=$(video_bytes "$out-ours.mp4") op=$(psnr "$source" "$out-ours.mp4")
  fb=$(video_bytes "$out-ffmpeg.mp4") fp=$(psnr "$source" "$out-ffmpeg.mp4")
  lb=$(video_bytes "$out-ffmpeg-lower.mp4") lp=$(psnr "$source" "$out-ffmpeg-lower.mp4")
  gb=$(video_bytes "$out-ffmpeg-g25.mp4") gp=$(psnr "$source" "$out-ffmpeg-g25.mp4")
  hb=$(video_bytes "$out-ffmpeg-g25-lower.mp4") hp=$(psnr "$source" "$out-ffmpeg-g25-lower.mp4")
  local at=$(at_size "$ob" "$fb" "$fp" "$lb" "$lp") gat=$(at_size "$ob" "$gb" "$gp" "$hb" "$hp")
  awk -v c="$1 $2" -v r="$3" -v ob="$ob" -v op="$op" -v fb="$fb" -v fp="$fp" -v at="$at" \
    -v gat="$gat" -v n="$frames" -v w="$warnings" \
    -v os="$(best <<<"$ours_s")" -v fs="$(best <<<"$theirs_s")" -v gs="$(best <<<"$keyed_s")" \
    'BEGIN { k = 8 * 25 / n / 1000
      printf "| %-14s | %4d | %4.0f | %6.2f | %4.0f | %6.2f | %6.2f | %+5.2f | %6.2f | %+5.2f | %5.2f | %5.2f | %5.2f | %2d |\n",
        c, r, ob * k, op, fb * k, fp, at, op - at, gat, op - gat,
        os * 1000 / n, fs * 1000 / n, gs * 1000 / n, w }'
}

make_inputs
echo "| clip           | kbps | ours kbit/s | ours dB | ffmpeg kbit/s | ffmpeg dB | ffmpeg dB at our size | ours - ffmpeg | ffmpeg -g 25 dB at our size | ours - ffmpeg -g 25 | ours ms/picture | ffmpeg ms/picture | ffmpeg -g 25 ms/picture | libavcodec lines |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for kbps in "${rates[@]}"; do
  for content in camera pan; do
    for size in 352x288 720x576; do
      row "$content" "$size" "$kbps"
    done
  done
done
