#!/usr/bin/env bash
# Whether a kdec build writes exactly the pictures another one does: for speed work, where
# every change must leave the output bit for bit as it was. Both builds decode the same
# streams (1080 interlaced, D1 camera and progressive, field pictures, interlaced heights
# not a multiple of 32, 4:2:2, MPEG-1 at an odd size, a still scene that cuts to another,
# film with pulldown) at every processor
# level and through Y4M and RGB32; any file that differs is named.
# Usage: kdec_same.sh REFERENCE_KDEC [KDEC]   (KDEC defaults to this build's)
# The streams are made once into $KDEC_SAME_DIR (default: same_streams beside this script).
set -euo pipefail
reference=${1:?usage: kdec_same.sh REFERENCE_KDEC [KDEC]}
tool=${2:-@KR4_BIN_DIR@/kdec}
streams=${KDEC_SAME_DIR:-$(dirname "$0")/same_streams}
mkdir -p "$streams"

noisy() { echo "testsrc2=size=$1:rate=25,noise=alls=12:allf=t"; }
# name, source, pictures, encoder options
cases=(
  "hd1080i|$(noisy 1920x1080)|20|-c:v mpeg2video -b:v 18M -g 12 -bf 2 -flags +ilme+ildct -top 1"
  "d1camera|$(noisy 720x576)|50|-c:v mpeg2video -b:v 7M -g 12 -bf 2 -flags +ilme+ildct -top 1"
  "d1progressive|$(noisy 720x576)|50|-c:v mpeg2video -b:v 6M -g 15 -bf 2"
  "d1fields|$(noisy 720x576)|40|-c:v mpeg2video -b:v 8M -g 12 -bf 2 -flags +ilme+ildct -top 1 -alternate_scan 1 -intra_vlc 1"
  "ntsc486|$(noisy 720x486)|30|-c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ilme+ildct"
  "sif240|testsrc=size=352x240:rate=30000/1001|40|-c:v mpeg2video -b:v 2M -g 12 -bf 2 -flags +ilme+ildct"
  "hd720|$(noisy 1280x720)|20|-c:v mpeg2video -b:v 10M -g 12 -bf 2 -flags +ilme+ildct"
  "d1422|$(noisy 720x576)|30|-c:v mpeg2video -pix_fmt yuv422p -b:v 12M -g 12 -bf 2 -flags +ilme+ildct"
  "mpeg1odd|testsrc2=size=338x202:rate=25|40|-c:v mpeg1video -b:v 1500k -g 12 -bf 2"
  "lowrate|$(noisy 720x576)|40|-c:v mpeg2video -b:v 1M -g 12 -bf 2 -qmax 31"
  "highq|$(noisy 720x576)|20|-c:v mpeg2video -q:v 1 -qmin 1 -qmax 28 -g 6 -bf 1 -non_linear_quant 1"
  "stillcut|$(noisy 720x576),trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB,negate=enable='gte(n,20)'|40|-c:v mpeg2video -b:v 7M -g 15 -bf 2 -flags +ilme+ildct -top 1"
)

stream() {  # name source pictures options: the stream's path, made if missing
  local out="$streams/$1.m2v"
  if [ ! -s "$out" ]; then
    # shellcheck disable=SC2086  # the options are words
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -frames:v "$3" $4 -f mpeg2video "$out" ||
      rm -f "$out"
  fi
  [ -s "$out" ] || { echo "kdec_same.sh: could not make $out" >&2; return 1; }
  echo "$out"
}

pulldown() {  # film with 3:2 pulldown, when mpeg2enc is there
  local out="$streams/film.m2v"
  command -v mpeg2enc >/dev/null || return 0
  if [ ! -s "$out" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x480:rate=24000/1001" -frames:v 48 \
      -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -n n -F 1 -p -o "$out" 2>/dev/null
  fi
  [ -s "$out" ] && echo "$out"
}

digest() {  # kdec level format stream
  local file="$streams/out"
  rm -f "$file"
  "$1" --level "$2" --format "$3" "$4" "$file" >/dev/null 2>&1 || true
  if [ -f "$file" ]; then sha256sum <"$file" | cut -d' ' -f1; else echo none; fi
}

paths=()
for c in "${cases[@]}"; do
  IFS='|' read -r name source count options <<<"$c"
  paths+=("$(stream "$name" "$source" "$count" "$options")")
done
film=$(pulldown) && [ -n "$film" ] && paths+=("$film")

checked=0 differ=0
for path in "${paths[@]}"; do
  for level in 0 1 2; do
    for format in y4m rgb32; do
      checked=$((checked + 1))
      if [ "$(digest "$reference" $level $format "$path")" != \
           "$(digest "$tool" $level $format "$path")" ]; then
        differ=$((differ + 1))
        echo "differs: $(basename "$path") level $level $format"
      fi
    done
  done
done
rm -f "$streams/out"
echo "$checked outputs compared, $differ differ"
[ "$differ" -eq 0 ]
