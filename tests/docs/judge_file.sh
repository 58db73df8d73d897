# shellcheck shell=bash
# judge_file FILE [NAME]: prints what is wrong with a file a doc block says it writes (NAME, the
# path the doc gives, in the message; FILE by default), nothing when it is whole. It must be
# there and not empty; an .sdp file starts as SDP does; any other file ffmpeg decodes to its end
# without an error. Y4M and WAV are read as far as they go without one: a Y4M file ends where its
# last whole picture does, and a WAV file where its RIFF header says.
judge_file() {
  local file=$1 name=${2:-$1} errors end what size
  if [ ! -s "$file" ]; then
    echo "$name was not written"
    return
  fi
  case $file in
    *.sdp)
      [ "$(head -n1 "$file" | tr -d "\r\0")" = "v=0" ] || echo "$name is not an SDP file"
      return ;;
    *.y4m) what="its last whole picture ends at byte"
           end=$(ffprobe -v error -select_streams 0 -show_entries packet=pos,size -of csv=p=0 \
                   "$file" | awk -F, 'END { print $1 + $2 }') ;;
    *.wav) what="its RIFF header says" end=$(($(od -An -tu4 -j4 -N4 "$file") + 8)) ;;
  esac
  if ! errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1) || [ -n "$errors" ]; then
    echo "$name does not decode to its end: $(head -n3 <<<"$errors")"
  elif size=$(stat -c %s "$file") && [ -n "${end:-}" ] && [ "$end" != "$size" ]; then
    echo "$name does not decode to its end: $what $end, the file has $size bytes"
  fi
}
