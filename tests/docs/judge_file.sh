# shellcheck shell=bash
# judge_file FILE [NAME [CLAIMS]]: prints what is wrong with a file a doc block says it writes
# (NAME, the path the doc gives, in the message; FILE by default), nothing when it is whole and
# holds what the doc claims. It must be there and not empty; an .sdp file starts as SDP does; any
# other file ffmpeg decodes to its end without an error. Y4M and WAV are read as far as they go
# without one: a Y4M file ends where its last whole picture does, and a WAV file where its RIFF
# header says. CLAIMS, comma-separated:
#   video [CODEC], audio [CODEC]  a stream of that kind (and ffprobe's codec name); in an SDP
#                                 file, a media line of that kind with an address (c=) and an
#                                 rtpmap for each dynamic payload type it names
#   N s                           lasts N seconds, within one picture (1/25 s without pictures)
#   at least N s                  lasts N seconds or more
#   not blank                     no picture of it is one flat colour
judge_file() {
  local file=$1 name=${2:-$1} claims=${3:-} errors end what size claim
  if [ ! -s "$file" ]; then
    echo "$name was not written"
    return
  fi
  case $file in
    *.sdp)
      if [ "$(head -n1 "$file" | tr -d "\r\0")" != "v=0" ]; then
        echo "$name is not an SDP file"
        return
      fi ;;
    *.y4m) what="its last whole picture ends at byte"
           end=$(ffprobe -v error -select_streams 0 -show_entries packet=pos,size -of csv=p=0 \
                   "$file" | awk -F, 'END { print $1 + $2 }') ;;
    *.wav) what="its RIFF header says" end=$(($(od -An -tu4 -j4 -N4 "$file") + 8)) ;;
  esac
  if [[ $file == *.sdp ]]; then
    :
  elif ! errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1) || [ -n "$errors" ]; then
    echo "$name does not decode to its end: $(head -n3 <<<"$errors")"
    return
  elif size=$(stat -c %s "$file") && [ -n "${end:-}" ] && [ "$end" != "$size" ]; then
    echo "$name does not decode to its end: $what $end, the file has $size bytes"
    return
  fi
  IFS=, read -ra claims <<<"$claims"
  for claim in "${claims[@]}"; do
    claim=$(xargs <<<"$claim")
    [ -z "$claim" ] || judge_claim "$file" "$name" "$claim"
  done
}

# judge_claim FILE NAME CLAIM: one claim of judge_file's, held to the file.
judge_claim() {
  local file=$1 name=$2 claim=$3 found seconds picture range
  case $claim in
    video* | audio*)
      read -r kind codec <<<"$claim"
      if [[ $file == *.sdp ]]; then
        found=$(grep -o "^m=$kind " "$file" | head -n1)
        if [ -n "$found" ]; then
          sdp_media_faults "$file" "$name" "$kind"
          return
        fi
      else
        found=$(ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 "$file" |
                  awk -F, -v kind="$kind" -v codec="${codec:-}" \
                    '$2 == kind && (codec == "" || $1 == codec) { print; exit }')
      fi
      [ -n "$found" ] || echo "$name has no $claim stream: $(streams_of "$file")" ;;
    "at least "*" s")
      read -r seconds picture <<<"$(duration_of "$file")"
      read -r _ _ want _ <<<"$claim"
      awk -v s="$seconds" -v w="$want" 'BEGIN { exit !(s >= w) }' ||
        echo "$name lasts $seconds s, not $claim" ;;
    *" s")
      read -r seconds picture <<<"$(duration_of "$file")"
      awk -v s="$seconds" -v w="${claim% s}" -v p="$picture" 'BEGIN { d = s - w; exit !(d * d <= p * p + 1e-9) }' ||
        echo "$name lasts $seconds s, not ${claim} (within a picture, $picture s)" ;;
    "not blank")
      # Each picture's luma range; the first that spans no more than 16 steps is one flat colour.
      ffmpeg -nostdin -v error -i "$file" -map 0:v:0 -vf signalstats,metadata=print:file=- -f null - |
        awk -F= -v name="$name" '
          /^frame:/ { ++pictures } /YMIN=/ { low = $2 }
          /YMAX=/ { if ($2 - low <= 16 && !blank) blank = sprintf("picture %d spans %d luma steps", pictures, $2 - low) }
          END {
            if (pictures == 0) print name " is blank: it has no picture"
            else if (blank != "") print name " is blank: its " blank " (of " pictures ")"
          }' ;;
    *) echo "$name: the doc claims '$claim', which the doc test does not know" ;;
  esac
}

# sdp_media_faults FILE NAME KIND: what a receiver would miss to play the SDP file's first media
# of KIND: an address (c=, for the session or the media) and an rtpmap for each of its dynamic
# payload types (96 and up).
sdp_media_faults() {
  tr -d '\r' <"$1" | awk -v name="$2" -v kind="$3" '
    /^m=/ { ++media; mine = !done && $1 == "m=" kind
            if (mine) { done = 1; for (i = 4; i <= NF; ++i) if ($i + 0 >= 96) payloads[$i] = 1 } }
    /^c=/ && (media == 0 || mine) { address = 1 }
    /^a=rtpmap:/ && mine { delete payloads[substr($1, 10)] }
    END {
      if (!address) print name " gives no address (c=) for its " kind " media"
      for (pt in payloads) print name "\047s " kind " media names payload type " pt ", which no rtpmap describes"
    }'
}

# The file's streams as ffprobe names them (an SDP file's media lines), for a message.
streams_of() {
  local list
  if [[ $1 == *.sdp ]]; then
    list=$(sed -n 's/^m=\([a-z]*\) .*/\1/p' "$1")
  else
    list=$(ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 "$1" |
             awk -F, 'NF > 1 { print $2, $1 }')
  fi
  [ -n "$list" ] || list=none
  paste -sd, <<<"$list" | sed 's/,/, /g'
}

# duration_of FILE: "SECONDS PICTURE": its first video stream's pictures over their rate (the
# length of one picture beside), else the container's duration (and 1/25 s).
duration_of() {
  local line
  line=$(ffprobe -v error -count_packets -select_streams v:0 \
           -show_entries stream=r_frame_rate,nb_read_packets -of csv=p=0 "$1" | head -n1 | sed 's/,*$//')
  if [[ $line =~ ^[1-9][0-9]*/[1-9][0-9]*,[0-9]+$ ]]; then
    awk -F, '{ split($1, r, "/"); rate = r[1] / r[2]
               printf "%.3f %.3f\n", $2 / rate, 1 / rate }' <<<"$line"
  else
    line=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1")
    [[ $line =~ ^[0-9.]+$ ]] || line=0
    printf '%.3f 0.040\n' "$line"
  fi
}
