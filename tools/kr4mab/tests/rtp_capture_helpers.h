// What a packet capture on the loopback shows of a kr4mab RTP session: each stream's packets and
// sender reports, how long after their content its units left, and how long the sender's threads
// waited for a processor meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kr4mabtest {

// A sender's packets and reports as a capture on the loopback shows them: each RTP
// packet's arrival and time stamp, and each sender report's arrival, the time of day it
// states and its RTP time, on the destination port pair from `port` on.
struct Captured {
  std::vector<std::pair<double, uint32_t>> packets;
  struct Report {
    double arrival, stated;
    uint32_t rtp;
  };
  std::vector<Report> reports;
};

Captured ReadCapture(const std::string& pcap, int port);
// Marks at 25 pictures a second, from picture 13 every `every` pictures before picture `end`:
// ffmpeg expressions true at each marked picture (of a video filter) and for 1 ms from each
// one's moment (of 48 kHz sound: a click the sound coder keeps loud), and their places (s).
struct MarkExpressions {
  std::string flashes, clicks;
  std::vector<double> places;
};
MarkExpressions Marks(int every, int end);
// Shell that starts tshark on the loopback's UDP into DIR/cap.pcap, its process in $t, and waits
// until it captures.
std::string CaptureTheLoopback(const std::string& dir);

// Which packets of a stream are timed: every one; the first of each unit (the pacing spreads
// the others of a large unit after it); the last of each unit (a receiver holds the unit until it
// is in); or the first of each unit shown after all before it, its reference pictures (its B
// pictures leave after the later reference they are decoded after, held back by the session's
// reordering delay, as the other streams are).
enum class Timed { kPackets, kUnits, kLastPackets, kReferences };

// How long after the time of day that the stream's first sender report gives their content
// the stream's timed packets arrived, as (content time after the first packet's, delay) pairs.
std::vector<std::pair<double, double>> Delays(const Captured& stream, double rate, Timed timed);

// The sender's own starvation, measured while it runs: every 50 ms, how long each thread of
// the process whose id `pidFile` comes to hold waited on a run queue for a processor
// (/proc/PID/task/*/schedstat, its second field). A spell is a sample in which one of them
// waited 20 ms or more: a coder or a sending thread kept that long from the processor gives
// its units late, which no pacing mends. A spell is also a time a processor was held from the
// whole system (a virtual machine's host keeps one or all of them for up to 200 ms), which shows
// in no run queue: a probe thread on each processor this process may use (the sender inherits
// them), at real-time priority where it may be, sleeps 1 ms at a time; a wake 20 ms late or more
// is a hold.
class StarvationMeter {
 public:
  explicit StarvationMeter(std::string pidFile);
  ~StarvationMeter() { Stop(); }
  // Ends the measuring; the spells hold both kinds from then on.
  void Stop();
  // The spells, as spans of the time of day (seconds); joined where they meet.
  const std::vector<std::pair<double, double>>& Spells() const { return spells_; }
  // Whether `at` (time of day) lies in a spell or half a second after it, while the starved
  // threads catch up.
  bool Starved(double at) const {
    return std::any_of(spells_.begin(), spells_.end(), [at](const auto& spell) {
      return at >= spell.first && at <= spell.second + 0.5;
    });
  }
  // Their length, of the part between `from` and `to` (time of day) when given.
  double Seconds(double from = -INFINITY, double to = INFINITY) const {
    double total = 0;
    for (const auto& [first, last] : spells_)
      total += std::max(0.0, std::min(last, to) - std::max(first, from));
    return total;
  }
  // How long the most starved thread of each sample waited, summed over the samples in the
  // `window` seconds before `at` (time of day): shorter waits than a spell's still add up.
  double WaitedBefore(double at, double window) const {
    double total = 0;
    for (const auto& [time, waited] : samples_)
      if (time > at - window && time <= at) total += waited;
    return total;
  }

 private:
  static double Now();
  void Sample();
  void Probe(int processor, std::vector<std::pair<double, double>>& held);

  std::string pidFile_;
  std::atomic<bool> done_{false};
  std::vector<std::pair<double, double>> spells_;
  std::vector<std::vector<std::pair<double, double>>> held_;  // each probe's late wakes
  std::vector<std::pair<double, double>> samples_;  // time of day, the most a thread waited
  std::thread thread_;
  std::vector<std::thread> probes_;
};

// The time of day of the content of a stream's first packet, by its first sender report.
double ContentOrigin(const Captured& stream, double rate);

// The median delay of the content from `from` to `to` seconds after the report's.
double MedianDelay(const std::vector<std::pair<double, double>>& delays, double from, double to);

// How many units a stream's packets carry: its distinct time stamps.
size_t Units(const Captured& stream);

}  // namespace kr4mabtest
