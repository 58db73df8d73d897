#!/usr/bin/env bash
# The DVD capture chain (simulated board -> MPEG-2 -> Layer II -> DVD multiplex
# -> file, kr4host running host/examples/dvd.xml) on a looped camera clip with
# the board's fast clock, beside ffmpeg -target pal-dvd on the same content,
# each on one core, three rounds taking turns. Prints CPU seconds per second of
# video (user + system, start-up included) and milliseconds per picture.
# Usage: bench/chain/real_content.sh [CORE] [SECONDS] (after scripts/build release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin="$top/build/release/bin" lib="$top/build/release/lib"
core=${1:-0} seconds=${2:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=/usr/share/doc/opencv-doc/examples/data/vtest.avi

echo "== input: a camera clip at 720x576, 25 pictures/s, and a tone with pink noise"
if [ -f "$clip" ]; then
  ffmpeg -v error -r 25 -i "$clip" -vf scale=720:576 -pix_fmt yuv420p "$work/clip.y4m"
else
  ffmpeg -v error -f lavfi -i testsrc2=s=720x576:r=25:d=32 -pix_fmt yuv420p "$work/clip.y4m"
fi
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000:duration=32 \
  -f lavfi -i anoisesrc=d=32:c=pink:r=48000:a=0.1 -filter_complex amerge=inputs=2 -ac 2 \
  -c:a pcm_s16le "$work/clip.wav"

export KR4_REGISTRY="$work/registry"
"$bin/kr4reg" "$lib/libkr4host_objects.so" "$lib/libKR4Control.so" "$lib/libCorvanet.so" >/dev/null
cp "$top/host/examples/dvd.xml" "$work/"

# CPU seconds (user + system) of a command, on the chosen core.
cpu() { /usr/bin/time -f "%U %S" -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>&1
        awk '{ print $1 + $2 }' "$work/time"; }
pictures() { ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
               -of default=nw=1:nk=1 "$1"; }
report() { awk -v who="$1" -v c="$2" -v n="$3" \
             'BEGIN { printf "%-7s %5d pictures: %.3f CPU-s per second of video, %.2f ms per picture\n",
                      who, n, c / (n / 25), 1000 * c / n }'; }

for round in 1 2 3; do
  echo "== round $round"
  used=$(cd "$work" && KR4_BOARDS="clock=fast,video=$work/clip.y4m,audio=$work/clip.wav" \
           cpu "$bin/kr4host" run dvd.xml --seconds "$seconds")
  n=$(pictures "$work/dvd.vob")
  [ "$n" -ge 1000 ] || echo "(fewer than 1000 pictures: give more seconds)"
  report ours "$used" "$n"
  used=$(cpu ffmpeg -y -stream_loop -1 -i "$work/clip.y4m" -stream_loop -1 -i "$work/clip.wav" \
           -frames:v "$n" -target pal-dvd "$work/ffmpeg.vob")
  report ffmpeg "$used" "$(pictures "$work/ffmpeg.vob")"
done
