#!/usr/bin/env bash
# kdec beside libmpeg2 (mpeg2dec, with its SIMD) and ffmpeg, one thread each, pinned to one
# core: processor time per picture of 720x576 streams of camera-like content, decoded to
# planes and to RGB32. Each tool runs over a long stream and over its first pictures
# encoded alike; the difference of the two over the difference of their pictures is the
# figure, so no tool's start-up counts. Rounds alternate the tools; the median of the rounds
# is shown.
# Usage: [KDEC=path] kdec_bench.sh [PICTURES] [ROUNDS] [CORE]   (defaults 1000, 3, 1)
# The streams are made once into $KDEC_BENCH_DIR (default: bench_streams beside this script).
set -euo pipefail
tool=${KDEC:-@KR4_BIN_DIR@/kdec}  # KDEC: another build to compare
pictures=${1:-1000}
rounds=${2:-3}
core=${3:-1}
short=100
streams=${KDEC_BENCH_DIR:-$(dirname "$0")/bench_streams}
mkdir -p "$streams"
clip=/usr/share/doc/opencv-doc/examples/data/vtest.avi

# A camera clip looped (a moving-noise test picture where the clip is missing), 25 pictures a
# second, two B pictures.
stream() {  # name pictures encoder-options...
  local name=$1 count=$2; shift 2
  local out="$streams/$name-$count.m2v"
  [ -s "$out" ] && return
  local input=(-f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t")
  [ -r "$clip" ] && input=(-stream_loop -1 -i "$clip")
  ffmpeg -nostdin -v error -y "${input[@]}" -vf setpts=N/25/TB,scale=720:576,format=yuv420p -r 25 \
    -frames:v "$count" -c:v mpeg2video -bf 2 -bufsize 1835008 "$@" -f mpeg2video "$out"
}
make_streams() {  # pictures
  stream interlaced "$1" -b:v 8M -minrate 8M -maxrate 8M -g 12 -flags +ilme+ildct -top 1
  stream progressive "$1" -b:v 6M -maxrate 9M -g 15
}
make_streams "$pictures"
make_streams "$short"

# Seconds of processor time of one run: perf's task clock where it counts, else the
# user and system time of the child.
seconds() {
  local ms
  if ms=$(perf stat -x, -e task-clock taskset -c "$core" "$@" 2>&1 >/dev/null |
          awk -F, '/task-clock/ { print $1 }') && [ -n "$ms" ]; then
    awk -v m="$ms" 'BEGIN { print m / 1000 }'
    return
  fi
  /usr/bin/time -f "%U %S" -o "$streams/time" taskset -c "$core" "$@" >/dev/null 2>&1 || true
  awk '{ print $1 + $2 }' "$streams/time"
}

labels=("kdec --format null" "mpeg2dec -o null" "ffmpeg -threads 1 -f null"
        "kdec --format rgb32" "mpeg2dec -o nullrgb32" "ffmpeg -threads 1 -pix_fmt bgra -f null")
run_row() {  # row stream
  case $1 in
    0) seconds "$tool" --format null "$2" /dev/null ;;
    1) seconds mpeg2dec -o null "$2" ;;
    2) seconds ffmpeg -nostdin -v error -threads 1 -i "$2" -f null - ;;
    3) seconds "$tool" --format rgb32 "$2" /dev/null ;;
    4) seconds mpeg2dec -o nullrgb32 "$2" ;;
    5) seconds ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -i "$2" -pix_fmt bgra \
         -f null - ;;
  esac
}
rows=(0 3 2 5)
command -v mpeg2dec >/dev/null && rows=(0 1 2 3 4 5)

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A micro  # stream,row: microseconds per picture, median of the rounds
for s in interlaced progressive; do
  declare -A samples=()
  for _ in $(seq "$rounds"); do
    for r in "${rows[@]}"; do
      long=$(run_row "$r" "$streams/$s-$pictures.m2v")
      first=$(run_row "$r" "$streams/$s-$short.m2v")
      samples[$r]+="$(awk -v a="$long" -v b="$first" -v n=$((pictures - short)) \
                      'BEGIN { print (a - b) / n * 1e6 }') "
    done
  done
  for r in "${rows[@]}"; do
    micro[$s,$r]=$(tr ' ' '\n' <<<"${samples[$r]}" | grep . | median)
  done
  unset samples
done

echo "Processor time per picture (us), $pictures 720x576 pictures, core $core, median of $rounds rounds"
echo "| tool | interlaced 8 Mbit/s GOP 12 | progressive 6-9 Mbit/s GOP 15 |"
echo "|---|---|---|"
for r in "${rows[@]}"; do
  printf '| %-42s | %7.0f | %7.0f |\n' "${labels[$r]}" "${micro[interlaced,$r]}" \
    "${micro[progressive,$r]}"
done
echo
echo "kdec's speed against each peer (their time / ours; above 1: kdec is faster)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for pair in "1 0" "2 0" "4 3" "5 3"; do
  read -r peer ours <<<"$pair"
  [[ " ${rows[*]} " == *" $peer "* ]] || continue
  printf '| %-42s | %5s | %5s |\n' "${labels[$ours]} against ${labels[$peer]}" \
    "$(ratio "${micro[interlaced,$peer]}" "${micro[interlaced,$ours]}")" \
    "$(ratio "${micro[progressive,$peer]}" "${micro[progressive,$ours]}")"
done
