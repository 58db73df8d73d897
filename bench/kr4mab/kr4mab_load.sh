#!/usr/bin/env bash
# kr4mab's file mode beside a CPU load: wall time against CPU time for a 10 s CIF clip with
# 48 kHz sound to MP4, alone on one core, then at nice 5 beside `stress --cpu 6` on the same
# two cores. A feeding that waits on the engine's events loses wall time only to the share of
# the cores the scheduler gives it; one that sleeps or times out loses more.
# Usage: kr4mab_load.sh [ROUNDS] [CORES]   (defaults 5 and the last two cores, e.g. 6,7)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4mab
rounds=${1:-5}
last=$(($(nproc) - 1))
cores=${2:-$((last > 0 ? last - 1 : 0)),$last}
work=$(mktemp -d)
load=
stop_load() {
  [ -z "$load" ] && return
  pkill -P "$load" 2>/dev/null || true
  kill "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap 'stop_load; rm -rf "$work"' EXIT
export KR4_LOG_DIR=$work/log

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=352x288:rate=25" -t 10 -pix_fmt yuv420p "$work/cif10.y4m"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -t 10 "$work/w10.wav"

# One run: prints wall and CPU (user + system) seconds.
run() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" "$tool" --video "$work/cif10.y4m" --audio "$work/w10.wav" --mp4 "$work/x.mp4" \
      >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }'
}

printf '| %-30s | %5s | %7s | %6s | %8s |\n' case round wall cpu wall/cpu
printf '|--------------------------------|-------|---------|--------|----------|\n'
table() {
  local name=$1
  shift
  for ((r = 1; r <= rounds; ++r)); do
    read -r wall cpu < <(run "$@")
    awk -v n="$name" -v r="$r" -v w="$wall" -v c="$cpu" \
      'BEGIN { printf "| %-30s | %5d | %6.2fs | %5.2fs | %7.1fx |\n", n, r, w, c, w / c }'
  done
}
table "idle, core ${cores##*,}" taskset -c "${cores##*,}"
taskset -c "$cores" stress --cpu 6 >/dev/null 2>&1 &
load=$!
sleep 1
table "nice 5, stress --cpu 6 on $cores" taskset -c "$cores" nice -n 5
