// rtp_output_bench: units per second through packetiser and scheduler, then the send-time
// lateness (arrival at a local receiver minus due time) at 2 and 15 Mbit/s, 1448-byte
// packets, 1, 4 and 8 streams sharing the rate.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "general/auth/rtp/internal/au_rtp_scheduler.h"
#include "general/auth/rtp/internal/au_rtp_stream.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPacketSize = 1448;
// The fixed RTP header takes 12 bytes, which leaves 1436 for the payload.
constexpr uint32_t kPayload = kPacketSize - 12;

// The first call fixes the origin, and all later calls in the process share it. That is what lets
// the receiver subtract a due time written by the feeding thread.
int64_t NowMs() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - start).count() / 1000;
}

// Gives the timeline and scheduler the same time base as the lateness measurement.
class SteadyClock : public AU_Clock {
 public:
  int64_t now() override { return NowMs(); }
};

// A socket on 127.0.0.1 that takes whatever comes; its port.
int Sink(uint16_t* port) {
  int handle = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  // The port in the zeroed address is 0, so the system picks a free one; getsockname below reads
  // back which.
  bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Asks for 8 MiB so that bursts do not overflow the socket; the system may grant less.
  int big = 8 << 20;
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  socklen_t size = sizeof address;
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return handle;
}

// Ends the program on failure, so callers can use the result unchecked. The stream is given the
// scheduler and timeline as plain pointers, so both must outlive it.
std::unique_ptr<AU_RTPOutputStream> OpenStream(AU_RTPScheduler* scheduler, AU_RTPTimeline* timeline,
                                               uint16_t port, uint32_t rate, uint32_t esId) {
  AU_RTPStreamSettings settings{scheduler, timeline, kLoopback, 30000,       port, "127.0.0.1", 96,
                                0,         false,    1,         kPacketSize, 1.0,  esId};
  auto stream = std::make_unique<AU_RTPOutputStream>(settings);
  AU_DecoderConfig config{90000, 0, 0, 0x20, 4, 0, 0, rate, rate, nullptr, 0};
  if (stream->open(&config) != 0) {
    fprintf(stderr, "rtp_output_bench: cannot open a stream\n");
    exit(1);
  }
  return stream;
}

// 8 KB units, each cut into packets, queued and sent by scheduler passes.
void UnitsPerSecond() {
  // The scheduler is not started here: its passes are called directly, so packetising and sending
  // are timed on this one thread.
  SteadyClock clock;
  AU_RTPTimeline timeline(&clock);
  AU_RTPScheduler scheduler(&clock);
  uint16_t port = 0;
  int sink = Sink(&port);
  auto stream = OpenStream(&scheduler, &timeline, port, 100000000, 1);
  std::vector<uint8_t> unit(8192, 0x5A);
  const int units = 20000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < units; ++i) {
    AU_AccessUnit au{i * 3600LL, i * 3600LL, 1, unit.data(), uint32_t(unit.size()), 0};
    stream->writeAU(&au);
    // A pass after every 16 units keeps the queue short. The time given lies far beyond any
    // unit's, so nothing waits to become due, and half the maximum leaves room for additions
    // without overflow.
    if (i % 16 == 15) scheduler.pass(INT64_MAX / 2);
  }
  scheduler.pass(INT64_MAX / 2);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 8192 bytes in payloads of 1436 need 5.7 packets, so each unit counts as 6.
  printf("packetiser + scheduler: %.0f units/s (8192-byte units, %.0f packets/s)\n",
         units / seconds, units * 6 / seconds);
  stream.reset();
  close(sink);
}

// Only the receiver thread adds values, and they are read after it is joined, so no lock is
// needed.
struct Lateness {
  std::vector<int64_t> ms;
};

// Units of one packet each, their decoding time in milliseconds written into them, fed
// 100 ms ahead of the clock; the receiver notes arrival minus that time.
void MeasureLateness(uint32_t totalRate, int streams, double seconds) {
  SteadyClock clock;
  AU_RTPTimeline timeline(&clock);
  AU_RTPScheduler scheduler(&clock);
  scheduler.start();
  std::vector<int> sinks(streams);
  std::vector<std::unique_ptr<AU_RTPOutputStream>> outputs;
  uint32_t rate = totalRate / streams;
  for (int s = 0; s < streams; ++s) {
    uint16_t port = 0;
    sinks[s] = Sink(&port);
    // Sending 1% faster than the feed keeps every packet at its due time.
    outputs.push_back(OpenStream(&scheduler, &timeline, port, rate + rate / 100, s + 1));
  }
  std::atomic<bool> done{false};
  Lateness lateness;
  std::thread receiver([&] {
    std::vector<pollfd> fds;
    for (int sink : sinks) fds.push_back({sink, POLLIN, 0});
    uint8_t buffer[2048];
    while (!done) {
      // The 10 ms limit lets the loop notice done even when no packets arrive.
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (pollfd& fd : fds) {
        if (!(fd.revents & POLLIN)) continue;
        ssize_t n = recv(fd.fd, buffer, sizeof buffer, 0);
        int64_t due = 0;
        // Shorter datagrams cannot hold the 12-byte header and the 8-byte due time. Both ends are
        // in this process, so the value needs no byte-order conversion.
        if (n >= 12 + 8) {
          memcpy(&due, buffer + 12, 8);
          lateness.ms.push_back(NowMs() - due);
        }
      }
    }
  });
  // One stream at 2 Mbit/s gives 1436 * 8 * 1000 / 2000000 = 5.744 ms; eight streams sharing that
  // rate give 45.952 ms each.
  double interval = kPayload * 8.0 * 1000.0 / rate;  // ms between units of one stream
  std::vector<uint8_t> unit(kPayload, 0x33);
  int64_t start = NowMs() + 50, end = start + int64_t(seconds * 1000);
  std::vector<int64_t> sent(streams, 0);
  while (NowMs() < end) {
    for (int s = 0; s < streams; ++s) {
      for (;;) {
        // Calculated from the unit count instead of by adding rounded steps, so rounding never
        // builds up: the first due times are 0, 5, 11 and 17 ms after start.
        int64_t dueMs = start + int64_t(sent[s] * interval);
        // The inner loop queues everything due within the next 100 ms, so a sleep that overruns
        // its 5 ms is made up on the next round.
        if (dueMs > NowMs() + 100 || dueMs >= end) break;
        memcpy(unit.data(), &dueMs, 8);
        // Milliseconds times 90 give the stream's 90000 Hz units.
        AU_AccessUnit au{dueMs * 90, dueMs * 90, 1, unit.data(), kPayload, 0};
        outputs[s]->writeAU(&au);
        ++sent[s];
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The last units may have been queued up to 100 ms early, so the receiver stays on long enough
  // for them to be sent and arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  done = true;
  receiver.join();
  // The streams go before the scheduler they were given, and the sockets are closed only once the
  // receiver has stopped polling them.
  outputs.clear();
  scheduler.stop();
  for (int sink : sinks) close(sink);
  std::vector<int64_t>& ms = lateness.ms;
  std::sort(ms.begin(), ms.end());
  int64_t total = 0;
  for (int64_t n : sent) total += n;
  // With no values there is no median and no last element to read below.
  if (ms.empty()) {
    printf("%5.1f Mbit/s %d stream(s): nothing received\n", totalRate / 1e6, streams);
    return;
  }
  // The percentiles are positions in the sorted list: with 350 values p50 is index 175 and p99
  // index 346. Comparing received with total shows any loss.
  printf(
      "%5.1f Mbit/s %d stream(s): %zu of %lld packets, lateness p50 %lld ms, p99 %lld ms, max %lld "
      "ms\n",
      totalRate / 1e6, streams, ms.size(), static_cast<long long>(total),
      static_cast<long long>(ms[ms.size() / 2]), static_cast<long long>(ms[ms.size() * 99 / 100]),
      static_cast<long long>(ms.back()));
}

}  // namespace

int main(int argc, char** argv) {
  // atof returns 0 for text that is not a number, which then leads to the usage message.
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) {
    fprintf(stderr, "usage: rtp_output_bench [seconds per run]\n");
    return 2;
  }
  UnitsPerSecond();
  for (uint32_t rate : {2000000u, 15000000u}) {
    for (int streams : {1, 4, 8}) MeasureLateness(rate, streams, seconds);
  }
  return 0;
}
