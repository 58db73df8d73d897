#!/usr/bin/env bash
# judge_file (the doc test's verdict on a file a block says it writes), one case a line: a file
# made whole by ffmpeg, then damaged in a way a short write leaves, and what the verdict says.
set -euo pipefail
export LC_ALL=C
source "$(dirname "$0")/judge_file.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make="ffmpeg -nostdin -v error -y -f lavfi -i"
$make testsrc=size=64x48:rate=25 -t 0.4 -pix_fmt yuv420p "$dir/whole.y4m"
$make sine=frequency=440:sample_rate=48000 -ac 2 -t 0.4 "$dir/whole.wav"
$make testsrc=size=64x48:rate=25 -t 0.4 -c:v mpeg4 "$dir/whole.mp4"
printf 'v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n' >"$dir/whole.sdp"
failures=0
# name | file made from | damage (a command on $f) | what the verdict holds (empty: none)
while IFS='|' read -r name from damage verdict; do
  f=$dir/$name
  cp "$dir/$from" "$f"
  eval "$damage"
  said=$(judge_file "$f" "$name")
  if { [ -z "$verdict" ] && [ -n "$said" ]; } || [[ $said != *"$verdict"* ]]; then
    echo "FAIL $name: said '$said', expected '${verdict:-nothing}'"
    failures=$((failures + 1))
  fi
done <<'EOF'
a.y4m|whole.y4m|:|
b.y4m|whole.y4m|truncate -s -1000 "$f"|b.y4m does not decode to its end: its last whole picture ends at byte
c.y4m|whole.y4m|: >"$f"|c.y4m was not written
d.y4m|whole.y4m|rm "$f"|d.y4m was not written
a.wav|whole.wav|:|
b.wav|whole.wav|truncate -s -4000 "$f"|b.wav does not decode to its end: its RIFF header says
a.mp4|whole.mp4|:|
b.mp4|whole.mp4|truncate -s -1000 "$f"|b.mp4 does not decode to its end
a.sdp|whole.sdp|:|
b.sdp|whole.wav|:|b.sdp is not an SDP file
EOF
echo "$failures failed"
[ "$failures" -eq 0 ]
