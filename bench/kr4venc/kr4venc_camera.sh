#!/usr/bin/env bash
# kr4venc against ffmpeg's mpeg2video on long camera content: 1000+ D1 pictures made once from a
# camera clip (looped, scaled to 720x576), both pinned to one core, taking turns for three rounds.
# Prints CPU time per picture (the cost of a one-picture run, the start-up, taken off each) and the
# ratio, the peak memory of each on one picture and on the whole input, then the PSNR of every
# plane of each decoded stream against the source at near equal size (our rate set so that our
# stream is as large as ffmpeg's, which on easy content stops short of its rate at its lowest
# quantiser), frames paired by index.
# Usage: kr4venc_camera.sh [CLIP [PICTURES [CORE]]]
#   CLIP defaults to OpenCV's vtest.avi; the input is kept in ${KR4_BENCH_CACHE:-/tmp/kr4_bench}.
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4venc
clip=${1:-/usr/share/doc/opencv-doc/examples/data/vtest.avi}
pictures=${2:-1000}
core=${3:-$(( $(nproc) - 1 ))}
rate=6000000
cache=${KR4_BENCH_CACHE:-/tmp/kr4_bench}
input=$cache/camera_${pictures}.y4m
first=$cache/camera_1.y4m
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import numpy' 2>/dev/null; then py=$candidate; break; fi
done
[ -n "$py" ] || { echo "kr4venc_camera.sh: needs python3 with numpy" >&2; exit 2; }
[ -f "$clip" ] || { echo "kr4venc_camera.sh: no clip '$clip' (give a camera clip)" >&2; exit 2; }

if [ ! -f "$input" ]; then
  mkdir -p "$cache"
  # Each source picture once, at 25 pictures a second, the clip looped as often as needed.
  ffmpeg -nostdin -v error -stream_loop -1 -r 25 -i "$clip" -vf scale=720:576 -frames:v "$pictures" \
         -pix_fmt yuv420p -f yuv4mpegpipe -y "$input.part"
  mv "$input.part" "$input"
fi
[ -f "$first" ] || ffmpeg -nostdin -v error -i "$input" -frames:v 1 -y "$first"

encode() {  # ours|theirs INPUT OUTPUT [RATE]
  if [ "$1" = ours ]; then
    taskset -c "$core" "$tool" --bitrate "${4:-$rate}" "$2" "$3"
  else
    taskset -c "$core" ffmpeg -nostdin -v error -threads 1 -i "$2" -threads 1 -c:v mpeg2video -b:v "${4:-$rate}" -y "$3"
  fi
}

cpu() {  # CPU seconds (user + system) of one encode on the pinned core
  local TIMEFORMAT='%3U %3S' t
  t=$( { time encode "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

per_picture() {  # ours|theirs: ms per picture past the start-up
  local whole one
  whole=$(cpu "$1" "$input" "$work/$1.m2v")
  one=$(cpu "$1" "$first" "$work/$1_1.m2v")
  awk -v w="$whole" -v o="$one" -v n="$pictures" 'BEGIN { printf "%.3f", (w - o) * 1000 / (n - 1) }'
}

echo "$pictures pictures of $(basename "$clip"), 720x576, $rate bit/s, core $core"
echo "| round | kr4venc ms/picture | ffmpeg ms/picture | ffmpeg / kr4venc |"
echo "|---|---|---|---|"
ratios=()
for round in 1 2 3; do
  k=$(per_picture ours)
  f=$(per_picture theirs)
  r=$(awk -v k="$k" -v f="$f" 'BEGIN { printf "%.2f", f / k }')
  ratios+=("$r")
  echo "| $round | $k | $f | $r |"
done
echo "median ratio: $(printf '%s\n' "${ratios[@]}" | sort -n | sed -n 2p)"

# Peak memory of one picture and of the whole input: flat as the input grows.
peak() { /usr/bin/time -f %M bash -c 'encode "$@" >/dev/null 2>&1' peak "$@" 2>&1 | tail -1; }
export -f encode
export core tool rate
echo "| encoder | peak KB, 1 picture | peak KB, $pictures pictures |"
echo "|---|---|---|"
echo "| kr4venc | $(peak ours "$first" "$work/m.m2v") | $(peak ours "$input" "$work/m.m2v") |"
echo "| ffmpeg | $(peak theirs "$first" "$work/m.m2v") | $(peak theirs "$input" "$work/m.m2v") |"

# Equal size: our rate scaled by how far ffmpeg's stream fell short of ours.
encode ours "$input" "$work/k0.m2v" 2>/dev/null
encode theirs "$input" "$work/f.m2v"
scaled=$(awk -v k="$(stat -c %s "$work/k0.m2v")" -v f="$(stat -c %s "$work/f.m2v")" -v r=$rate \
         'BEGIN { printf "%.0f", r * f / k }')
encode ours "$input" "$work/k.m2v" "$scaled" 2>/dev/null
for name in k f; do
  ffmpeg -nostdin -v error -i "$work/$name.m2v" -f rawvideo -pix_fmt yuv420p -y "$work/$name.yuv"
done
ffmpeg -nostdin -v error -i "$input" -f rawvideo -pix_fmt yuv420p -y "$work/source.yuv"
"$py" - "$work" "$pictures" "$(stat -c %s "$work/k.m2v")" "$(stat -c %s "$work/f.m2v")" "$scaled" "$rate" <<'PY'
import sys
import numpy as np

work, pictures, ours_bytes, theirs_bytes, ours_rate, theirs_rate = sys.argv[1], int(sys.argv[2]), *map(int, sys.argv[3:])
width, height = 720, 576
planes = [("Y", width * height), ("Cb", width * height // 4), ("Cr", width * height // 4)]
frame = sum(size for _, size in planes)
source = np.memmap(f"{work}/source.yuv", dtype=np.uint8, mode="r")

def psnr(name):
    decoded = np.memmap(f"{work}/{name}.yuv", dtype=np.uint8, mode="r")
    frames = decoded.size // frame
    if frames != pictures or source.size // frame != pictures:
        sys.exit(f"{name}: {frames} decoded pictures, {source.size // frame} source pictures")
    squared = np.zeros(len(planes))
    for i in range(frames):
        at = i * frame
        for p, (_, size) in enumerate(planes):
            d = decoded[at:at + size].astype(np.int32) - source[at:at + size].astype(np.int32)
            squared[p] += float(np.dot(d, d))
            at += size
    counts = np.array([size for _, size in planes], dtype=np.float64) * frames
    values = [10 * np.log10(255.0 ** 2 * c / s) if s else 99.0 for c, s in zip(counts, squared)]
    overall = 10 * np.log10(255.0 ** 2 * counts.sum() / squared.sum())
    return values, overall

print("| encoder | bytes | PSNR Y | PSNR Cb | PSNR Cr | PSNR all planes |")
print("|---|---|---|---|---|---|")
for label, name, size in ((f"kr4venc --bitrate {ours_rate}", "k", ours_bytes),
                          (f"ffmpeg mpeg2video -b:v {theirs_rate}", "f", theirs_bytes)):
    values, overall = psnr(name)
    print(f"| {label} | {size} | " + " | ".join(f"{v:.2f}" for v in values) + f" | {overall:.2f} |")
PY
