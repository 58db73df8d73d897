// kr4mab's RTP sessions as GStreamer's receiver takes them at its default settings, in real
// time: a user's build's (the release tree's), since the sanitizers slow the sender many times.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kr4mab_fixture.h"
#include "rtp_capture_helpers.h"

namespace kr4mabtest {
namespace {

bool Within(const std::vector<std::pair<double, double>>& spans, double at) {
  for (const auto& [from, to] : spans)
    if (at >= from && at <= to) return true;
  return false;
}

// Stops the sender (SIGSTOP) for `ms` at each of `at` (seconds after the session's start,
// which gst_session.sh writes to DIR/started) and lets it go on, as a machine that takes its
// processors away would; from a thread at real-time priority where it may have it, so that a
// busy machine does not stretch the pauses past what was asked.
class SenderPauser {
 public:
  SenderPauser(const std::string& dir, std::vector<double> at, int ms)
      : ms_(ms), thread_([this, dir, at = std::move(at)] { Run(dir, at); }) {}
  ~SenderPauser() { Join(); }
  // Ends the pausing (the session has ended); each pause as it came, spans of the time of day.
  std::vector<std::pair<double, double>> Join() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return paused_;
  }

 private:
  static double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Whether `at` (time of day) came before the session ended.
  bool WaitUntil(double at) {
    for (double now = Now(); now < at; now = Now()) {
      if (done_) return false;
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(at - now, 0.05)));
    }
    return !done_;
  }
  void Run(const std::string& dir, const std::vector<double>& at) {
    if (at.empty()) return;
    sched_param priority{};
    priority.sched_priority = 50;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    // The session starts once its sender runs (a capture: once it captures).
    std::string started, pid;
    while ((started.empty() || pid.empty()) && WaitUntil(Now() + 0.05)) {
      started = ostest::ReadText(dir + "/started");
      pid = ostest::ReadText(dir + "/sender.pid");
    }
    const pid_t sender = std::atoi(pid.c_str());
    const double start = std::atof(started.c_str());
    for (double seconds : at) {
      if (sender <= 0 || !WaitUntil(start + seconds)) return;
      const double from = Now();
      if (kill(sender, SIGSTOP) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
      kill(sender, SIGCONT);
      paused_.emplace_back(from, Now());
    }
  }

  const int ms_;
  std::atomic<bool> done_{false};
  std::vector<std::pair<double, double>> paused_;
  std::thread thread_;
};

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
  bool paused = false;   // the sender stopped at a quarter, half and three quarters
};

// GStreamer decodes every picture and sound unit sent, and plays each click with its flash
// (within 20 ms, 5 ms for a capture, whose MP4 must hold them within 5 ms too); a capture on
// the loopback shows both streams leaving at one delay after their content (the medians of
// all their units within 20 ms: with B-VOPs the session's reordering delay), the sound's not
// creeping (its last third's median within 20 ms of its first's), and each stream's units in
// order (a video's reference pictures) within 100 ms of each other, the first of them at their
// median delay (within 30 ms: a late start sends no burst), and no packet more than the
// receiver's 200 ms after the earliest, except those that left in a spell in which a thread of
// the sender measurably waited for a processor, or half a second after; every sender report
// states the time it was sent; a capture ends within a second of --seconds. A capture's coder
// falling behind real time, spells over half of the session, or spells that excused every mark
// of a marked session or every mark in the 5 s after one of its pauses, skip what only real time
// can show. The default pattern's capture has no marks. The marked sessions stop the sender
// (SIGSTOP) three times for 150 ms, or less with B-VOPs (PauseMs), as a machine that takes its
// processors away would: what left in a pause or half a second after is not timed, but every mark
// still plays in time, no picture freezes (none shown more than 60 ms after the one before) and no
// sound is missing after the first second, and the threads' wait for a processor as they wake from
// it excuses none; a pause that a busy machine
// stretched past the receiver's 200 ms excuses the marks up to 5 s after it. The session runs from
// gst_session.sh beside this file. KR4MAB_SESSION_SECONDS makes every session that long, for
// measuring by hand.
class Kr4mabGstreamer : public Kr4mab, public testing::WithParamInterface<GstSession> {
 protected:
  static constexpr double kReceiverBuffer = 0.2;  // GStreamer's jitter buffer at its defaults
  // How long the marked sessions stop the sender: 150 ms, or what the receiver's buffer holds
  // besides the B pictures' wait and 30 ms of the sender's own jitter. A reference picture leaves
  // with the first B picture shown before it, a picture's 40 ms ahead of its time for each B
  // picture, and a receiver times the stream from it: no sender that keeps the decoding order
  // leaves its B pictures less late against it. (Sent in the order shown instead, numbered in
  // decoding order, the reference picture waits as long behind its B pictures, and GStreamer gives
  // it up.)
  static int PauseMs(int bframes) {
    return std::min(150, int(kReceiverBuffer * 1000) - 40 * bframes - 30);
  }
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
  // `excused` span, or where the pictures around it are not every 40 ms on the grid most of them
  // lie on (a live capture that fell behind dropped some, and the flash may be among them).
  // `judged`, when given, gets the places of the marks not excused.
  static std::string ExpectMarksTogether(const std::string& file, const std::vector<double>& places,
                                         double tolerance,
                                         const std::vector<std::pair<double, double>>& excused = {},
                                         std::vector<double>* judged = nullptr) {
    std::vector<double> flashes, clicks, pictures;
    FindMarks(file, &flashes, &clicks, &pictures);
    EXPECT_EQ(clicks.size(), places.size()) << file;
    std::sort(pictures.begin(), pictures.end());
    // The grid is the one most pictures lie on: a receiver's first pictures, and those it
    // retimes for a second after a pause of the sender, come off it (the middle picture, once
    // the grid, lay in that second after the middle pause).
    std::array<int, 40> onGrid{};  // pictures by the millisecond of their 40 ms slot they lie at
    for (double at : pictures)
      ++onGrid[size_t((std::lround(std::fmod(at, 0.04) * 1000) % 40 + 40) % 40)];
    const double grid =
        double(std::max_element(onGrid.begin(), onGrid.end()) - onGrid.begin()) / 1000;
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
      offsets += ' ';
      offsets += std::to_string(std::lround((click - *flash) * 1000));
      if (judged != nullptr && i < places.size()) judged->push_back(places[i]);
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
  const MarkExpressions marks = Marks(50, seconds * 25 - 2);
  const std::string &flashes = marks.flashes, &clicks = marks.clicks;
  const std::vector<double>& places = marks.places;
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
  std::vector<double> pausedAt;  // seconds after the start
  if (session.paused)
    for (int quarter = 1; quarter <= 3; ++quarter) pausedAt.push_back(seconds * quarter / 4 + 0.3);
  const std::string devices = session.pattern ? std::string()
                                              : "KR4_CAPTURE_DEVICES='video=Cam|" + dir +
                                                    "/flash.y4m;audio=Mic|" + dir + "/click.wav' ";
  std::filesystem::remove(dir + "/sender.pid");
  std::filesystem::remove(dir + "/started");
  StarvationMeter meter(dir + "/sender.pid");
  SenderPauser pauser(dir, pausedAt, PauseMs(session.bframes));
  const std::string output = ostest::RunCommand(
      devices + "unshare -n sh " + std::string(KR4_SOURCE_DIR) +
          "/tools/kr4mab/tests/gst_session.sh " + dir + " " + std::to_string(seconds) + " " +
          (session.capture ? "1" : "0") + " " + common + " 2>&1",
      &status);
  meter.Stop();
  // The pauses as they came, spans of the time of day.
  const std::vector<std::pair<double, double>> paused = pauser.Join();
  EXPECT_EQ(paused.size(), pausedAt.size()) << output;
  for (const auto& [from, to] : paused)
    std::printf("the sender paused %.1f ms\n", (to - from) * 1000);
  const std::string said = output + ostest::ReadText(dir + "/run.txt") +
                           ostest::ReadText(dir + "/progress.txt") +
                           ostest::ReadText(dir + "/gst.txt");
  ASSERT_NE(output.find("status 0\n"), std::string::npos) << said;
  const Captured video = ReadCapture(dir + "/cap.pcap", 7000),
                 audio = ReadCapture(dir + "/cap.pcap", 7002);
  const auto videoDelays = Delays(video, 90000, Timed::kUnits),
             audioDelays = Delays(audio, 48000, Timed::kUnits);
  const std::vector<std::pair<double, double>>& spells = meter.Spells();
  // The session's own span: a capture's start-up before it and the exit after are not timed.
  const double ran = std::atof(output.c_str() + output.find("took ") + 5),
               ended = std::atof(output.c_str() + output.find(" ended ") + 7);
  const double starvedSeconds = meter.Seconds(ended - ran, ended);
  std::printf(
      "a thread of the sender waited for a processor 20 ms or more of 50 ms, or a processor was "
      "held, in %zu spells, %.1f s (%.1f s of them in the session)\n",
      spells.size(), meter.Seconds(), starvedSeconds);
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
    double least = INFINITY, most = -INFINITY, last = -INFINITY, median = NAN, first = NAN;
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
    // the pause: its timing is not measured, but its mark still plays with the others (the
    // threads' wait for a processor as they all wake from it excuses no mark).
    auto afterPause = [&](double content, double delay) {
      const double left = origin + content + delay;
      return std::any_of(paused.begin(), paused.end(), [left](const auto& pause) {
        return left >= pause.first && left <= pause.second + 0.5;
      });
    };
    auto timed = [&](double content, double delay) {
      return !starved(content, delay) && !afterPause(content, delay);
    };
    for (const auto& [content, delay] : references)
      if (timed(content, delay))
        figures.least = std::min(figures.least, delay),
        figures.most = std::max(figures.most, delay);
    for (const auto& [content, delay] : packets)
      if (timed(content, delay)) figures.last = std::max(figures.last, delay);
    // A late start (a busy machine's first coding) moves the whole session's schedule: the
    // first unit leaves at the delay of the units in order after it, not late in a burst, which
    // a receiver's timing of the stream takes seconds to settle from.
    figures.first = references.empty() ? NAN : references.front().second;
    if (!references.empty() && timed(references.front().first, figures.first)) {
      EXPECT_NEAR(figures.first, MedianDelay(references, -1, seconds), 0.03) << name;
    }
    for (const auto& [content, delay] : units)
      if (delay - figures.median > 0.08 && starved(content, delay) && !afterPause(content, delay))
        unsettled.emplace_back(content - 3, content + 5);
    // A pause that a busy machine stretched past the receiver's whole buffer is no hiccup it
    // rides out: GStreamer then retimes the streams from their late packets, and its lip sync
    // may shift the sound for a report's interval.
    for (const auto& [from, to] : paused)
      if (to - from > kReceiverBuffer) unsettled.emplace_back(from - origin - 1, to - origin + 5);
    std::printf(
        "%s: units in order leave %.1f to %.1f ms after their content (median of all %.1f, the "
        "first %.1f), the last packet %.1f (not starved); %zu marks' spans unsettled so far\n",
        name, figures.least * 1000, figures.most * 1000, figures.median * 1000,
        figures.first * 1000, figures.last * 1000, unsettled.size());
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
    took = ran - seconds;
    // What the sender waited for a processor while it stopped is the machine's, not the stop's.
    const double waited = meter.WaitedBefore(ended, took + 0.1);
    std::printf(
        "the capture ended %.2f s after --seconds; its threads waited %.2f s of it for a "
        "processor\n",
        took, waited);
    took -= waited;
    // A machine busy enough to keep the coder behind real time queues its pictures up behind it,
    // which no pacing mends (nor is it seen when no picture left outside a spell to time the others
    // by).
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
  // Every picture and every sound unit sent is decoded (the coder's priming is not sound); a
  // sender kept from its processors longer than the skip above allows drops pictures to keep
  // real time, and its late packets a receiver gives up on.
  const std::vector<double> shown = [&] {
    std::vector<double> times = PacketTimes(received, 0);
    std::sort(times.begin(), times.end());
    return times;
  }();
  EXPECT_EQ(shown.size(), Units(video)) << said;
  const StampedSound sound = ReadSound(received);
  EXPECT_GE(long(sound.samples.size()), long(Units(audio) - 1) * 1024) << said;
  if (!session.capture) {
    EXPECT_EQ(Units(video), size_t(seconds * 25)) << said;
    EXPECT_GE(long(sound.samples.size()), long(seconds * 48000) - 1024) << said;
  }
  // No picture freezes and no sound is left out where GStreamer plays them, after the first
  // second (a receiver retimes its first pictures) and outside the spans a busy machine unsettled
  // (content seconds from the first picture).
  auto judgedAt = [&](double at) {
    return !shown.empty() && at - shown.front() > 1 && !Within(unsettled, at - shown.front());
  };
  double frozen = 0, gap = 0;
  for (size_t i = 1; i < shown.size(); ++i)
    if (judgedAt(shown[i - 1])) {
      frozen = std::max(frozen, shown[i] - shown[i - 1]);
      EXPECT_LE(shown[i] - shown[i - 1], 0.06) << "a picture frozen at " << shown[i - 1] << " s";
    }
  for (size_t i = 1; i < sound.frames.size(); ++i) {
    const auto& [stamp, first] = sound.frames[i];
    const auto& [before, from] = sound.frames[i - 1];
    const double end = before + double(first - from) / 48000;
    if (judgedAt(end)) {
      gap = std::max(gap, stamp - end);
      EXPECT_LE(stamp - end, 0.01) << "a gap in the sound at " << end << " s";
    }
  }
  std::printf(
      "as GStreamer plays them: pictures at most %.0f ms apart, sound gaps at most %.1f ms\n",
      frozen * 1000, gap * 1000);
  std::vector<double> judged;
  if (!session.pattern)
    std::printf(
        "click minus flash as GStreamer plays them (ms):%s\n",
        ExpectMarksTogether(received, places, session.capture ? 0.005 : 0.02, unsettled, &judged)
            .c_str());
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
  // A session whose every mark a busy machine excused, or every mark in the seconds after a
  // pause, has not shown the marks playing in time.
  for (const auto& [from, to] : paused)
    if (to - from > kReceiverBuffer)
      std::printf("a pause lasted %.0f ms, longer than the receiver's buffer: its marks excused\n",
                  (to - from) * 1000);
  if (!session.pattern && judged.empty())
    GTEST_SKIP() << "every mark was excused (the sender waited for a processor around each): "
                    "too busy to judge the marks";
  for (double pause : pausedAt)
    if (!session.pattern && std::none_of(judged.begin(), judged.end(), [pause](double place) {
          return place > pause && place < pause + 5;
        }))
      GTEST_SKIP() << "the marks within 5 s after the pause at " << pause
                   << " s were excused (the sender waited for a processor, or the pause "
                      "outlasted the receiver's buffer): too busy to judge the marks after the "
                      "pauses";
}

// A suite per session, so that they run side by side. The file sessions last as long as the two
// captures one after the other: 90 s, with a pause every 22 s and a mark every 2 s. The marked
// capture lasts 20 s, so that two or three marks follow each pause (at 12 s, the last pause had
// one, which a single late unit excused), and codes two B-VOPs, as the long file session does.
INSTANTIATE_TEST_SUITE_P(Long, Kr4mabGstreamer,
                         testing::Values(GstSession{"long", 90, 2, 64, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(NoBVops, Kr4mabGstreamer,
                         testing::Values(GstSession{"no_bvops", 90, 0, 192, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(MarkedCapture, Kr4mabGstreamer,
                         testing::Values(GstSession{"capture", 20, 2, 128, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(PatternCapture, Kr4mabGstreamer,
                         testing::Values(GstSession{"pattern", 60, 0, 128, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kr4mabtest
