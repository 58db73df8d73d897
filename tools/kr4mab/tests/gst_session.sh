#!/bin/sh
# One kr4mab RTP session received by GStreamer at its default settings (sdpdemux with its
# jitter buffer and lip sync, 200 ms), run inside a network namespace the caller made: the SDP
# from a short run of the same command, a packet capture of the loopback, GStreamer's receiver
# into a Matroska file, then the session itself.
#
# Usage: gst_session.sh DIR SECONDS CAPTURE KR4MAB [ARGUMENT...]
#   DIR      where the files go: s.sdp, sdp.txt, cap.pcap, tshark.txt, got.mkv, gst.txt,
#            run.txt (kr4mab's standard output), progress.txt (its standard error), sender.pid,
#            started (the time of day the session's seconds count from, for a caller that stops
#            the sender now and then)
#   SECONDS  the session's --seconds
#   CAPTURE  1 for a capture: its seconds count from its first progress line, and its stop is
#            timed without the sanitizer's leak scan at exit
#   KR4MAB   the sender's command and arguments, without --sdp and --seconds
# Prints "status N" with kr4mab's status, then "took S ended T" (seconds from the start to its
# end, and the time of day of its end).
dir=$1 seconds=$2 capture=$3
shift 3
ip link set lo up
"$@" --sdp "$dir/s.sdp" --seconds 0.2 > "$dir/sdp.txt" 2>&1 || exit 3
tshark -i lo -f udp -w "$dir/cap.pcap" > "$dir/tshark.txt" 2>&1 &
t=$!
for i in $(seq 1200); do grep -q Capturing "$dir/tshark.txt" && break; sleep 0.05; done
# The receiver times the packets as it reads them: it runs ahead of other work where it may, so
# that a busy machine's stalls of the receiver do not pass for the stream's timing.
rt=$(chrt -r 1 true 2>/dev/null && echo chrt -r 1)
$rt gst-launch-1.0 -e filesrc location="$dir/s.sdp" ! sdpdemux name=d \
  d. ! application/x-rtp,media=video ! queue ! rtpmp4vdepay ! avdec_mpeg4 ! videoconvert \
  ! videoscale ! video/x-raw,format=I420,width=88,height=72 ! queue ! m. \
  d. ! application/x-rtp,media=audio ! queue ! rtpmp4gdepay ! avdec_aac ! audioconvert \
  ! audio/x-raw,format=S16LE ! queue ! m. \
  matroskamux name=m ! filesink location="$dir/got.mkv" > "$dir/gst.txt" 2>&1 &
g=$!
for i in $(seq 1200); do
  [ "$(ss -Huln | grep -c ':700[0-3] ')" -ge 4 ] && break
  kill -0 $g 2>/dev/null || break
  sleep 0.05
done
# The sanitizer's leak scan at exit takes a busy machine up to a second: a capture's stop is
# timed without it (every other run keeps it).
leaks=
[ "$capture" = 1 ] && leaks="detect_leaks=0"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS${leaks:+:}}$leaks" \
  "$@" --sdp "$dir/s.sdp" --seconds "$seconds" > "$dir/run.txt" 2> "$dir/progress.txt" &
k=$!
echo $k > "$dir/sender.pid"
# A capture's seconds count from its start, when the progress first shows.
if [ "$capture" = 1 ]; then
  for i in $(seq 2400); do grep -q '0 s captured' "$dir/progress.txt" && break; sleep 0.05; done
fi
started=$(date +%s.%N)
echo "$started" > "$dir/started"
wait $k
echo "status $?"
ended=$(date +%s.%N)
echo "took $(echo "$ended $started" | awk '{print $1 - $2}') ended $ended"
sleep 1
# Our goodbyes may have ended it already.
kill -INT $g 2>/dev/null
for i in $(seq 1200); do kill -0 $g 2>/dev/null || break; sleep 0.05; done
kill -KILL $g 2>/dev/null
wait $g
kill -INT $t
wait $t
