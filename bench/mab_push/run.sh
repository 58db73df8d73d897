#!/bin/sh
# Frames per second of the engine's push path per format, plain and vector conversion
# kernels, beside ffmpeg converting the same raw pictures to yuv420p.
# Usage: bench/mab_push/run.sh [BUILD_DIR]   (default build/release)
set -e
build=${1:-build/release}
bench="$build/bin/mab_push_bench"
[ -x "$bench" ] || { echo "build mab_push_bench first: scripts/build release mab_push_bench" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KR4_LOG_DIR="$work"
for cpu in plain sse2 sse4.1; do
  echo "== kernels: $cpu"
  KR4_CPU=$cpu "$bench" --benchmark_format=console 2>/dev/null | grep PushVideo
done
echo "== ffmpeg (frames per second of -pix_fmt yuv420p from rawvideo, 250 frames)"
for size in 352x288 720x576; do
  for pix in bgr24 bgra yuyv422 uyvy422; do
    ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 250 -f rawvideo -pix_fmt $pix "$work/in.raw"
    start=$(date +%s.%N)
    ffmpeg -v error -f rawvideo -pix_fmt $pix -s $size -i "$work/in.raw" -pix_fmt yuv420p -f null -
    end=$(date +%s.%N)
    echo "$size $pix: $(echo "250 / ($end - $start)" | bc -l | cut -c1-8) fps"
  done
done
