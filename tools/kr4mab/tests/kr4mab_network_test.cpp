// kr4mab on the network: an RTP session that ffmpeg receives from our SDP. Real-time, so
// these run alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "kr4mab_fixture.h"
#include "media_files/stop_deadline.h"
#include "rtp_capture_helpers.h"

namespace {

using kr4mabtest::Captured;
using kr4mabtest::CaptureTheLoopback;
using kr4mabtest::ContentOrigin;
using kr4mabtest::Delays;
using kr4mabtest::Kr4mab;
using kr4mabtest::kTool;
using kr4mabtest::MedianDelay;
using kr4mabtest::ReadCapture;
using kr4mabtest::StarvationMeter;
using kr4mabtest::Timed;
using kr4mabtest::ToolRun;
using kr4mabtest::Units;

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
  // ffmpeg is the test's instrument: it runs ahead of other work where it may. A busy machine
  // left it reading at a tenth of real time; it read the pictures and both goodbyes, and ended,
  // with the sound still waiting unread in its socket, though every packet had left in time.
  ostest::RunCommand(
      "($(chrt -r 1 true 2>/dev/null && echo chrt -r 1) ffmpeg -nostdin -v error "
      "-protocol_whitelist file,udp,rtp -i " +
          sdp + " -map 0:v:0 -map 0:a:0 " + outputs + " -y " + received + " > " + received +
          ".log 2>&1 & echo $! > " + pidFile + ")",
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

// kr4mab sending `arguments` to 127.0.0.1:7000 inside a network namespace of its own, while
// tshark captures the loopback into DIR/cap.pcap and the run's meter watches the sender's
// threads; `input` is shell run first, once tshark captures (a clip's writer). No meter when no
// network namespace can be made here.
struct LoopbackRun {
  std::unique_ptr<StarvationMeter> meter;
  std::string output;  // what the run and kr4mab said
};
LoopbackRun SendOnTheLoopback(const std::string& dir, const std::string& input,
                              const std::string& arguments) {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) return {};
  ostest::WriteText(dir + "/run.sh", "ip link set lo up\n" + CaptureTheLoopback(dir) + input +
                                         kTool + " " + arguments + " --rtp 127.0.0.1:7000 > " +
                                         dir + "/run.txt 2>&1 &\nk=$!\n" + "echo $k > " + dir +
                                         "/sender.pid\nwait $k; echo \"status $?\"\n" +
                                         "sleep 0.5; kill -INT $t; wait $t\n");
  std::filesystem::remove(dir + "/sender.pid");
  LoopbackRun run{std::make_unique<StarvationMeter>(dir + "/sender.pid"), ""};
  run.output = ostest::RunCommand("unshare -n sh " + dir + "/run.sh 2>&1", &status);
  run.meter->Stop();
  std::printf("%zu spells of waiting or holding excused, %.2f s\n", run.meter->Spells().size(),
              run.meter->Seconds());
  run.output += ostest::ReadText(dir + "/run.txt");
  return run;
}

// Why a run's timing judges nothing: its sender was kept from the processor too long.
std::string TooBusyToTime(const StarvationMeter& meter) {
  if (meter.Seconds() <= 5) return "";
  return "the sender's threads waited for a processor, or a processor was held, in spells of " +
         std::to_string(meter.Seconds()) + " s: too busy to time the sending";
}

// The delays after their content of a captured stream's units (their first packets), and how
// much later than the median the latest leaves, and how much earlier the earliest, and how much
// later than it the latest unit's last packet, where the sender's own threads were not measured
// waiting for a processor, nor a processor held.
struct Spread {
  std::vector<std::pair<double, double>> delays;
  double median, latest = 0, earliest = 0, latestEnd = 0;
};
Spread UnitSpread(const Captured& stream, double rate, const StarvationMeter& meter) {
  Spread spread{Delays(stream, rate, Timed::kUnits), 0};
  spread.median = MedianDelay(spread.delays, -1, 1e9);
  const double origin = ContentOrigin(stream, rate);
  for (const auto& [content, delay] : spread.delays)
    if (!meter.Starved(origin + content + delay)) {
      spread.latest = std::max(spread.latest, delay - spread.median);
      spread.earliest = std::max(spread.earliest, spread.median - delay);
    }
  for (const auto& [content, delay] : Delays(stream, rate, Timed::kLastPackets))
    if (!meter.Starved(origin + content + delay))
      spread.latestEnd = std::max(spread.latestEnd, delay - spread.median);
  return spread;
}

// A clip read through a pipe whose writer pauses twice for 0.6 s (a disk busy with another
// file, a network share) changes no departure: the read runs ahead of the feeding, and every
// unit of both streams leaves within 50 ms of its stream's median delay after its content,
// except where the sender's own threads were measured waiting for a processor or a processor
// was held from the whole system.
TEST_F(Kr4mabRtp, APausedInputLeavesThePacketsOnTime) {
  MakeLongClips();
  const std::string dir = Path("paused_input");
  std::filesystem::create_directories(dir);
  const std::string clip = Path("cif.y4m");
  const long size = long(std::filesystem::file_size(clip)), first = size * 4 / 10,
             second = size * 7 / 10;
  const LoopbackRun run = SendOnTheLoopback(
      dir,
      "rm -f " + dir + "/slow.y4m; mkfifo " + dir + "/slow.y4m\n{ head -c " +
          std::to_string(first) + " " + clip + "; sleep 0.6; tail -c +" +
          std::to_string(first + 1) + " " + clip + " | head -c " + std::to_string(second - first) +
          "; sleep 0.6; tail -c +" + std::to_string(second + 1) + " " + clip + "; } > " + dir +
          "/slow.y4m &\n",
      "--video " + dir + "/slow.y4m --audio " + Path("tone.wav"));
  if (!run.meter) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const std::string& said = run.output;
  ASSERT_NE(said.find("status 0\n"), std::string::npos) << said;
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
    const Spread spread = UnitSpread(stream, rate, *run.meter);
    std::printf("port %d: median delay %.1f ms, the latest unit %.1f ms over it\n", port,
                spread.median * 1000, spread.latest * 1000);
    EXPECT_LE(spread.latest, 0.05) << "port " << port << " " << said;
  }
  if (const std::string busy = TooBusyToTime(*run.meter); !busy.empty()) GTEST_SKIP() << busy;
}

// With two B-VOPs a clip's pictures leave as its sound does, at one delay after their content:
// each B picture, the first of a group too, which leaves right behind its reference picture,
// within 10 ms of the stream's median, its last packet too, and the reference pictures, which
// must leave before the B pictures decoded after them, no more than those pictures' wait (80 ms)
// ahead of it; every sound unit within 10 ms of the pictures' median. Every millisecond more is
// taken from a receiver's buffer, which counts from the earliest unit and holds each until its
// last packet is in. The clip is under fresh noise, as a camera's: its pictures, B pictures too,
// fill many packets each.
TEST_F(Kr4mabRtp, BPicturesLeaveAtOneDelayAfterTheirContent) {
  MakeLongClips();
  const std::string dir = Path("bframes_delay");
  std::filesystem::create_directories(dir);
  Make(
      "-y -f lavfi -i testsrc2=size=352x288:rate=25 -vf noise=alls=12:allf=t+u -frames:v 250 "
      "-pix_fmt yuv420p " +
      dir + "/noise.y4m");
  const LoopbackRun run = SendOnTheLoopback(
      dir, "", "--video " + dir + "/noise.y4m --audio " + Path("tone.wav") + " --bframes 2");
  if (!run.meter) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  ASSERT_NE(run.output.find("status 0\n"), std::string::npos) << run.output;
  const Captured stream = ReadCapture(dir + "/cap.pcap", 7000);
  ASSERT_FALSE(stream.reports.empty()) << run.output;
  ASSERT_GE(Units(stream), 240u) << run.output;
  const Spread spread = UnitSpread(stream, 90000.0, *run.meter);
  std::printf(
      "median delay %.1f ms, the latest unit %.1f ms over it (its last packet %.1f), the earliest "
      "%.1f under\n",
      spread.median * 1000, spread.latest * 1000, spread.latestEnd * 1000, spread.earliest * 1000);
  constexpr double kWait = 2 / 25.0, kRoom = 0.01;
  EXPECT_LE(spread.latest, kRoom) << run.output;
  EXPECT_LE(spread.latestEnd, kRoom) << run.output;
  EXPECT_LE(spread.earliest, kWait + kRoom) << run.output;
  const Captured sound = ReadCapture(dir + "/cap.pcap", 7002);
  ASSERT_FALSE(sound.reports.empty()) << run.output;
  const Spread sounds = UnitSpread(sound, 48000.0, *run.meter);
  std::printf(
      "sound: median delay %.1f ms, the latest unit %.1f ms over it, the earliest %.1f under\n",
      sounds.median * 1000, sounds.latest * 1000, sounds.earliest * 1000);
  EXPECT_NEAR(sounds.median, spread.median, kRoom) << run.output;
  EXPECT_LE(sounds.latest, kRoom) << run.output;
  EXPECT_LE(sounds.earliest, kRoom) << run.output;
  if (const std::string busy = TooBusyToTime(*run.meter); !busy.empty()) GTEST_SKIP() << busy;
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

// A session asked to stop: the engine's own capture or a clip pushed in real time, over RTP
// (with ffmpeg receiving, or nobody listening) or into an MP4 file only, inside a network
// namespace of the test's own. The run ends when --seconds have passed, or at a SIGINT once two
// seconds are in, with status 0, within the stop's deadline after its moment; every coded unit
// went out before a goodbye on each stream; the file holds the run's every period as a picture or
// a counted drop, and its sound to the run's end. With its video coder beside `stress` on one
// processor, behind real time, the stop drops the pictures queued for it, which the summary
// counts, and ends within a second of --seconds. kr4mab runs under a limit only a hang reaches.
struct Stop {
  const char* name;
  bool interrupt = false;
  bool file = true;  // --mp4 too
  bool loaded = false;
  bool listener = true;  // ffmpeg receives; without it nobody listens on the ports
  bool clip = false;     // the long clips pushed, not the capture's devices
  bool rtp = true;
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
  const std::vector<int> cpus = ostest::UsableProcessors();
  std::string others;
  // Joined one by one: g++ 12 at -O3 warns (-Wrestrict) on a literal joined to a temporary.
  for (size_t i = 0; i + 1 < cpus.size(); ++i) {
    if (!others.empty()) others += ',';
    others += std::to_string(cpus[i]);
  }
  return {std::to_string(cpus.empty() ? 0 : cpus.back()), others};
}

class Kr4mabStop : public Kr4mabRtp, public testing::WithParamInterface<Stop> {};

// The run's length (seconds) and the pictures dropped, as its summary gives them: a capture's
// "captured S s ..., D pictures dropped", a clip's "F frames, S s ..., D dropped"; -1 seconds
// without a summary.
std::pair<double, int> SummaryLength(const std::string& out) {
  const size_t dropped = out.find(" dropped");
  size_t at = out.find("kr4mab: captured ");
  at = at != std::string::npos ? at + 17 : out.find(" frames, ");
  if (dropped == std::string::npos || at == std::string::npos) return {-1, 0};
  if (out[at] == ' ') at += 9;
  return {std::atof(out.c_str() + at), std::atoi(out.c_str() + out.rfind(", ", dropped) + 2)};
}

TEST_P(Kr4mabStop, SessionStopsWhenAsked) {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const Stop stop = GetParam();
  if (stop.clip) MakeLongClips();
  const std::string dir = Path(std::string("stop_") + stop.name), script = dir + "/run.sh",
                    mp4 = dir + "/out.mp4";
  std::filesystem::create_directories(dir);
  const std::string run =
      kTool +
      (stop.clip ? " --video " + Path("cif.y4m") + " --audio " + Path("tone.wav")
                 : std::string(" --capture")) +
      (stop.rtp ? " --rtp 127.0.0.1:7000 --sdp " + dir + "/s.sdp" : "");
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
  // The stop is asked for --seconds after the time the first progress line shows, polled (a
  // capture's "0 s captured" as it starts, a clip's "25 frames, 1.0 s"): 4 for the loaded
  // capture, whose coder's queue grows for a while, and for the clip, half-way through it.
  const int seconds = stop.loaded || stop.clip ? 4 : 2;
  const std::string shown =
      "shown() { sed -n 's/.* \\([0-9.]*\\) s\\( captured\\)\\{0,1\\}$/\\1/p' " + dir +
      "/progress.txt | tail -n 1; }\n";
  std::string ask =
      "for i in $(seq 2400); do n=$(shown); [ -n \"$n\" ] && break; sleep 0.05; "
      "done; asked=$(echo \"$(date +%s.%N) " +
      std::to_string(seconds) + " $n\" | awk '{printf \"%.3f\", $1 + $2 - $3}')";
  // The signal goes to timeout, which passes it on once with --foreground (without, it also
  // signals its whole group, and kr4mab takes a second SIGINT as "stop now").
  if (stop.interrupt)
    ask =
        "for i in $(seq 2400); do n=$(shown); [ -n \"$n\" ] && [ \"${n%%.*}\" -ge 2 ] && break; "
        "sleep 0.05; done; asked=$(date +%s.%N); kill -INT $k";
  // A capture of the loopback shows every packet and goodbye that left, listener or not.
  const std::string capture = stop.rtp ? CaptureTheLoopback(dir) : "t=\n";
  const std::string listen =
      stop.rtp && stop.listener
          ? "ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " + dir +
                "/s.sdp -map 0:v:0 -map 0:a:0 -c copy -y " + dir + "/got.mkv > " + dir +
                "/ffmpeg.txt 2>&1 &\nf=$!\n"
                "while [ $(ss -Huln | grep -c ':700[0-3] ') -lt 4 ] && kill -0 $f 2>/dev/null; "
                "do sleep 0.05; done\n"
          : "f=\n";
  ostest::WriteText(
      script,
      elsewhere + "ip link set lo up\n" +
          (stop.rtp ? run + " --seconds 0.2 > " + dir + "/sdp.txt 2>&1 || exit 3\n" : "") +
          capture + listen + load + shown + "timeout --foreground -s KILL 120 " + run +
          (stop.interrupt ? "" : " --seconds " + std::to_string(seconds)) +
          (stop.file ? " --mp4 " + mp4 : "") + " > " + dir + "/out.txt 2> " + dir +
          "/progress.txt &\nk=$!\n" +
          "for i in $(seq 400); do p=$(pgrep -P $k) && break; sleep 0.01; done; echo $p > " + dir +
          "/sender.pid\n" + ask + "\n" + slow +
          "wait $k; echo \"status $?\"\n"
          "echo \"took $(echo \"$(date +%s.%N) $asked\" | awk '{print $1 - $2}')\"\n" +
          (stop.loaded ? "pkill -P $s; kill $s; wait $s\n" : "") +
          "if [ -n \"$f\" ]; then for i in $(seq 50); do kill -0 $f 2>/dev/null || break; sleep "
          "0.1; done; kill -INT $f 2>/dev/null; wait $f; fi\n"
          "if [ -n \"$t\" ]; then sleep 0.5; kill -INT $t; wait $t; fi\n");
  std::filesystem::remove(dir + "/sender.pid");
  StarvationMeter meter(dir + "/sender.pid");
  const std::string output = ostest::RunCommand("unshare -n sh " + script + " 2>&1", &status);
  meter.Stop();
  const std::string said = output + ostest::ReadText(dir + "/out.txt") +
                           ostest::ReadText(dir + "/progress.txt") +
                           ostest::ReadText(dir + "/ffmpeg.txt");
  ASSERT_NE(output.find("status 0\n"), std::string::npos) << said;
  const double took = std::atof(output.c_str() + output.find("took ") + 5);
  const auto [ran, dropped] = SummaryLength(ostest::ReadText(dir + "/out.txt"));
  ASSERT_GE(ran, 0) << said;
  std::printf("%s: stopped %.2f s after the request, %d pictures dropped\n", stop.name, took,
              dropped);
  // The bound holds where the stop's own threads get the processor: with the leak scan and on a
  // busy machine the other runs may take longer, but never past the stop's deadline.
  EXPECT_LE(took, stop.loaded ? 1.0 : std::chrono::duration<double>(media::kStopWait).count())
      << said;
  EXPECT_GE(ran, 1.9) << said;
  if (!stop.interrupt) {
    EXPECT_DOUBLE_EQ(ran, seconds) << said;
  }
  // Every period of the run is a picture in the file or a counted drop, and the sound runs to
  // the run's end (within the AAC frame that holds it; a clip's sound, which goes to the coder
  // ahead of its pictures in real time, up to that lead past a signal's last picture).
  if (stop.file) {
    EXPECT_TRUE(Decodes(mp4, "-map 0:v:0 -map 0:a:0")) << said;
    auto times = [&mp4](const char* stream) {
      std::istringstream lines(
          Probe(mp4, std::string("-select_streams ") + stream + " -show_entries packet=pts_time"));
      std::vector<double> stamps;
      // A packet's line may carry more than its stamp (the priming a file skips).
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) stamps.push_back(std::atof(line.c_str()));
      return stamps;
    };
    const std::vector<double> pictures = times("v:0"), sound = times("a:0");
    ASSERT_FALSE(sound.empty()) << said;
    EXPECT_EQ(long(pictures.size()) + dropped, std::lround(ran * 25)) << said;
    const double frame = 1024.0 / 48000,
                 soundEnd = *std::max_element(sound.begin(), sound.end()) + frame;
    EXPECT_GE(soundEnd, ran - 0.1) << said;
    EXPECT_LE(soundEnd, ran + frame + (stop.clip && stop.interrupt ? 0.1 : 0) + 0.001) << said;
    std::printf("%s: %zu pictures in the file, its sound to %.3f s\n", stop.name, pictures.size(),
                soundEnd);
  }
  if (!stop.rtp) return;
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
  // The stop finds the last units still queued, and the coders give up what they held only as
  // they end: every unit of the last second, the last included, leaves at its stream's one delay
  // after its content (within 20 ms of the median), but where the sender's threads were measured
  // waiting for a processor, or half a second after. A loaded coder behind real time queues its
  // pictures late.
  if (!stop.loaded) {
    for (const auto& [stream, rate] :
         {std::pair(&sent[0], 90000.0), std::pair(&sent[1], 48000.0)}) {
      const auto delays = Delays(*stream, rate, Timed::kUnits);
      const double median = MedianDelay(delays, -1, 1e9), origin = ContentOrigin(*stream, rate);
      const double lastSecond = delays.back().first - 1.0;
      for (const auto& [content, delay] : delays) {
        if (content >= lastSecond && !meter.Starved(origin + content + delay)) {
          EXPECT_NEAR(delay, median, 0.02) << "the unit of " << content << " s, " << rate << " Hz";
        }
      }
      std::printf(
          "%s: %.0f Hz units leave %.1f ms after their content (median), the last %.1f ms "
          "over it\n",
          stop.name, rate, median * 1000, (delays.back().second - median) * 1000);
    }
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
  const std::vector<std::pair<int, std::string>> filed = PacketHashes(mp4);
  for (const auto& packet : got)
    EXPECT_NE(std::find(filed.begin(), filed.end(), packet), filed.end())
        << "stream " << packet.first << " packet " << packet.second << " is not in the file";
}

INSTANTIATE_TEST_SUITE_P(
    Kr4mab, Kr4mabStop,
    testing::Values(
        Stop{.name = "seconds_mp4"}, Stop{.name = "sigint_mp4", .interrupt = true},
        Stop{.name = "seconds", .file = false},
        Stop{.name = "unheard_seconds_mp4", .listener = false},
        Stop{.name = "unheard_sigint_mp4", .interrupt = true, .listener = false},
        Stop{.name = "clip_seconds_mp4", .clip = true},
        Stop{.name = "clip_sigint_mp4", .interrupt = true, .clip = true},
        Stop{.name = "mp4_only_seconds", .listener = false, .rtp = false},
        Stop{.name = "mp4_only_sigint", .interrupt = true, .listener = false, .rtp = false}),
    [](const auto& info) { return std::string(info.param.name); });
// A suite of its own, which runs alone: it loads a processor on purpose.
INSTANTIATE_TEST_SUITE_P(Loaded, Kr4mabStop,
                         testing::Values(Stop{.name = "loaded_mp4", .loaded = true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second SIGINT during the stop's drain skips the coding of what is queued, and still ends the
// run in order within kr4mab's bound for it: the MP4 file keeps its index (ffmpeg decodes it
// whole, its pictures up to about the first signal), and over RTP a goodbye leaves on each stream
// and the SAP announcement is deleted. The drain is made long: just before the first signal the
// video coder's thread, at the idle policy, is moved to a processor that a busy loop holds, which
// leaves it no time until the loop ends, once the second signal is sent (so that the picture in
// hand can end). The signals wait on kr4mab's own lines: its progress past the first second, then
// its word that it is stopping. A clip pushed as fast as the coders take it comes through a pipe,
// six times over, so that it is not done before its coder is held.
struct SecondSignal {
  const char* name;
  bool clip;  // the long clips pushed, not the capture's devices
  bool rtp;
};

class Kr4mabSecondSignal : public Kr4mabRtp, public testing::WithParamInterface<SecondSignal> {};

TEST_P(Kr4mabSecondSignal, SkipsTheDrainAndKeepsTheFileAndTheGoodbyes) {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n)";
  const auto [processor, others] = LastAndOtherProcessors();
  if (others.empty()) GTEST_SKIP() << "one processor: its coder cannot be held alone";
  const SecondSignal c = GetParam();
  if (c.clip) MakeLongClips();
  const std::string dir = Path(std::string("second_") + c.name), mp4 = dir + "/out.mp4";
  std::filesystem::create_directories(dir);
  const std::string clip = Path("cif.y4m"), input = c.clip && !c.rtp ? dir + "/long.y4m" : clip;
  const std::string writer =
      input == clip ? ""
                    : "rm -f " + input + "; mkfifo " + input + "\n{ cat " + clip +
                          "; for i in 1 2 3 4 5; do tail -c +$(($(head -n 1 " + clip +
                          " | wc -c) + 1)) " + clip + "; done; } > " + input + " 2> /dev/null &\n";
  const std::string run =
      kTool + (c.clip ? " --video " + input + " --audio " + Path("tone.wav") : " --capture") +
      (c.rtp ? " --rtp 127.0.0.1:7000" : "") + " --mp4 " + mp4;
  // Waits until progress.txt holds a line that matches $1, or kr4mab has ended.
  const std::string seen = "seen() { for i in $(seq 2400); do grep -q \"$1\" " + dir +
                           "/progress.txt && return; kill -0 $k 2>/dev/null || return; sleep "
                           "0.02; done; }\n";
  const std::string capture = c.rtp ? CaptureTheLoopback(dir) : "t=\n";
  ostest::WriteText(
      dir + "/run.sh",
      "taskset -p -c " + others +
          " $$ > /dev/null\n"
          "ip link set lo up\nip link set lo multicast on\nip route add 224.0.0.0/4 dev lo\n" +
          capture + "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n" +
          seen + writer + run + " > " + dir + "/out.txt 2> " + dir + "/progress.txt &\nk=$!\n" +
          "seen ' [1-9][0-9.]* s\\( captured\\)\\{0,1\\}$'\necho \"held $(sed -n "
          "'s/.* \\([0-9.]*\\) s\\( captured\\)\\{0,1\\}$/\\1/p' " +
          dir + "/progress.txt | tail -n 1)\"\ntaskset -c " + processor +
          " timeout 60 nice -n -20 sh -c 'while :; do :; done' &\nh=$!\n"
          "c=$(ps -L -o tid=,ni= -p $k | awk '$2 == -10 { print $1 }')\necho \"coder $c\"\n"
          "[ -z \"$c\" ] || { chrt -i -p 0 $c; taskset -p -c " +
          processor +
          " $c > /dev/null; }\nkill -INT $k\n"
          "seen 'a second interrupt'\nasked=$(date +%s.%N)\nkill -INT $k\nkill $h\n"
          "wait $k; echo \"status $?\"\n"
          "echo \"took $(echo \"$(date +%s.%N) $asked\" | awk '{print $1 - $2}')\"\n"
          "if [ -n \"$t\" ]; then sleep 0.5; kill -INT $t; wait $t; fi\n");
  const std::string output =
      ostest::RunCommand("timeout -s KILL 300 unshare -n sh " + dir + "/run.sh 2>&1", &status);
  const std::string said =
      output + ostest::ReadText(dir + "/out.txt") + ostest::ReadText(dir + "/progress.txt");
  ASSERT_NE(output.find("coder "), std::string::npos) << said;
  ASSERT_EQ(output.find("coder \n"), std::string::npos) << "no coder thread found\n" << said;
  ASSERT_NE(output.find("status 0\n"), std::string::npos) << said;
  // The bound as kr4mab states it at the second signal.
  const std::string hurried = "kr4mab: stopping without coding what is queued (at most ";
  const size_t stated = said.find(hurried);
  ASSERT_NE(stated, std::string::npos) << said;
  const double bound = std::atof(said.c_str() + stated + hurried.size());
  const double took = std::atof(output.c_str() + output.find("took ") + 5);
  EXPECT_GT(bound, 0) << said;
  EXPECT_LE(took, bound) << said;
  const auto [ran, dropped] = SummaryLength(ostest::ReadText(dir + "/out.txt"));
  ASSERT_GE(ran, 0.9) << said;
  // The whole file decodes at ffmpeg's defaults, its pictures to about where the coder was held
  // (what it had queued then dropped).
  EXPECT_TRUE(Decodes(mp4, "-map 0:v:0 -map 0:a:0")) << said;
  std::istringstream lines(Probe(mp4, "-select_streams v:0 -show_entries packet=pts_time"));
  double last = -1;
  for (double pts; lines >> pts;) last = std::max(last, pts);
  const double held = std::atof(output.c_str() + output.find("held ") + 5);
  std::printf(
      "%s: stopped %.2f s after the second signal (bound %.0f s); the coder held at %.2f s, the "
      "file's last picture at %.2f s, the run %.2f s, %d pictures dropped\n",
      c.name, took, bound, held, last, ran, dropped);
  EXPECT_GE(last, held - 0.5) << said;
  EXPECT_LE(last, ran) << said;
  if (!c.rtp) return;
  EXPECT_EQ(Goodbyes(dir + "/cap.pcap", {7001, 7003}).size(), 2u) << said;
  ostest::RunCommand("tshark -r " + dir + "/cap.pcap -Y 'sap.flags.t == 1' 2>&1 | grep -q SAP",
                     &status);
  EXPECT_EQ(status, 0) << "no SAP deletion\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabSecondSignal,
                         testing::Values(SecondSignal{"capture_rtp", false, true},
                                         SecondSignal{"clip_rtp", true, true},
                                         SecondSignal{"capture", false, false},
                                         SecondSignal{"clip", true, false}),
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
