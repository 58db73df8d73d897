#!/usr/bin/env bash
# The doc test's verdicts, one case a line: on a file a block says it writes (judge_file: made
# whole by ffmpeg, then damaged as a short write leaves it, or held to claims it does not meet)
# and on the fences of a document's blocks (split_blocks).
set -euo pipefail
export LC_ALL=C
source "$(dirname "$0")/judge_file.sh"
source "$(dirname "$0")/doc_blocks.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
make="ffmpeg -nostdin -v error -y -f lavfi -i"
pattern=testsrc=size=64x48:rate=25 tone=sine=frequency=440:sample_rate=48000
$make $pattern -t 0.4 -pix_fmt yuv420p "$dir/whole.y4m"
$make $tone -ac 2 -t 0.4 "$dir/whole.wav"
$make $pattern -t 0.4 -c:v mpeg4 "$dir/whole.mp4"
$make $tone -t 0.4 -c:a aac "$dir/sound.mp4"
$make $pattern -f lavfi -i $tone -t 0.4 -c:v mpeg2video -c:a mp2 -f vob "$dir/whole.vob"
$make $pattern -f lavfi -i $tone -t 0.4 -frames:v 1 -c:v mpeg2video -c:a mp2 -f vob "$dir/one.vob"
$make $tone -t 0.4 -c:a mp2 -f vob "$dir/sound.vob"
$make $pattern -frames:v 1 "$dir/whole.png"
$make color=black:size=64x48 -frames:v 1 "$dir/black.png"
# A picture of the pattern, then black.
$make $pattern -f lavfi -i color=black:size=64x48:rate=25 -filter_complex \
  "[0:v]trim=end_frame=1[a];[1:v]trim=end_frame=9[b];[a][b]concat" -c:v mpeg4 "$dir/dark.mp4"
sdp() {  # sdp SESSION-ADDRESS VIDEO-LINES AUDIO-LINES: an SDP file of two media
  printf 'v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\n%bm=video 5004 RTP/AVP 96\r\n%bm=audio 5006 RTP/AVP 97\r\n%b' \
    "$@"
}
sdp 'c=IN IP4 127.0.0.1\r\n' 'a=rtpmap:96 MP4V-ES/90000\r\n' 'a=rtpmap:97 mpeg4-generic/48000/2\r\n' \
  >"$dir/whole.sdp"
sdp '' 'c=IN IP4 127.0.0.1\r\na=rtpmap:96 MP4V-ES/90000\r\n' 'a=rtpmap:97 mpeg4-generic/48000/2\r\n' \
  >"$dir/video-address.sdp"
sdp '' '' '' >"$dir/bare-media.sdp"
printf 'v=0\r\n' >"$dir/bare.sdp"
failures=0
# name | file made from | damage (a command on $f) | claims | what the verdict holds (empty: none)
while IFS='|' read -r name from damage claims verdict; do
  f=$dir/$name
  cp "$dir/$from" "$f"
  eval "$damage"
  said=$(judge_file "$f" "$name" "$claims")
  if { [ -z "$verdict" ] && [ -n "$said" ]; } || [[ $said != *"$verdict"* ]]; then
    echo "FAIL $name: said '$said', expected '${verdict:-nothing}'"
    failures=$((failures + 1))
  fi
done <<'EOF_CASES'
a.y4m|whole.y4m|:|video rawvideo, 0.4 s|
b.y4m|whole.y4m|truncate -s -1000 "$f"||b.y4m does not decode to its end: its last whole picture ends at byte
c.y4m|whole.y4m|: >"$f"||c.y4m was not written
d.y4m|whole.y4m|rm "$f"||d.y4m was not written
e.y4m|whole.y4m|:|1 s|e.y4m lasts 0.400 s, not 1 s
a.wav|whole.wav|:|audio, 0.4 s|
b.wav|whole.wav|truncate -s -4000 "$f"||b.wav does not decode to its end: its RIFF header says
a.mp4|whole.mp4|:|video mpeg4|
c.mp4|whole.mp4|truncate -s -1000 "$f"||c.mp4 does not decode to its end
d.mp4|sound.mp4|:|video, audio aac|d.mp4 has no video stream: audio aac
a.vob|whole.vob|:|video mpeg2video, audio mp2, 0.4 s, at least 0.3 s, not blank|
b.vob|sound.vob|:|video mpeg2video, audio mp2|b.vob has no video mpeg2video stream: audio mp2
c.vob|one.vob|:|video, 0.4 s|c.vob lasts 0.040 s, not 0.4 s
d.vob|one.vob|:|at least 0.3 s|d.vob lasts 0.040 s, not at least 0.3 s
e.vob|whole.vob|:|audio ac3|e.vob has no audio ac3 stream
a.png|whole.png|:|not blank|
b.png|black.png|:|not blank|b.png is blank: its picture 1 spans 0 luma steps (of 1)
b.mp4|dark.mp4|:|video mpeg4, not blank|b.mp4 is blank: its picture 2 spans 0 luma steps (of 10)
a.sdp|whole.sdp|:|video, audio|
b.sdp|whole.wav|:|video|b.sdp is not an SDP file
c.sdp|bare.sdp|:|video, audio|c.sdp has no video stream
d.sdp|video-address.sdp|:|video|
e.sdp|video-address.sdp|:|audio|e.sdp gives no address (c=) for its audio media
f.sdp|bare-media.sdp|:|video|f.sdp's video media names payload type 96, which no rtpmap describes
EOF_CASES
# A block a reader would take for a command but the test would not run is refused.
printf '# T\n```sh\ntrue\n```\n```text\nusage\n```\n```console\n$ ls\n```\n```\nfigure\n```\n%s' \
  '~~~sh
false
```
~~~
   ```sh
   false
   ```
' >"$dir/doc.md"
mkdir "$dir/blocks"
said=$(split_blocks "$dir/doc.md" "$dir/blocks") && status=0 || status=$?
expected='doc.md line 8: a block fenced "```console" is neither run (sh) nor shown (text, xml)
doc.md line 11: a block fenced "```" is neither run (sh) nor shown (text, xml)
doc.md line 14: a block fenced "~~~sh" is neither run nor shown: fence it with ``` at the start of the line
doc.md line 18: a block fenced "   ```sh" is neither run nor shown: fence it with ``` at the start of the line'
if [ "$status" != 1 ] || [ "$said" != "$expected" ] || [ "$(cat "$dir/blocks/doc.0003.sh")" != true ] ||
   [ "$(ls "$dir/blocks")" != doc.0003.sh ]; then
  echo "FAIL fences: status $status, said '$said', blocks $(ls "$dir/blocks" | tr '\n' ' ')"
  failures=$((failures + 1))
fi
echo "$failures failed"
[ "$failures" -eq 0 ]
