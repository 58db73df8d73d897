#!/usr/bin/env bash
# kdec beside libmpeg2 (mpeg2dec, with its SIMD) and ffmpeg, one thread each, pinned to one
# core: processor time per picture of camera-like streams (a moving test picture under
# sensor-like noise that changes every picture), decoded to planes and to RGB32: a 1080
# interlaced broadcast stream at 18 Mbit/s, a D1 camera stream at 7 Mbit/s, and D1 streams
# interlaced at 8 Mbit/s and progressive at 6-9 Mbit/s; and a still scene as a fixed camera
# sees it (surveillance, lectures): a still textured picture where three small figures walk,
# interlaced D1 at a 7 Mbit/s target it fills to about 4.3, GOP 15, where most macroblocks
# are skipped or carry few coefficients. Each tool runs over a long stream and
# over its first pictures encoded alike; the difference of the two over the difference of
# their pictures is the figure, so no tool's start-up counts. Rounds alternate the tools; the
# median of the rounds is shown.
# Usage: [KDEC=path] [KDEC_BENCH_STREAMS="hd1080 ..."] kdec_bench.sh [PICTURES] [ROUNDS] [CORE]
#   (defaults: every stream, 1000, 3, 1)
#   PICTURES counts D1 pictures; the 1080 stream has a fifth as many (as many samples).
# The streams are made once into $KDEC_BENCH_DIR (default: bench_streams beside this script).
set -euo pipefail
tool=${KDEC:-@KR4_BIN_DIR@/kdec}  # KDEC: another build to compare
pictures=${1:-1000}
rounds=${2:-3}
core=${3:-1}
streams=${KDEC_BENCH_DIR:-$(dirname "$0")/bench_streams}
mkdir -p "$streams"
clip=/usr/share/doc/opencv-doc/examples/data/vtest.avi

# name, size, long and short picture counts, encoder options; 25 pictures a second, two B
# pictures.
names=(hd1080 camera interlaced progressive still)
[ -n "${KDEC_BENCH_STREAMS:-}" ] && read -ra names <<<"$KDEC_BENCH_STREAMS"
declare -A size=([hd1080]=1920x1080 [camera]=720x576 [interlaced]=720x576 [progressive]=720x576
                 [still]=720x576)
declare -A options=(
  [hd1080]="-b:v 18M -minrate 18M -maxrate 18M -bufsize 9781248 -g 12 -flags +ilme+ildct -top 1"
  [camera]="-b:v 7M -maxrate 9M -bufsize 1835008 -g 12 -flags +ilme+ildct -top 1"
  [interlaced]="-b:v 8M -minrate 8M -maxrate 8M -bufsize 1835008 -g 12 -flags +ilme+ildct -top 1"
  [progressive]="-b:v 6M -maxrate 9M -bufsize 1835008 -g 15"
  [still]="-b:v 7M -maxrate 9M -bufsize 1835008 -g 15 -flags +ilme+ildct -top 1")
declare -A long=([hd1080]=$((pictures / 5)) [camera]=$pictures [interlaced]=$pictures
                 [progressive]=$pictures [still]=$pictures)
declare -A short=([hd1080]=25 [camera]=100 [interlaced]=100 [progressive]=100 [still]=100)
declare -A title=([hd1080]="1080i 18 Mbit/s" [camera]="D1 camera 7 Mbit/s"
                  [interlaced]="D1 interlaced 8 Mbit/s" [progressive]="D1 progressive 6-9 Mbit/s"
                  [still]="D1 still scene 7 Mbit/s")

# The still scene: the first noisy test picture held, three small test pictures walking
# across it at a few samples a picture.
still_scene="testsrc2=size=720x576:rate=25,noise=alls=12,trim=end_frame=1,loop=loop=-1:size=1[hall];
testsrc=size=32x64:rate=25,split=3[a][b][c];
[hall][a]overlay=x='mod(t*30,720)':y=300[one];
[one][b]overlay=x='700-mod(t*20,700)':y=200[two];
[two][c]overlay=x=400:y='mod(t*15,500)'"

# The camera clip looped where it is installed, else the noisy test picture.
stream() {  # name pictures: the stream's path, made if missing
  local name=$1 count=$2
  local out="$streams/$name-$count.m2v"
  if [ ! -s "$out" ]; then
    local input=(-f lavfi -i "testsrc2=size=${size[$name]}:rate=25,noise=alls=12:allf=t")
    [ -r "$clip" ] && input=(-stream_loop -1 -i "$clip")
    [ "$name" = still ] && input=(-f lavfi -i "$still_scene")
    # shellcheck disable=SC2086  # the options are words
    ffmpeg -nostdin -v error -y "${input[@]}" \
      -vf "setpts=N/25/TB,scale=${size[$name]/x/:},format=yuv420p" -r 25 -frames:v "$count" \
      -c:v mpeg2video -bf 2 ${options[$name]} -f mpeg2video "$out"
  fi
  echo "$out"
}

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
for s in "${names[@]}"; do
  whole=$(stream "$s" "${long[$s]}")
  first=$(stream "$s" "${short[$s]}")
  declare -A samples=()
  for _ in $(seq "$rounds"); do
    for r in "${rows[@]}"; do
      a=$(run_row "$r" "$whole")
      b=$(run_row "$r" "$first")
      samples[$r]+="$(awk -v a="$a" -v b="$b" -v n=$((long[$s] - short[$s])) \
                      'BEGIN { print (a - b) / n * 1e6 }') "
    done
  done
  for r in "${rows[@]}"; do
    micro[$s,$r]=$(tr ' ' '\n' <<<"${samples[$r]}" | grep . | median)
  done
  unset samples
done

row() {  # cells...
  printf '| %-64s |' "$1"
  shift
  printf ' %7s |' "$@"
  echo
}
echo "Processor time per picture (us), core $core, median of $rounds rounds;" \
  "${long[hd1080]} 1080 and $pictures D1 pictures"
heads=()
for s in "${names[@]}"; do heads+=("${title[$s]}"); done
row tool "${heads[@]}"
echo "|---|$(printf -- '---|%.0s' "${names[@]}")"
for r in "${rows[@]}"; do
  cells=()
  for s in "${names[@]}"; do cells+=("$(printf '%.0f' "${micro[$s,$r]}")"); done
  row "${labels[$r]}" "${cells[@]}"
done
echo
echo "kdec's speed against each peer (their time / ours; above 1: kdec is faster)"
for pair in "1 0" "2 0" "4 3" "5 3"; do
  read -r peer ours <<<"$pair"
  [[ " ${rows[*]} " == *" $peer "* ]] || continue
  cells=()
  for s in "${names[@]}"; do
    cells+=("$(awk -v a="${micro[$s,$peer]}" -v b="${micro[$s,$ours]}" 'BEGIN { printf "%.2f", a / b }')")
  done
  row "${labels[$ours]} against ${labels[$peer]}" "${cells[@]}"
done
