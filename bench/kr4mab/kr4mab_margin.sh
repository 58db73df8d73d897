#!/usr/bin/env bash
# How long after their content kr4mab's RTP units leave, and what that leaves a receiver at its
# defaults (200 ms of buffer): file sessions of a CIF clip under fresh noise, as a camera's (its
# pictures, B pictures too, fill many packets), with 48 kHz sound, without and with `--bframes 2`,
# and a capture session of the engine's own devices, each also written to an MP4 file with hint
# tracks, on the given cores inside a network namespace (run as root). A packet capture of the
# loopback times each unit's first and last packet against the content time its stream's first
# sender report states. A receiver's buffer counts from a stream's earliest packets and holds a
# unit until its last packet is in: the margin is its 200 ms less how much later than the
# stream's earliest first packet the units' last packets leave (one in a thousand in the table,
# the very latest on the probe's line).
# A stall is a run of units more than 30 ms over the stream's median. Beside each session a probe
# process on each of its cores sleeps 1 ms at a time at nice -20, so that a stall the probes meet
# too is told from one of the sender's own, its coders' or its sending thread's ("own"): a wake
# over 30 ms late with no wait on a run queue is the machine holding its processors, as a virtual
# machine's host does ("held"); a wait on a run queue over 30 ms is other work taking them ("wait").
# Usage: kr4mab_margin.sh [SECONDS] [CORES] [ROUNDS]   (defaults 150, the last two cores, 1)
set -euo pipefail
tool=@KR4_BIN_DIR@/kr4mab
seconds=${1:-150}
last=$(($(nproc) - 1))
cores=${2:-$((last > 0 ? last - 1 : 0)),$last}
rounds=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KR4_LOG_DIR=$work/log

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=352x288:rate=25" -vf noise=alls=12:allf=t+u -t "$seconds" -pix_fmt yuv420p "$work/cif.y4m" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -t "$seconds" "$work/tone.wav"

# The probe: every wake of a 1 ms sleep over 30 ms late, as "time-of-day lateness queued" (s).
cat >"$work/probe.py" <<'EOF'
import os, sys, time
try: os.nice(-20)
except OSError: pass
stat = '/proc/self/task/%d/schedstat' % os.getpid()
queued = lambda: int(open(stat).read().split()[1]) * 1e-9
out, before = open(sys.argv[1], 'w'), queued()
while not os.path.exists(sys.argv[2]):
    start = time.monotonic(); time.sleep(0.001); late = time.monotonic() - start
    now = queued()
    if late > 0.03: out.write('%.3f %.4f %.4f\n' % (time.time(), late, now - before)); out.flush()
    before = now
EOF

# session NAME ARGUMENT...: one session into $work/NAME.pcap and its probes into NAME.probeCORE.
session() {
  local name=$1
  shift
  cat >"$work/$name.sh" <<EOF
ip link set lo up
taskset -c $cores "$tool" $* --rtp 127.0.0.1:7000 --sdp "$work/$name.sdp" --seconds 0.2 >/dev/null 2>&1 || exit 3
tshark -i lo -f udp -w "$work/$name.pcap" >"$work/$name.tshark" 2>&1 &
t=\$!
for i in \$(seq 1200); do grep -q Capturing "$work/$name.tshark" && break; sleep 0.05; done
for core in ${cores//,/ }; do taskset -c \$core python3 "$work/probe.py" "$work/$name.probe\$core" "$work/$name.done" & done
taskset -c $cores "$tool" $* --rtp 127.0.0.1:7000 --sdp "$work/$name.sdp" --mp4 "$work/$name.mp4" --hint >/dev/null 2>&1
touch "$work/$name.done"
sleep 0.5; kill -INT \$t; wait \$t
EOF
  unshare -n sh "$work/$name.sh"
}

analyse() {  # NAME LABEL
  python3 - "$work/$1" "$2" <<'EOF'
import glob, subprocess, sys
base, label = sys.argv[1], sys.argv[2]
pauses = [tuple(map(float, l.split())) for probe in glob.glob(base + '.probe*') for l in open(probe)]
def read(port):
    out = subprocess.run(['tshark', '-r', base + '.pcap', '-d', 'udp.port==%d,rtp' % port,
        '-d', 'udp.port==%d,rtcp' % (port + 1), '-Y', 'udp.dstport==%d || (udp.dstport==%d && rtcp.pt==200)' % (port, port + 1),
        '-T', 'fields', '-E', 'separator=,', '-e', 'frame.time_epoch', '-e', 'rtp.timestamp',
        '-e', 'rtcp.timestamp.ntp.msw', '-e', 'rtcp.timestamp.ntp.lsw', '-e', 'rtcp.timestamp.rtp'],
        capture_output=True, text=True).stdout
    packets, reports = [], []
    for line in out.splitlines():
        f = (line.split(',') + [''] * 5)[:5]
        if f[1]: packets.append((float(f[0]), int(f[1])))
        elif f[2]: reports.append((int(f[2].split()[0]) - 2208988800 + int(f[3].split()[0]) / 2**32, int(f[4].split()[0])))
    return packets, reports
spent = 0
for port, rate, stream in ((7000, 90000, 'video'), (7002, 48000, 'audio')):
    packets, reports = read(port)
    stated, origin = reports[0]
    units, previous = [], None  # (arrival, delay) of each unit's first packet, its last's delay
    for arrival, stamp in packets:
        ticks = (stamp - origin + 2**31) % 2**32 - 2**31
        delay = arrival - stated - ticks / rate
        if stamp == previous: units[-1][2] = delay
        else: units.append([arrival, delay, delay])
        previous = stamp
    delays, ends = sorted(u[1] for u in units), sorted(u[2] for u in units)
    at = lambda p, d=delays: d[min(len(d) - 1, int(p * len(d)))] * 1000
    median = at(0.5)
    stalls, run = [], None  # [first arrival, last arrival, most over the median (ms)]
    for arrival, delay, _ in units:
        over = delay * 1000 - median
        if over > 30: run = [arrival, arrival, over] if run is None else [run[0], arrival, max(run[2], over)]
        elif run: stalls.append(run); run = None
    if run: stalls.append(run)
    # What the probes met at each stall: the machine holding its processors, or a wait for one.
    met = lambda a, b, kind: any(a - 0.3 <= t <= b + 0.05 and kind(late, queued) for t, late, queued in pauses)
    held = sum(met(a, b, lambda late, queued: late - queued > 0.03) for a, b, _ in stalls)
    waited = sum(met(a, b, lambda late, queued: queued > 0.03) for a, b, _ in stalls)
    own = sum(not met(a, b, lambda late, queued: True) for a, b, _ in stalls)
    longest = max((s[2] for s in stalls), default=0)
    spent = max(spent, ends[-1] - delays[0])
    print('| %-15s | %-5s | %5d | %6.1f | %6.1f-%-6.1f | %6.1f | %6.1f | %6.1f | %6.1f-%-6.1f | %6.1f | %6.1f | %2d, %5.0f | %2d, %2d, %2d | %6.0f |' % (
        label, stream, len(units), median, at(0.05), at(0.95), at(0.999), delays[-1] * 1000,
        at(0.5, ends), at(0.05, ends), at(0.95, ends), at(0.999, ends), ends[-1] * 1000,
        len(stalls), longest, held, waited, own, 200 - at(0.999, ends) + delays[0] * 1000))
machine = [p for p in pauses if p[1] - p[2] > 0.03]
queued = [p for p in pauses if p[2] > 0.03]
print('| %-15s | probes | held %d times (longest %.0f ms), waited %d times (longest %.0f ms); the latest unit leaves %.0f ms of 200 |' % (
    label, len(machine), max((p[1] for p in machine), default=0) * 1000, len(queued),
    max((p[2] for p in queued), default=0) * 1000, 200 - spent * 1000))
EOF
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), cores $cores"
echo "first: each unit's first packet; last: its last packet (ms after the unit's content)"
printf '| %-15s | %-5s | %5s | %6s | %13s | %6s | %6s | %6s | %13s | %6s | %6s | %9s | %10s | %6s |\n' session stream units \
  "first" "p5-p95" p99.9 max "last" "p5-p95" p99.9 max "stalls,ms" "held,wait,own" margin
printf '|-----------------|-------|-------|--------|---------------|--------|--------|--------|---------------|--------|--------|-----------|------------|--------|\n'
for ((r = 1; r <= rounds; ++r)); do
  session file0 --video "$work/cif.y4m" --audio "$work/tone.wav" && analyse file0 "file"
  session file2 --video "$work/cif.y4m" --audio "$work/tone.wav" --bframes 2 && analyse file2 "file, bframes 2"
  session capture --capture --seconds "$seconds" && analyse capture "capture"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
