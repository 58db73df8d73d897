/*
 * Times an RTP stream against the clock its sender reports state, and measures how starved the
 * sender was meanwhile. The capture written by the shell from CaptureTheLoopback becomes a
 * Captured in ReadCapture; Delays, ContentOrigin and Units work from that, and MedianDelay from
 * the pairs of Delays. StarvationMeter runs beside the capture, with one sampling thread and a
 * probe per processor, and merges their findings in Stop once all have been joined. Both sides use
 * seconds of the time of day, so a packet's arrival can be looked up among the spells.
 */
#include "rtp_capture_helpers.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <sstream>

#include "general/os/tests/os_test_helpers.h"

namespace kr4mabtest {

MarkExpressions Marks(int every, int end) {
  MarkExpressions marks;
  // `every` must be positive or the loop never ends. Marks(25, 60) marks pictures 13 and 38, at
  // 0.52 s and 1.52 s. A picture lasts 48000 / 25 = 1920 samples, so picture 13 clicks on samples
  // 24960 to 25007, both included: 48 samples.
  for (int n = 13; n < end; n += every) {
    // Joined one by one: g++ 12 at -O3 warns (-Wrestrict) on a literal joined to a temporary.
    if (!marks.places.empty()) {
      marks.flashes += '+';
      marks.clicks += '+';
    }
    marks.places.push_back(n / 25.0);
    marks.flashes += "eq(n," + std::to_string(n) + ")";
    marks.clicks +=
        "between(n," + std::to_string(n * 1920) + "," + std::to_string(n * 1920 + 47) + ")";
  }
  return marks;
}

// The wait gives up after 1200 tries of 0.05 s, about a minute, and the script then goes on
// regardless.
std::string CaptureTheLoopback(const std::string& dir) {
  return "tshark -i lo -f udp -w " + dir + "/cap.pcap > " + dir +
         "/tshark.txt 2>&1 &\nt=$!\nfor i in $(seq 1200); do grep -q Capturing " + dir +
         "/tshark.txt && break; sleep 0.05; done\n";
}

Captured ReadCapture(const std::string& pcap, int port) {
  const std::string rtp = std::to_string(port), rtcp = std::to_string(port + 1);
  int status = 0;
  // The -d options make tshark decode the two ports as RTP and RTCP. A media packet fills columns
  // 0 and 1, a sender report (type 200) columns 0 and 2 to 4.
  std::istringstream lines(ostest::RunCommand(
      "tshark -r '" + pcap + "' -d udp.port==" + rtp + ",rtp -d udp.port==" + rtcp +
          ",rtcp -Y 'udp.dstport==" + rtp + " || (udp.dstport==" + rtcp +
          " && rtcp.pt==200)' -T fields -E separator=, -e frame.time_epoch -e rtp.timestamp -e "
          "rtcp.timestamp.ntp.msw -e rtcp.timestamp.ntp.lsw -e rtcp.timestamp.rtp 2>&1",
      &status));
  Captured captured;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    // getline yields no cell after a trailing comma, so a media packet's line gives only four; the
    // resize makes every index used below exist.
    fields.resize(5);
    const double arrival = std::atof(fields[0].c_str());
    if (!fields[1].empty()) {
      captured.packets.emplace_back(arrival, uint32_t(std::stoul(fields[1])));
    } else if (!fields[2].empty()) {
      // The first report of a compound packet: the SR leads it.
      const double stated =
          double(std::stoul(fields[2].substr(0, fields[2].find(' ')))) - 2208988800.0 +
          double(std::stoul(fields[3].substr(0, fields[3].find(' ')))) / 4294967296.0;
      // NTP seconds count from 1900, 2208988800 s before the Unix epoch, and the low word counts
      // 1/2^32 s: 2147483648 adds 0.5 s.
      captured.reports.push_back({arrival, stated, uint32_t(std::stoul(fields[4]))});
    }
  }
  return captured;
}

std::vector<std::pair<double, double>> Delays(const Captured& stream, double rate, Timed timed) {
  std::vector<std::pair<double, double>> delays;
  if (stream.reports.empty()) return delays;
  const Captured::Report& report = stream.reports.front();
  int32_t latest = INT32_MIN, previous = INT32_MIN;
  for (const auto& [arrival, timestamp] : stream.packets) {
    // The subtraction wraps and is then read as signed, so it holds across a time stamp overflow:
    // 0x00000100 against a report at 0xFFFFFF00 gives 512. Packets before the report get negative
    // ticks.
    const int32_t ticks = int32_t(timestamp - report.rtp);
    // At a rate of 90000, 9000 ticks put the content 0.1 s after the stated time; a packet
    // arriving 0.15 s after that time has a delay of 0.05 s.
    const double delay = arrival - report.stated - ticks / rate;
    // A unit's packets follow one another.
    if (timed == Timed::kLastPackets && ticks == previous) {
      delays.back().second = delay;
      continue;
    }
    // For units sent at ticks 0, 9000, 3000, 6000, 12000, kReferences keeps 0, 9000 and 12000,
    // while kUnits keeps all five.
    if ((timed == Timed::kReferences && ticks <= latest) ||
        (timed == Timed::kUnits && ticks == previous))
      continue;
    latest = std::max(latest, ticks);
    previous = ticks;
    delays.emplace_back(int32_t(timestamp - stream.packets.front().second) / rate, delay);
  }
  return delays;
}

double StarvationMeter::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
void StarvationMeter::Sample() {
  constexpr double kInterval = 0.05, kStarved = 0.02;
  std::string pid;
  // Checking done_ here lets Stop end the thread even if the id never appears.
  while (!done_ && (pid = ostest::ReadText(pidFile_)).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid = pid.substr(0, pid.find('\n'));
  std::map<std::string, double> waited;
  double last = Now();
  while (!done_) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kInterval));
    const double now = Now();
    double most = 0;
    std::error_code error;
    // Passing `error` makes a vanished process end the loop below instead of throwing from the
    // constructor.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
      std::istringstream stat(ostest::ReadText(task.path().string() + "/schedstat"));
      double running = 0, queued = -1;
      if (!(stat >> running >> queued)) continue;
      const std::string tid = task.path().filename().string();
      const auto known = waited.find(tid);
      // The queued time is a running total in nanoseconds, so a thread's first sample only sets
      // its base. From 5000000 to 30000000 is a wait of 0.025 s, enough for a spell.
      if (known != waited.end()) most = std::max(most, (queued - known->second) * 1e-9);
      waited[tid] = queued;
    }
    if (error) break;  // the sender has ended
    samples_.emplace_back(now, most);
    if (most >= kStarved) {
      // A starved sample directly after another starts where that one ended, so it lengthens the
      // same spell.
      if (!spells_.empty() && spells_.back().second >= last) spells_.back().second = now;
      else spells_.emplace_back(last, now);
    }
    last = now;
  }
}

StarvationMeter::StarvationMeter(std::string pidFile)
    : pidFile_(std::move(pidFile)), thread_([this] { Sample(); }) {
  const std::vector<int> processors = ostest::UsableProcessors();
  // Sized before any probe starts, because each keeps a reference to its own element; a later
  // resize would leave those dangling. With a vector each, the probes need no lock.
  held_.resize(processors.size());
  for (size_t i = 0; i < processors.size(); ++i)
    probes_.emplace_back([this, i, processor = processors[i]] { Probe(processor, held_[i]); });
}

void StarvationMeter::Probe(int processor, std::vector<std::pair<double, double>>& held) {
  constexpr double kHeld = 0.02;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  // Tied to one processor, so that a late wake tells of that processor and not of another the
  // thread moved to.
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  // Above the receivers the tests run at real-time priority 1: a probe meets only what holds the
  // processor from every thread (the host, the kernel's own).
  sched_param priority{};
  priority.sched_priority = 2;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // else it runs as it is
  while (!done_) {
    const double before = Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double after = Now();
    if (after - before >= kHeld) held.emplace_back(before, after);
  }
}

void StarvationMeter::Stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  // A second call, such as the destructor's after an explicit Stop, finds no probes and leaves the
  // merged spells alone.
  if (probes_.empty()) return;
  for (std::thread& probe : probes_) probe.join();
  probes_.clear();
  for (const auto& held : held_) spells_.insert(spells_.end(), held.begin(), held.end());
  held_.clear();
  std::sort(spells_.begin(), spells_.end());
  std::vector<std::pair<double, double>> joined;
  // Sorted by start, each spell can only meet the last one joined: (1.0, 1.05), (1.03, 1.2), (2.0,
  // 2.1) become (1.0, 1.2), (2.0, 2.1). Without this, Seconds would count overlaps twice.
  for (const auto& spell : spells_)
    if (!joined.empty() && spell.first <= joined.back().second)
      joined.back().second = std::max(joined.back().second, spell.second);
    else joined.push_back(spell);
  spells_ = std::move(joined);
}

// Needs at least one packet and one report. A first packet 4500 ticks before the report, at rate
// 90000, gives the stated time less 0.05 s.
double ContentOrigin(const Captured& stream, double rate) {
  const Captured::Report& report = stream.reports.front();
  return report.stated + int32_t(stream.packets.front().second - report.rtp) / rate;
}

double MedianDelay(const std::vector<std::pair<double, double>>& delays, double from, double to) {
  std::vector<double> within;
  for (const auto& [content, delay] : delays)
    if (content >= from && content < to) within.push_back(delay);
  // NAN compares false with everything, so a caller must test for an empty range itself.
  if (within.empty()) return NAN;
  // Only the middle element needs its sorted place. Of an even number the upper middle is taken:
  // the third smallest of four.
  std::nth_element(within.begin(), within.begin() + within.size() / 2, within.end());
  return within[within.size() / 2];
}

size_t Units(const Captured& stream) {
  std::vector<uint32_t> stamps;
  for (const auto& packet : stream.packets) stamps.push_back(packet.second);
  // unique drops only neighbouring repeats, so equal stamps must first be brought together.
  std::sort(stamps.begin(), stamps.end());
  return size_t(std::unique(stamps.begin(), stamps.end()) - stamps.begin());
}

}  // namespace kr4mabtest
