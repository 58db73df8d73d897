// kr4mab on the network: an RTP session that ffmpeg receives from our SDP. Real-time, so
// these run alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "kr4mab_fixture.h"

namespace {

using kr4mabtest::Kr4mab;
using kr4mabtest::kTool;
using kr4mabtest::ToolRun;

// Whether a socket, of this process or another, holds the UDP port on the loopback.
bool Held(int port) {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  close(probe);
  return taken;
}

// An even UDP port whose next three are free too on the loopback: the video and audio RTP
// and RTCP ports of a session, which other runs on the machine must not share.
int FreePorts() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = 20000 + 4 * int(random() % 10000);
    bool free = true;
    for (int i = 0; i < 4 && free; ++i) free = !Held(base + i);
    if (free) return base;
  }
  return 7000;
}

class Kr4mabRtp : public Kr4mab {
 protected:
  // ffmpeg, started first on the SDP that a short run of the same settings writes, receives
  // the session of a run with `arguments` added into `received`, with its output options
  // `outputs` (with -copyts the time stamps stay as the streams carry them, else each stream
  // starts from 0). `common` sends to the four ports from `ports` on.
  static ToolRun ReceiveSession(const std::string& common, int ports, const std::string& arguments,
                                const std::string& received, const std::string& outputs);
};

ToolRun Kr4mabRtp::ReceiveSession(const std::string& common, int ports,
                                  const std::string& arguments, const std::string& received,
                                  const std::string& outputs) {
  const std::string sdp = received + ".sdp";
  if (Tool(common + " --sdp " + sdp + " --seconds 0.2").status != 0) return {-1, "no SDP"};
  const std::string pidFile = received + ".pid";
  int status = 0;
  ostest::RunCommand("(ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " + sdp +
                         " -map 0:v:0 -map 0:a:0 " + outputs + " -y " + received + " > " +
                         received + ".log 2>&1 & echo $! > " + pidFile + ")",
                     &status);
  // The session starts once ffmpeg holds all four ports (or has ended: then it fails).
  const pid_t ffmpeg = std::atoi(ostest::ReadText(pidFile).c_str());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!(Held(ports) && Held(ports + 1) && Held(ports + 2) && Held(ports + 3)) &&
         kill(ffmpeg, 0) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ToolRun run = Tool(common + " --sdp " + sdp + arguments);
  // Our goodbyes end ffmpeg's input; it finishes the file then. The interrupt is for a
  // goodbye lost on the way.
  ostest::RunCommand("pid=$(cat " + pidFile +
                         "); for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; "
                         "done; kill -INT $pid 2>/dev/null; "
                         "while kill -0 $pid 2>/dev/null; do sleep 0.1; done",
                     &status);
  return run;
}

// ffmpeg receives nearly every frame and every sound unit the MP4 of the same run holds,
// both starting together.
TEST_F(Kr4mabRtp, RtpSessionReceivedByFfmpegFromOurSdp) {
  MakeLongClips();
  const std::string received = Path("received.mkv");
  const int ports = FreePorts();
  const std::string common = "--video " + Path("cif.y4m") + " --audio " + Path("tone.wav") +
                             " --rtp 127.0.0.1:" + std::to_string(ports);
  // Ten seconds, so that the sound the coder still holds at the stop stays under 2 %.
  ToolRun run =
      ReceiveSession(common, ports, " --seconds 10 --mp4 " + Path("same.mp4"), received, "-c copy");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string probed =
      Probe(received, "-count_frames -show_entries stream=codec_name,start_time,nb_read_frames");
  std::istringstream streams(probed);
  std::vector<std::string> fields;
  for (std::string field; std::getline(streams, field, '\n');) {
    std::istringstream parts(field);
    for (std::string part; std::getline(parts, part, ',');) fields.push_back(part);
  }
  ASSERT_EQ(fields.size(), 6u) << probed << ostest::ReadText(received + ".log");
  EXPECT_EQ(fields[0], "mpeg4");
  EXPECT_GE(std::atoi(fields[2].c_str()), 245);
  EXPECT_EQ(fields[3], "aac");
  EXPECT_GE(std::atoi(fields[5].c_str()), int(10 * 48000 / 1024 * 0.98));
  EXPECT_EQ(fields[5] + "\n",
            Probe(Path("same.mp4"), "-select_streams a -show_entries stream=nb_frames"));
  EXPECT_LE(std::fabs(std::atof(fields[1].c_str()) - std::atof(fields[4].c_str())), 0.1)
      << probed << run.output << ostest::ReadText(received + ".log");
}

// The clicks of the WAV reach ffmpeg where the MP4 of the same run has them, against the
// pictures: the RTP time stamps present the coder's priming ahead of the input, as the
// file's edit list skips it, and with B-VOPs the pictures' reordering delay, as the edit
// starts at the first picture shown. ffmpeg lines the streams up by the sender reports, and
// its first stamps may jump when the reports come in (a stream taken before its first report
// starts at its first packet's stamp), so the RTP side is judged on the clicks of the last
// 100 ms.
class Kr4mabRtpBFrames : public Kr4mabRtp, public testing::WithParamInterface<int> {};

TEST_P(Kr4mabRtpBFrames, RtpSoundIsInTimeWithTheFile) {
  MakeLongClips();
  const std::string bframes = std::to_string(GetParam());
  const std::vector<double> places = MakeClicks("clicks4_" + bframes + ".wav", 4);
  const std::string received = Path("clicks" + bframes + ".mkv"),
                    file = Path("clicks" + bframes + ".mp4");
  const int ports = FreePorts();
  const std::string common = "--video " + Path("cif.y4m") + " --audio " +
                             Path("clicks4_" + bframes + ".wav") + " --bframes " + bframes +
                             " --seconds 4 --rtp 127.0.0.1:" + std::to_string(ports);
  // ffmpeg copying the received B-VOPs leaves some without a stamp and stops: it decodes them,
  // keeping each picture's received stamp (by default it rounds them to whole pictures from
  // where its time line starts, the first report or packet it met, which moves the pictures
  // against the sound by up to half a picture).
  ToolRun run = ReceiveSession(
      common, ports, " --mp4 " + file, received,
      "-c:v rawvideo -enc_time_base:v 1/90000 -fps_mode:v passthrough -c:a copy -copyts");
  ASSERT_EQ(run.status, 0) << run.output;
  const double lastPicture = 99 / 25.0;
  const std::vector<double> kept = ClickOffsets(file, places, lastPicture);
  for (size_t i = 0; i < places.size(); ++i)
    EXPECT_NEAR(kept[i], 0.0, 0.005) << "the click at " << places[i] << " s in the file";
  // ffmpeg at times stalls the received pictures' stamps after a sender report; the sound
  // cannot be timed against such a picture line.
  std::istringstream pictures(Probe(received, "-select_streams v:0 -show_entries packet=pts_time"));
  std::vector<double> shown;
  for (double pts; pictures >> pts;) shown.push_back(pts);
  std::sort(shown.begin(), shown.end());
  ASSERT_GE(shown.size(), 10u);
  for (size_t k = shown.size() - 9; k < shown.size(); ++k)
    if (std::fabs(shown[k] - shown[k - 1] - 0.04) > 0.002)
      GTEST_SKIP() << "ffmpeg's picture stamps end unevenly: " << shown[k - 1] << ", " << shown[k];
  const std::vector<double> sent = ClickOffsets(received, places, lastPicture);
  // Matroska keeps milliseconds: each stream's stamps move by up to half of one.
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i] > 3.8) {
      EXPECT_NEAR(sent[i], 0.0, 0.0011) << "the click at " << places[i] << " s over RTP";
    }
}

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabRtpBFrames, testing::Values(0, 2));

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

Captured ReadCapture(const std::string& pcap, int port) {
  const std::string rtp = std::to_string(port), rtcp = std::to_string(port + 1);
  int status = 0;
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
    fields.resize(5);
    const double arrival = std::atof(fields[0].c_str());
    if (!fields[1].empty()) {
      captured.packets.emplace_back(arrival, uint32_t(std::stoul(fields[1])));
    } else if (!fields[2].empty()) {
      // The first report of a compound packet: the SR leads it.
      const double stated =
          double(std::stoul(fields[2].substr(0, fields[2].find(' ')))) - 2208988800.0 +
          double(std::stoul(fields[3].substr(0, fields[3].find(' ')))) / 4294967296.0;
      captured.reports.push_back({arrival, stated, uint32_t(std::stoul(fields[4]))});
    }
  }
  return captured;
}

// Which packets of a stream are timed: every one; the first of each unit (the pacing spreads
// the others of a large unit after it); or the first of each unit shown after all before it,
// its reference pictures (its B pictures leave after the later reference they are decoded
// after, held back by the session's reordering delay, as the other streams are).
enum class Timed { kPackets, kUnits, kReferences };

// How long after the time of day that the stream's first sender report gives their content
// the stream's timed packets arrived, as (content time after the first packet's, delay) pairs.
std::vector<std::pair<double, double>> Delays(const Captured& stream, double rate, Timed timed) {
  std::vector<std::pair<double, double>> delays;
  if (stream.reports.empty()) return delays;
  const Captured::Report& report = stream.reports.front();
  int32_t latest = INT32_MIN, previous = INT32_MIN;
  for (const auto& [arrival, timestamp] : stream.packets) {
    const int32_t ticks = int32_t(timestamp - report.rtp);
    // A unit's packets follow one another.
    if ((timed == Timed::kReferences && ticks <= latest) ||
        (timed == Timed::kUnits && ticks == previous))
      continue;
    latest = std::max(latest, ticks);
    previous = ticks;
    delays.emplace_back(int32_t(timestamp - stream.packets.front().second) / rate,
                        arrival - report.stated - ticks / rate);
  }
  return delays;
}

// The sender's own starvation, measured while it runs: every 50 ms, how long each thread of
// the process whose id `pidFile` comes to hold waited on a run queue for a processor
// (/proc/PID/task/*/schedstat, its second field). A spell is a sample in which one of them
// waited 20 ms or more: a coder or a sending thread kept that long from the processor gives
// its units late, which no pacing mends.
class StarvationMeter {
 public:
  explicit StarvationMeter(std::string pidFile)
      : pidFile_(std::move(pidFile)), thread_([this] { Sample(); }) {}
  ~StarvationMeter() { Stop(); }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The spells, as spans of the time of day (seconds); joined where they meet.
  const std::vector<std::pair<double, double>>& Spells() const { return spells_; }
  double Seconds() const {
    double total = 0;
    for (const auto& [from, to] : spells_) total += to - from;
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
  static double Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  }
  void Sample() {
    constexpr double kInterval = 0.05, kStarved = 0.02;
    std::string pid;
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
      for (const auto& task :
           std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
        std::istringstream stat(ostest::ReadText(task.path().string() + "/schedstat"));
        double running = 0, queued = -1;
        if (!(stat >> running >> queued)) continue;
        const std::string tid = task.path().filename().string();
        const auto known = waited.find(tid);
        if (known != waited.end()) most = std::max(most, (queued - known->second) * 1e-9);
        waited[tid] = queued;
      }
      if (error) break;  // the sender has ended
      samples_.emplace_back(now, most);
      if (most >= kStarved) {
        if (!spells_.empty() && spells_.back().second >= last) spells_.back().second = now;
        else spells_.emplace_back(last, now);
      }
      last = now;
    }
  }

  std::string pidFile_;
  std::atomic<bool> done_{false};
  std::vector<std::pair<double, double>> spells_;
  std::vector<std::pair<double, double>> samples_;  // time of day, the most a thread waited
  std::thread thread_;
};

// The time of day of the content of a stream's first packet, by its first sender report.
double ContentOrigin(const Captured& stream, double rate) {
  const Captured::Report& report = stream.reports.front();
  return report.stated + int32_t(stream.packets.front().second - report.rtp) / rate;
}

bool Within(const std::vector<std::pair<double, double>>& spans, double at) {
  for (const auto& [from, to] : spans)
    if (at >= from && at <= to) return true;
  return false;
}

// The median delay of the content from `from` to `to` seconds after the report's.
double MedianDelay(const std::vector<std::pair<double, double>>& delays, double from, double to) {
  std::vector<double> within;
  for (const auto& [content, delay] : delays)
    if (content >= from && content < to) within.push_back(delay);
  if (within.empty()) return NAN;
  std::nth_element(within.begin(), within.begin() + within.size() / 2, within.end());
  return within[within.size() / 2];
}

// How many units a stream's packets carry: its distinct time stamps.
size_t Units(const Captured& stream) {
  std::vector<uint32_t> stamps;
  for (const auto& packet : stream.packets) stamps.push_back(packet.second);
  std::sort(stamps.begin(), stamps.end());
  return size_t(std::unique(stamps.begin(), stamps.end()) - stamps.begin());
}

// A session that GStreamer's receiver (sdpdemux with its jitter buffer and lip sync, at its
// default latency of 200 ms) takes from our SDP, of pictures that flash white and loud sound
// that clicks at the same moments every 2 s: from a clip of camera-like pictures (temporal
// noise) and noisy music, which code far above their nominal rates, or from the engine's
// own capture of test devices playing such a clip, also recorded into an MP4.
struct GstSession {
  const char* name;
  int seconds;
  int bframes;
  int abitrate;  // kbit/s
  bool capture;
  bool pattern = false;  // a capture of the devices' own pattern and tone, without marks
  bool paused = false;   // the sender stopped for 120 ms at a quarter, half and three quarters
};

// GStreamer decodes every picture and sound unit sent, and plays each click with its flash
// (within 20 ms, 5 ms for a capture, whose MP4 must hold them within 5 ms too); a capture on
// the loopback shows both streams leaving at one delay after their content (the medians of
// all their units within 20 ms: with B-VOPs the session's reordering delay), the sound's not
// creeping (its last third's median within 20 ms of its first's), and each stream's units in
// order (a video's reference pictures) within 100 ms of each other and no packet more than the
// receiver's 200 ms after the earliest, except those that left in a spell in which a thread of
// the sender measurably waited for a processor, or half a second after; every sender report
// states the time it was sent; a capture ends within a second of --seconds. A capture's coder
// falling behind real time, or spells over half of the session, skip what only real time can
// show. The default pattern's capture has no marks. The marked sessions stop the sender
// (SIGSTOP) for 120 ms three times, as a machine that takes its processors away would: what
// left in a pause or half a second after is not timed, but every mark still plays in time; a
// pause that a busy machine stretched past the receiver's 200 ms excuses the marks up to 5 s
// after it.
// The session runs from gst_session.sh beside this file. KR4MAB_SESSION_SECONDS makes every
// session that long, for measuring by hand.
class Kr4mabGstreamer : public Kr4mabRtp, public testing::WithParamInterface<GstSession> {
 protected:
  static constexpr double kReceiverBuffer = 0.2;  // GStreamer's jitter buffer at its defaults
  // Each flash: the first mostly white picture; each click: the first sample above a level
  // the music never reaches, by the stamp of the decoded frame that holds it; and every
  // picture's time.
  static void FindMarks(const std::string& file, std::vector<double>* flashes,
                        std::vector<double>* clicks, std::vector<double>* pictures) {
    std::istringstream luma(Probe("movie=" + file + ",signalstats",
                                  "-f lavfi -show_entries frame=pts_time:frame_tags=lavfi."
                                  "signalstats.YAVG"));
    bool white = false;
    for (std::string line; std::getline(luma, line);) {
      const double at = std::atof(line.c_str()),
                   level = std::atof(line.c_str() + line.find(',') + 1);
      pictures->push_back(at);
      if (level > 200 && !white) flashes->push_back(at);
      white = level > 200;
    }
    const StampedSound sound = ReadSound(file);
    long last = -48000;
    for (long i = 0; i < long(sound.samples.size()); ++i) {
      if (std::abs(sound.samples[size_t(i)]) <= 12000 || i - last < 4800) continue;
      last = i;
      clicks->push_back(sound.stampOf(i));
    }
  }
  // Click minus flash at each mark, in milliseconds, each within `tolerance` seconds. Every
  // click is heard; a mark is excused where the content (seconds from the start) lies in an
  // `excused` span, or where the pictures around it are not every 40 ms on the middle one's
  // grid (a live capture that fell behind dropped some, and the flash may be among them).
  static std::string ExpectMarksTogether(
      const std::string& file, const std::vector<double>& places, double tolerance,
      const std::vector<std::pair<double, double>>& excused = {}) {
    std::vector<double> flashes, clicks, pictures;
    FindMarks(file, &flashes, &clicks, &pictures);
    EXPECT_EQ(clicks.size(), places.size()) << file;
    std::sort(pictures.begin(), pictures.end());
    // The grid is the middle picture's: a receiver's first pictures may come off it while it
    // settles.
    const double grid = pictures.empty() ? 0 : pictures[pictures.size() / 2];
    auto regular = [&](double at) {
      auto next = std::lower_bound(pictures.begin(), pictures.end(), at - 0.1);
      for (int k = 0; k < 4; ++k, ++next) {
        if (next == pictures.end() || next + 1 == pictures.end() ||
            std::fabs(*(next + 1) - *next - 0.04) > 0.002)
          return false;
        const double slots = (*next - grid) / 0.04;
        if (std::fabs(slots - std::round(slots)) > 0.05) return false;
      }
      return true;
    };
    std::string offsets;
    for (size_t i = 0; i < clicks.size(); ++i) {
      const double click = clicks[i];
      auto flash = std::min_element(flashes.begin(), flashes.end(), [&](double a, double b) {
        return std::fabs(a - click) < std::fabs(b - click);
      });
      const bool found = flash != flashes.end() && std::fabs(*flash - click) < 0.5;
      if ((i < places.size() && Within(excused, places[i])) || !regular(click)) {
        offsets += " (excused)";
        continue;
      }
      EXPECT_TRUE(found) << file << ": no flash for the click at " << click << " s";
      if (!found) continue;
      offsets += " " + std::to_string(std::lround((click - *flash) * 1000));
      EXPECT_NEAR(click - *flash, 0.0, tolerance) << file << ": the mark at " << *flash << " s";
    }
    return offsets;
  }
};

TEST_P(Kr4mabGstreamer, SoundAndPicturesLeaveAndPlayTogether) {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1 && gst-inspect-1.0 sdpdemux >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace (unshare -n) or no GStreamer sdpdemux";
  const GstSession session = GetParam();
  const char* asked = std::getenv("KR4MAB_SESSION_SECONDS");
  const int seconds = asked != nullptr ? std::atoi(asked) : session.seconds;
  const std::string dir = Path(std::string("gst_") + session.name);
  std::filesystem::create_directories(dir);
  // The devices play their clip once: it runs a second past the capture.
  const int frames = (seconds + (session.capture ? 1 : 0)) * 25;
  std::string flashes, clicks;
  std::vector<double> places;
  for (int n = 13; n < seconds * 25 - 2; n += 50) {
    places.push_back(n / 25.0);
    flashes += (flashes.empty() ? "" : "+") + std::string("eq(n,") + std::to_string(n) + ")";
    // A click of 1 ms, which the sound coder keeps loud.
    clicks += (clicks.empty() ? "" : "+") + std::string("between(n,") + std::to_string(n * 1920) +
              "," + std::to_string(n * 1920 + 47) + ")";
  }
  // A capture's pictures are PAL, without the noise, which the sanitizer build would not code
  // in real time at that size. Three seconds of pictures repeat for the whole clip (making
  // minutes of noise took a busy machine a minute).
  if (!session.pattern) {
    Make("-f lavfi -i testsrc2=size=" +
         std::string(session.capture ? "720x576:rate=25"
                                     : "352x288:rate=25 -vf noise=alls=12:allf=t+u") +
         " -frames:v 75 -pix_fmt yuv420p " + dir + "/base.y4m");
    Make("-stream_loop -1 -i " + dir + "/base.y4m -vf \"drawbox=c=white:t=fill:enable='" + flashes +
         "'\" -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p " + dir +
         "/flash.y4m -f lavfi -i \"aevalsrc='0.15*(2*random(0)-1)+0.1*sin(2*PI*440*t)+0.9*(" +
         clicks + ")':s=48000:d=" + std::to_string(frames / 25) + "\" -ac 2 " + dir + "/click.wav");
  }
  const std::string source = session.capture
                                 ? " --capture --mp4 " + dir + "/cap.mp4"
                                 : " --video " + dir + "/flash.y4m --audio " + dir + "/click.wav";
  const std::string common = kTool + source + " --bframes " + std::to_string(session.bframes) +
                             " --abitrate " + std::to_string(session.abitrate) +
                             " --rtp 127.0.0.1:7000";
  const std::string received = dir + "/got.mkv";
  // Each pause comes 0.3 s into a second, shortly before a mark.
  std::string pauses;
  if (session.paused)
    for (int quarter = 1; quarter <= 3; ++quarter)
      pauses += (pauses.empty() ? "" : " ") + std::to_string(seconds * quarter / 4) + ".3";
  const std::string devices = session.pattern ? std::string()
                                              : "KR4_CAPTURE_DEVICES='video=Cam|" + dir +
                                                    "/flash.y4m;audio=Mic|" + dir + "/click.wav' ";
  std::filesystem::remove(dir + "/sender.pid");
  StarvationMeter meter(dir + "/sender.pid");
  const std::string output = ostest::RunCommand(
      devices + "unshare -n sh " + std::string(KR4_SOURCE_DIR) +
          "/tools/kr4mab/tests/gst_session.sh " + dir + " " + std::to_string(seconds) + " " +
          (session.capture ? "1" : "0") + " '" + pauses + "' " + common + " 2>&1",
      &status);
  meter.Stop();
  // The pauses as they came, spans of the time of day.
  std::vector<std::pair<double, double>> paused;
  std::istringstream pauseLines(ostest::ReadText(dir + "/pauses.txt"));
  for (double from, to; pauseLines >> from >> to;) paused.emplace_back(from, to);
  EXPECT_EQ(paused.size(), session.paused ? 3u : 0u) << output;
  const std::string said = output + ostest::ReadText(dir + "/run.txt") +
                           ostest::ReadText(dir + "/progress.txt") +
                           ostest::ReadText(dir + "/gst.txt");
  ASSERT_NE(output.find("status 0\n"), std::string::npos) << said;
  const Captured video = ReadCapture(dir + "/cap.pcap", 7000),
                 audio = ReadCapture(dir + "/cap.pcap", 7002);
  // Every picture and every sound unit sent is decoded (the coder's priming is not sound).
  EXPECT_EQ(PacketTimes(received, 0).size(), Units(video)) << said;
  const StampedSound sound = ReadSound(received);
  EXPECT_GE(long(sound.samples.size()), long(Units(audio) - 1) * 1024) << said;
  if (!session.capture) {
    EXPECT_EQ(Units(video), size_t(seconds * 25)) << said;
    EXPECT_GE(long(sound.samples.size()), long(seconds * 48000) - 1024) << said;
  }
  const auto videoDelays = Delays(video, 90000, Timed::kUnits),
             audioDelays = Delays(audio, 48000, Timed::kUnits);
  const std::vector<std::pair<double, double>>& spells = meter.Spells();
  const double starvedSeconds = meter.Seconds();
  std::printf(
      "a thread of the sender waited for a processor 20 ms or more of 50 ms in %zu "
      "spells, %.1f s\n",
      spells.size(), starvedSeconds);
  ASSERT_FALSE(video.reports.empty() || audio.reports.empty()) << said;
  // A receiver takes a while to settle after late packets: the marks from three seconds
  // before a unit that a measured spell made late (80 ms over its stream's median) to five
  // after are excused.
  std::vector<std::pair<double, double>> unsettled;
  if (session.capture) {
    if (!session.pattern)
      std::printf("click minus flash in the file (ms):%s\n",
                  ExpectMarksTogether(dir + "/cap.mp4", places, 0.005).c_str());
    // However late the capture's threads ran, its pictures lie on their grid.
    std::istringstream stamps(
        Probe(dir + "/cap.mp4", "-select_streams v:0 -show_entries packet=pts_time"));
    for (double at; stamps >> at;)
      EXPECT_NEAR(std::remainder(at, 0.04), 0.0, 0.0005) << "a picture of the file at " << at;
  }
  struct Leaving {
    double least = INFINITY, most = -INFINITY, last = -INFINITY, median = NAN;
  };
  auto leaving = [&](const Captured& stream, double rate, const char* name) {
    const auto references = Delays(stream, rate, Timed::kReferences),
               units = Delays(stream, rate, Timed::kUnits),
               packets = Delays(stream, rate, Timed::kPackets);
    const double origin = ContentOrigin(stream, rate);
    Leaving figures;
    figures.median = MedianDelay(units, -1, seconds);
    // A packet that left while the sender was starved, or within half a second after (its
    // coder catching up), is excused; so is one late by no more than the sender's threads
    // waited for a processor in the second before it left.
    auto starved = [&](double content, double delay) {
      const double left = origin + content + delay;
      const bool inSpell = std::any_of(spells.begin(), spells.end(), [left](const auto& spell) {
        return left >= spell.first && left <= spell.second + 0.5;
      });
      const double late = delay - figures.median;
      return inSpell || (late > 0 && late <= meter.WaitedBefore(left, 1.0));
    };
    // A packet that left in a pause of the sender, or within half a second after, is late by
    // the pause: its timing is not measured, but its mark still plays with the others.
    auto timed = [&](double content, double delay) {
      const double left = origin + content + delay;
      return !starved(content, delay) &&
             std::none_of(paused.begin(), paused.end(), [left](const auto& pause) {
               return left >= pause.first && left <= pause.second + 0.5;
             });
    };
    for (const auto& [content, delay] : references)
      if (timed(content, delay))
        figures.least = std::min(figures.least, delay),
        figures.most = std::max(figures.most, delay);
    for (const auto& [content, delay] : packets)
      if (timed(content, delay)) figures.last = std::max(figures.last, delay);
    for (const auto& [content, delay] : units)
      if (delay - figures.median > 0.08 && starved(content, delay))
        unsettled.emplace_back(content - 3, content + 5);
    // A pause that a busy machine stretched past the receiver's whole buffer is no hiccup it
    // rides out: GStreamer then retimes the streams from their late packets, and its lip sync
    // may shift the sound for a report's interval.
    for (const auto& [from, to] : paused)
      if (to - from > kReceiverBuffer) unsettled.emplace_back(from - origin - 1, to - origin + 5);
    std::printf(
        "%s: units in order leave %.1f to %.1f ms after their content (median of all %.1f), the "
        "last packet %.1f (not starved); %zu marks' spans unsettled so far\n",
        name, figures.least * 1000, figures.most * 1000, figures.median * 1000, figures.last * 1000,
        unsettled.size());
    return figures;
  };
  const Leaving pictures = leaving(video, 90000, "pictures"),
                sounds = leaving(audio, 48000, "sound");
  const double soundFirst = MedianDelay(audioDelays, -1, seconds / 3.0),
               soundLast = MedianDelay(audioDelays, seconds * 2 / 3.0, seconds);
  std::printf("sound: median delay %.1f ms in the first third, %.1f ms in the last\n",
              soundFirst * 1000, soundLast * 1000);
  double took = 0;
  if (session.capture) {
    took = std::atof(output.c_str() + output.find("took ") + 5) - seconds;
    // What the sender waited for a processor while it stopped is the machine's, not the stop's.
    const double ended = std::atof(output.c_str() + output.find(" ended ") + 7),
                 waited = meter.WaitedBefore(ended, took + 0.1);
    std::printf(
        "the capture ended %.2f s after --seconds; its threads waited %.2f s of it for a "
        "processor\n",
        took, waited);
    took -= waited;
    // The sanitizer build codes PAL pictures barely in real time: on a busy machine its
    // pictures queue up behind the coder, which no pacing mends (nor is it seen when no picture
    // left outside a spell to time the others by).
    if (std::isinf(pictures.least) || pictures.median - pictures.least > 0.1)
      GTEST_SKIP() << "the capture's coder fell behind real time (its pictures' median delay "
                   << pictures.median << " s, the least timed " << pictures.least
                   << " s): the machine is too busy to time the sending";
  }
  // However busy the machine, the two streams leave at one delay after their content, and the
  // sound's in its last third is what it was in its first.
  EXPECT_NEAR(pictures.median, sounds.median, 0.02) << said;
  EXPECT_NEAR(soundLast, soundFirst, 0.02) << said;
  // Beside `stress --cpu 4` on its two processors the sender measurably waits in spells over
  // about a third of the session; only a machine busier still skips.
  if (starvedSeconds > seconds * 0.5)
    GTEST_SKIP() << "the sender's threads waited for a processor in spells of " << starvedSeconds
                 << " s: too busy to time the sending";
  if (!session.pattern)
    std::printf(
        "click minus flash as GStreamer plays them (ms):%s\n",
        ExpectMarksTogether(received, places, session.capture ? 0.005 : 0.02, unsettled).c_str());
  EXPECT_LE(took, 1.0) << said;
  for (const auto& [stream, figures, name] :
       {std::tuple(&video, pictures, "pictures"), std::tuple(&audio, sounds, "sound")}) {
    EXPECT_LE(figures.most - figures.least, 0.1) << name;
    EXPECT_LT(figures.last - figures.least, kReceiverBuffer)
        << name << ": a packet the receiver's jitter buffer gave up on";
    EXPECT_GE(stream->reports.size(), 3u);
    double worst = 0;
    for (const Captured::Report& report : stream->reports) {
      // A report built just before a busy machine lets the sender send it still states
      // its own moment, not its content's, which lay up to seconds away.
      EXPECT_NEAR(report.arrival, report.stated, 0.02) << "a sender report";
      worst = std::max(worst, std::fabs(report.arrival - report.stated));
    }
    std::printf("%s: %zu sender reports, arrival minus stated time at most %.2f ms\n", name,
                stream->reports.size(), worst * 1000);
  }
}

// A suite per session, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Long, Kr4mabGstreamer,
                         testing::Values(GstSession{"long", 150, 2, 64, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NoBVops, Kr4mabGstreamer,
                         testing::Values(GstSession{"no_bvops", 150, 0, 192, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(MarkedCapture, Kr4mabGstreamer,
                         testing::Values(GstSession{"capture", 12, 0, 128, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(PatternCapture, Kr4mabGstreamer,
                         testing::Values(GstSession{"pattern", 60, 0, 128, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip read through a pipe whose writer pauses twice for 0.6 s (a disk busy with another
// file, a network share) changes no departure: the read runs ahead of the feeding, and every
// unit of both streams leaves within 50 ms of its stream's median delay after its content,
// except where the sender's own threads were measured waiting for a processor.
TEST_F(Kr4mabRtp, APausedInputLeavesThePacketsOnTime) {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  MakeLongClips();
  const std::string dir = Path("paused_input");
  std::filesystem::create_directories(dir);
  const std::string clip = Path("cif.y4m");
  const long size = long(std::filesystem::file_size(clip)), first = size * 4 / 10,
             second = size * 7 / 10;
  ostest::WriteText(
      dir + "/run.sh",
      "ip link set lo up\ntshark -i lo -f udp -w " + dir + "/cap.pcap > " + dir +
          "/tshark.txt 2>&1 &\nt=$!\nfor i in $(seq 1200); do grep -q Capturing " + dir +
          "/tshark.txt && break; sleep 0.05; done\nrm -f " + dir + "/slow.y4m; mkfifo " + dir +
          "/slow.y4m\n{ head -c " + std::to_string(first) + " " + clip + "; sleep 0.6; tail -c +" +
          std::to_string(first + 1) + " " + clip + " | head -c " + std::to_string(second - first) +
          "; sleep 0.6; tail -c +" + std::to_string(second + 1) + " " + clip + "; } > " + dir +
          "/slow.y4m &\n" + kTool + " --video " + dir + "/slow.y4m --audio " + Path("tone.wav") +
          " --rtp 127.0.0.1:7000 > " + dir + "/run.txt 2>&1 &\nk=$!\necho $k > " + dir +
          "/sender.pid\nwait $k; echo \"status $?\"\nsleep 0.5; kill -INT $t; wait $t\n");
  std::filesystem::remove(dir + "/sender.pid");
  StarvationMeter meter(dir + "/sender.pid");
  const std::string output = ostest::RunCommand("unshare -n sh " + dir + "/run.sh 2>&1", &status);
  meter.Stop();
  const std::string said = output + ostest::ReadText(dir + "/run.txt");
  ASSERT_NE(output.find("status 0\n"), std::string::npos) << said;
  const std::vector<std::pair<double, double>>& spells = meter.Spells();
  // A coder that a busy machine slows refuses pictures, which the summary counts.
  const std::string summary = ostest::ReadText(dir + "/run.txt");
  const size_t counted = summary.find(" dropped");
  ASSERT_NE(counted, std::string::npos) << said;
  const size_t dropped = size_t(std::atoi(summary.c_str() + summary.rfind(", ", counted) + 2));
  for (const auto& [port, rate, units] :
       {std::tuple(7000, 90000.0, 250 - dropped), std::tuple(7002, 48000.0, size_t(460))}) {
    const Captured stream = ReadCapture(dir + "/cap.pcap", port);
    ASSERT_FALSE(stream.reports.empty()) << said;
    EXPECT_GE(Units(stream), units) << said;
    const auto delays = Delays(stream, rate, Timed::kUnits);
    const double median = MedianDelay(delays, -1, 1e9), origin = ContentOrigin(stream, rate);
    double worst = 0;
    for (const auto& [content, delay] : delays) {
      const double left = origin + content + delay;
      const bool starved = std::any_of(spells.begin(), spells.end(), [left](const auto& spell) {
        return left >= spell.first && left <= spell.second + 0.5;
      });
      if (!starved) worst = std::max(worst, delay - median);
    }
    std::printf("port %d: median delay %.1f ms, the latest unit %.1f ms over it\n", port,
                median * 1000, worst * 1000);
    EXPECT_LE(worst, 0.05) << "port " << port << " " << said;
  }
  if (meter.Seconds() > 5)
    GTEST_SKIP() << "the sender's threads waited for a processor in spells of " << meter.Seconds()
                 << " s: too busy to time the sending";
}

// Each packet of a file's or a received session's stream as framemd5 writes it: the stream
// index and the packet's hash, in order.
std::vector<std::pair<int, std::string>> PacketHashes(const std::string& file) {
  int status = 0;
  std::istringstream lines(ostest::RunCommand(
      "ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -map 0:a:0 -c copy -f framemd5 - 2>&1",
      &status));
  std::vector<std::pair<int, std::string>> packets;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');)
      fields.push_back(cell.substr(cell.find_first_not_of(' ')));
    // Side data (the priming a file skips) may follow the hash.
    if (fields.size() >= 6) packets.emplace_back(std::atoi(fields[0].c_str()), fields[5]);
  }
  return packets;
}

// The engine's own capture sent over RTP, with ffmpeg receiving, inside a network namespace
// of the test's own: the run ends when --seconds have passed, or at a SIGINT once two seconds
// are captured, with status 0; the file holds the captured time and every picture and sound
// unit that ffmpeg received. With its video coder beside `stress` on one processor, behind real
// time, the stop drops the pictures queued for it, which the summary counts, and ends within a
// second of --seconds. kr4mab runs under a limit only a hang reaches.
struct CaptureStop {
  const char* name;
  bool interrupt;
  bool file;
  bool loaded = false;
  bool listener = true;  // ffmpeg receives; without it nobody listens on the ports
};

// The time of day of each RTCP goodbye in a capture, by its destination port.
std::map<int, double> Goodbyes(const std::string& pcap, const std::vector<int>& ports) {
  std::string decode;
  for (int port : ports) decode += " -d udp.port==" + std::to_string(port) + ",rtcp";
  int status = 0;
  std::istringstream lines(ostest::RunCommand("tshark -r '" + pcap + "'" + decode +
                                                  " -Y 'rtcp.pt==203' -T fields -E separator=, "
                                                  "-e udp.dstport -e frame.time_epoch 2>&1",
                                              &status));
  std::map<int, double> byes;
  for (std::string line; std::getline(lines, line);)
    if (line.find(',') != std::string::npos)
      byes[std::atoi(line.c_str())] = std::atof(line.c_str() + line.find(',') + 1);
  return byes;
}

// The processors this process may run on: the last one, and the others as a taskset list
// (empty when there is only one).
std::pair<std::string, std::string> LastAndOtherProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  std::string others;
  for (size_t i = 0; i + 1 < cpus.size(); ++i)
    others += (others.empty() ? "" : ",") + std::to_string(cpus[i]);
  return {std::to_string(cpus.empty() ? 0 : cpus.back()), others};
}

class Kr4mabCaptureRtp : public Kr4mabRtp, public testing::WithParamInterface<CaptureStop> {};

TEST_P(Kr4mabCaptureRtp, LiveCaptureSessionStopsWhenAsked) {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const CaptureStop stop = GetParam();
  const std::string dir = Path(std::string("capture_") + stop.name), script = dir + "/run.sh",
                    mp4 = dir + "/out.mp4";
  std::filesystem::create_directories(dir);
  const std::string run = kTool + " --capture --rtp 127.0.0.1:7000 --sdp " + dir + "/s.sdp";
  // The loaded capture's devices play PAL pictures of noise, and its video coder's thread (the
  // one at nice -10) shares the last processor with `stress` at its own priority, so that the
  // coder falls behind real time while the rest of kr4mab runs on as usual on the other
  // processors (on two, `stress` would otherwise starve the device threads too); `stress` ends
  // with the run. The script itself, which finds the coder and times the stop, runs there too
  // with the receiver: left beside `stress`, it waited for the processor for up to 80 s, found
  // the coder after the capture had ended and timed its own wait as the stop. The sanitizer's
  // leak scan at exit is left out of the timed stop.
  std::string load, slow, elsewhere;
  if (stop.loaded) {
    const auto [processor, others] = LastAndOtherProcessors();
    if (!others.empty()) elsewhere = "taskset -p -c " + others + " $$ > /dev/null\n";
    Make(
        "-f lavfi -i testsrc2=size=720x576:rate=25 -vf noise=alls=20:allf=t+u -frames:v 150 "
        "-pix_fmt yuv420p " +
        dir + "/noise.y4m -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 6 " + dir +
        "/tone.wav");
    load = "export KR4_CAPTURE_DEVICES='video=Cam|" + dir + "/noise.y4m;audio=Mic|" + dir +
           "/tone.wav' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
           "taskset -c " +
           processor + " nice -n -10 stress --cpu 4 --timeout 150s > /dev/null 2>&1 &\ns=$!\n";
    slow =
        "for i in $(seq 400); do kill -0 $k 2>/dev/null || break; c=$(ps -L -o tid=,ni= -p "
        "$(pgrep -P $k) | awk '$2 == -10 { print $1 }'); [ -n \"$c\" ] && break; sleep 0.05; "
        "done\necho \"coder $c\"\n[ -z \"$c\" ] || taskset -p -c " +
        processor + " $c > /dev/null\n";
  }
  // The stop is asked for when the progress shows the first second, plus --seconds (4 for the
  // loaded capture, whose coder's queue grows for a while).
  const std::string seconds = stop.loaded ? "4" : "2";
  std::string ask = "for i in $(seq 2400); do grep -q '0 s captured' " + dir +
                    "/progress.txt && break; sleep 0.05; done; asked=$(echo \"$(date +%s.%N) " +
                    seconds + "\" | awk '{printf \"%.3f\", $1 + $2}')";
  // The signal goes to timeout, which passes it on once with --foreground (without, it also
  // signals its whole group, and kr4mab takes a second SIGINT as "stop now").
  if (stop.interrupt)
    ask = "for i in $(seq 2400); do grep -q '2 s captured' " + dir +
          "/progress.txt && break; sleep 0.05; done; asked=$(date +%s.%N); kill -INT $k";
  // A capture of the loopback shows every packet and goodbye that left, listener or not.
  const std::string listen =
      stop.listener
          ? "ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " + dir +
                "/s.sdp -map 0:v:0 -map 0:a:0 -c copy -y " + dir + "/got.mkv > " + dir +
                "/ffmpeg.txt 2>&1 &\nf=$!\n"
                "while [ $(ss -Huln | grep -c ':700[0-3] ') -lt 4 ] && kill -0 $f 2>/dev/null; "
                "do sleep 0.05; done\n"
          : "f=\n";
  ostest::WriteText(
      script,
      elsewhere + "ip link set lo up\n" + run + " --seconds 0.2 > " + dir +
          "/sdp.txt 2>&1 || exit 3\n" + "tshark -i lo -f udp -w " + dir + "/cap.pcap > " + dir +
          "/tshark.txt 2>&1 &\nt=$!\nfor i in $(seq 1200); do grep -q Capturing " + dir +
          "/tshark.txt && break; sleep 0.05; done\n" + listen + load +
          "timeout --foreground -s KILL 120 " + run +
          (stop.interrupt ? "" : " --seconds " + seconds) + (stop.file ? " --mp4 " + mp4 : "") +
          " > " + dir + "/out.txt 2> " + dir + "/progress.txt &\nk=$!\n" + ask + "\n" + slow +
          "wait $k; echo \"status $?\"\n"
          "echo \"took $(echo \"$(date +%s.%N) $asked\" | awk '{print $1 - $2}')\"\n" +
          (stop.loaded ? "pkill -P $s; kill $s; wait $s\n" : "") +
          "if [ -n \"$f\" ]; then for i in $(seq 50); do kill -0 $f 2>/dev/null || break; sleep "
          "0.1; done; kill -INT $f 2>/dev/null; wait $f; fi\n"
          "sleep 0.5; kill -INT $t; wait $t\n");
  const std::string output = ostest::RunCommand("unshare -n sh " + script + " 2>&1", &status);
  const std::string said = output + ostest::ReadText(dir + "/out.txt") +
                           ostest::ReadText(dir + "/progress.txt") +
                           ostest::ReadText(dir + "/ffmpeg.txt");
  ASSERT_NE(output.find("status 0\n"), std::string::npos) << said;
  const double took = std::atof(output.c_str() + output.find("took ") + 5);
  const std::string out = ostest::ReadText(dir + "/out.txt");
  const size_t at = out.find("kr4mab: captured "), counted = out.find(" pictures dropped");
  ASSERT_NE(at, std::string::npos) << said;
  ASSERT_NE(counted, std::string::npos) << said;
  const double captured = std::atof(out.c_str() + at + 17);
  const int dropped = std::atoi(out.c_str() + out.rfind(", ", counted) + 2);
  std::printf("%s: stopped %.2f s after the request, %d pictures dropped\n", stop.name, took,
              dropped);
  // The bound holds where the stop's own threads get the processor: with the leak scan and on a
  // busy machine the other runs may take longer.
  if (stop.loaded) EXPECT_LE(took, 1.0) << said;
  EXPECT_GE(captured, 1.9) << said;
  // Every stop says goodbye on each stream, after the stream's last packet.
  const Captured sent[2] = {ReadCapture(dir + "/cap.pcap", 7000),
                            ReadCapture(dir + "/cap.pcap", 7002)};
  const std::map<int, double> byes = Goodbyes(dir + "/cap.pcap", {7001, 7003});
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(sent[i].packets.empty()) << "stream " << i << " " << said;
    const auto bye = byes.find(7001 + 2 * i);
    ASSERT_NE(bye, byes.end()) << "no goodbye on stream " << i << " " << said;
    EXPECT_GT(bye->second, sent[i].packets.back().first) << "stream " << i;
  }
  // Every unit the file holds went out.
  if (stop.file) {
    for (int i = 0; i < 2; ++i) {
      const std::string filed =
          Probe(mp4, std::string("-select_streams ") + (i == 0 ? "v:0" : "a:0") +
                         " -show_entries stream=nb_frames");
      EXPECT_EQ(std::to_string(Units(sent[i])) + "\n", filed) << "stream " << i << " " << said;
    }
  }
  if (!stop.listener) return;
  const std::vector<std::pair<int, std::string>> got = PacketHashes(dir + "/got.mkv");
  int gotStreams[2] = {};
  for (const auto& packet : got) ++gotStreams[packet.first == 0 ? 0 : 1];
  // A loaded machine's live capture may lag in pictures: some, not all, are promised.
  EXPECT_GE(gotStreams[0], 10) << said;
  EXPECT_GE(gotStreams[1], 48000 / 1024) << said;
  if (!stop.file) return;
  EXPECT_TRUE(Decodes(mp4, "-map 0:v:0 -map 0:a:0")) << said;
  // The sound runs to the captured time.
  for (const char* stream : {"v:0", "a:0"}) {
    std::istringstream lines(
        Probe(mp4, std::string("-select_streams ") + stream + " -show_entries packet=pts_time"));
    double last = -1;
    for (std::string line; std::getline(lines, line);)
      last = std::max(last, std::atof(line.c_str()));
    EXPECT_GE(last, stream[0] == 'a' ? captured - 0.1 : 0.4) << stream << " " << said;
  }
  std::istringstream pictures(Probe(mp4, "-select_streams v:0 -show_entries packet=pts_time"));
  int kept = 0;
  for (double ignored; pictures >> ignored;) ++kept;
  std::printf("%s: %d pictures in the file\n", stop.name, kept);
  const std::vector<std::pair<int, std::string>> filed = PacketHashes(mp4);
  for (const auto& packet : got)
    EXPECT_NE(std::find(filed.begin(), filed.end(), packet), filed.end())
        << "stream " << packet.first << " packet " << packet.second << " is not in the file";
}

INSTANTIATE_TEST_SUITE_P(
    Kr4mab, Kr4mabCaptureRtp,
    testing::Values(CaptureStop{"seconds_mp4", false, true}, CaptureStop{"sigint_mp4", true, true},
                    CaptureStop{"seconds", false, false},
                    CaptureStop{"unheard_seconds_mp4", false, true, false, false},
                    CaptureStop{"unheard_sigint_mp4", true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });
// A suite of its own, which runs alone: it loads a processor on purpose.
INSTANTIATE_TEST_SUITE_P(Loaded, Kr4mabCaptureRtp,
                         testing::Values(CaptureStop{"loaded_mp4", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A destination whose every packet the socket refuses (broadcast, not permitted) ends the
// session: kr4mab names the failure in one line and ends with status 1.
TEST_F(Kr4mab, RefusedPacketsEndTheSessionWithStatus1) {
  ExpectSessionFailure("--rtp 255.255.255.255:7030", "session failed: socket error (OS) (655873)");
}

// Inside a network namespace of the test's own, with multicast on its loopback, ffprobe
// hears our announcement on the SAP group and opens the streams it describes; the SDP names
// the sender by the one address the host has, not 0.0.0.0.
TEST_F(Kr4mab, MulticastSessionIsAnnouncedBySap) {
  MakeLongClips();
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const std::string script =
      "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && "
      "{ timeout 20 ffprobe -v error -analyzeduration 1000000 -show_entries stream=codec_name -of "
      "csv=p=0 "
      "sap://224.2.127.254 > " +
      Path("sap.txt") + " 2>&1 & } && sleep 0.5 && " + kTool + " --video " + Path("cif.y4m") +
      " --audio " + Path("tone.wav") + " --rtp 224.1.2.3:7000 --sdp " + Path("multicast.sdp") +
      " --seconds 3 && wait";
  const std::string output = ostest::RunCommand("unshare -n sh -c '" + script + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(ostest::ReadText(Path("sap.txt")), "mpeg4\naac\n");
  const std::string sdp = ostest::ReadText(Path("multicast.sdp"));
  EXPECT_NE(sdp.find(" IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
}

}  // namespace
