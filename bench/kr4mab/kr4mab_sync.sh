#!/usr/bin/env bash
# Sound against pictures over a long run: 150 s of music (a chord with square-wave beats, which
# make libavcodec's largest AAC units) with a click every 10 s, beside dark pictures that flash
# white with each click. For each audio bit rate and sampling rate, the MP4 (B-VOPs 0, 1, 2)
# must hold every unit that ffmpeg's own AAC coding of the WAV makes, and an RTP session that
# ffmpeg receives from our SDP every unit it sends; each click must land within 2 ms of its
# flash from start to end, in the file and in ffmpeg's receive. The RTP runs take real time
# (four at once) and write the same session to an MP4 too: "rtp/N" gives that file's units.
# Usage: kr4mab_sync.sh [SECONDS]   (default 150)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4mab
seconds=${1:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KR4_LOG_DIR=$work/log

# Dark pictures, white at 5 s, 15 s, ... (frame 125 + 250 k).
ffmpeg -nostdin -v error -f lavfi -i "color=black:size=176x144:rate=25,format=yuv420p,geq=lum='if(eq(mod(N,250),125),235,16)':cb=128:cr=128" \
  -t "$seconds" -pix_fmt yuv420p "$work/flash.y4m"

music() {  # rate file
  local chord="0.12*sin(2*PI*196*t)+0.08*sin(2*PI*247*t)+0.06*sin(2*PI*294*t)"
  local beats="0.4*gt(mod(t,2),1)*sgn(sin(2*PI*"
  # The music pauses for 60 ms around each click, so that the click is what sounds there.
  local quiet="gt(abs(mod(t,10)-5),0.06)"
  local click="0.95*eq(n,round((5+10*floor(t/10))*$1))"
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "aevalsrc='$quiet*($chord+${beats}3*t)))+$click|$quiet*($chord+${beats}5*t)))+$click':s=$1:d=$seconds" \
    "$2"
}

# units FILE: the audio units of a file, and its largest (ffprobe adds an empty line after a
# packet with side data, such as the priming unit's skip samples).
units() {
  ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk -F, '$1 != "" { n++; if ($1 + 0 > m) m = $1 + 0 } END { printf "%d %d\n", n, m }'
}

# offsets FILE RATE: the largest distance (ms) of a click from its flash, and the clicks found.
offsets() {
  ffprobe -v error -f lavfi "movie='$1',signalstats" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG \
    -of csv=p=0 >"$work/luma.csv"
  ffprobe -v error -select_streams a:0 -show_entries frame=pts_time,nb_samples -of csv=p=0 "$1" >"$work/frames.csv"
  ffmpeg -nostdin -v error -y -i "$1" -map 0:a:0 -ac 1 -f s16le "$work/sound.pcm"
  python3 - "$work" "$2" <<'EOF'
import array, bisect, sys
work, rate = sys.argv[1], int(sys.argv[2])
flashes = [float(l.split(',')[0]) for l in open(work + '/luma.csv') if l.strip() and float(l.split(',')[1]) > 128]
stamps, firsts, first = [], [], 0
for line in open(work + '/frames.csv'):
    if not line.strip(): continue
    pts, count = line.split(',')[:2]
    stamps.append(float(pts)); firsts.append(first); first += int(count)
sound = array.array('h'); sound.frombytes(open(work + '/sound.pcm', 'rb').read())
def stamp(i):
    k = bisect.bisect_right(firsts, i) - 1
    return stamps[k] + (i - firsts[k]) / rate
worst, found = 0.0, 0
for flash in flashes:
    # The loudest sample within 50 ms of the flash.
    k = max(bisect.bisect_right(stamps, flash - 0.1) - 1, 0)
    lo = firsts[k]
    hi = min(len(sound), lo + int(0.3 * rate))
    best = None
    for i in range(lo, hi):
        if abs(sound[i]) > 3000 and abs(stamp(i) - flash) < 0.05 and (best is None or abs(sound[i]) > abs(sound[best])):
            best = i
    if best is None: continue
    found += 1
    worst = max(worst, abs(stamp(best) - flash) * 1000)
print('%.2f %d/%d' % (worst, found, len(flashes)))
EOF
}

printf '| %-5s | %6s | %-7s | %-8s | %-15s | %-15s | %-18s |\n' kbit/s Hz output B-VOPs "units (libav)" "largest unit" "worst click ms"
printf '|-------|--------|---------|----------|-----------------|-----------------|--------------------|\n'
port=24000
rtp_jobs=()
b=0
for hz in 44100 48000; do
  music "$hz" "$work/m$hz.wav"
  for kbps in 64 128 192; do  # the engine takes at most 192 kbit/s
    ffmpeg -nostdin -v error -y -i "$work/m$hz.wav" -c:a aac -b:a ${kbps}k "$work/ref$hz-$kbps.m4a"
    read -r made largest_made < <(units "$work/ref$hz-$kbps.m4a")
    for bframes in 0 1 2; do
      out=$work/f$hz-$kbps-$bframes.mp4
      "$tool" --video "$work/flash.y4m" --audio "$work/m$hz.wav" --abitrate "$kbps" --bframes "$bframes" --mp4 "$out" >/dev/null 2>&1
      read -r kept largest < <(units "$out")
      printf '| %-5s | %6s | %-7s | %-8s | %-15s | %-15s | %-18s |\n' "$kbps" "$hz" mp4 "$bframes" "$kept ($made)" "$largest ($largest_made)" "$(offsets "$out" "$hz")"
      rm -f "$out"
    done
    # One RTP session per rate, the B-VOPs taking turns.
    name=r$hz-$kbps-$b
    echo "$kbps $hz $b $made $largest_made" >"$work/$name.case"
    rtp_jobs+=("$name:$port")
    port=$((port + 8))
    b=$(((b + 1) % 3))
  done
done

rtp_run() {  # name port
  local name=$1 port=$2
  read -r kbps hz bframes made largest_made <"$work/$name.case"
  local common="--video $work/flash.y4m --audio $work/m$hz.wav --abitrate $kbps --bframes $bframes --rtp 127.0.0.1:$port --sdp $work/$name.sdp"
  KR4_LOG_DIR=$work/log$name "$tool" $common --seconds 0.2 >/dev/null 2>&1
  # ffmpeg copying received B-VOPs leaves some without a stamp: it decodes the pictures (small).
  ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i "$work/$name.sdp" -map 0:v:0 -map 0:a:0 \
    -vf scale=32:24,format=gray -c:v rawvideo -c:a copy -copyts -y "$work/$name.nut" \
    >"$work/$name.log" 2>&1 &
  local receiver=$!
  sleep 1.5
  KR4_LOG_DIR=$work/log$name "$tool" $common --seconds "$seconds" --mp4 "$work/$name.mp4" >/dev/null 2>&1
  for _ in $(seq 50); do kill -0 $receiver 2>/dev/null || break; sleep 0.1; done
  kill -INT $receiver 2>/dev/null || true
  wait $receiver || true
}
for ((i = 0; i < ${#rtp_jobs[@]}; i += 4)); do
  for job in "${rtp_jobs[@]:i:4}"; do rtp_run "${job%%:*}" "${job##*:}" & done
  wait
done
for job in "${rtp_jobs[@]}"; do
  name=${job%%:*}
  read -r kbps hz bframes made largest_made <"$work/$name.case"
  read -r kept largest < <(units "$work/$name.nut")
  read -r filed _ < <(units "$work/$name.mp4")
  printf '| %-5s | %6s | %-7s | %-8s | %-15s | %-15s | %-18s |\n' "$kbps" "$hz" "rtp/$filed" "$bframes" "$kept ($made)" "$largest ($largest_made)" "$(offsets "$work/$name.nut" "$hz")"
done
