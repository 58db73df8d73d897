// kr4mab with the engine's own capture: the test devices recorded into MP4 files that
// ffprobe and ffmpeg judge, the device list and the refused device and audio rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "media_files/tests/wav_damage.h"
#include "rtp_capture_helpers.h"

namespace {

const std::string kTool = std::string(KR4_BIN_DIR) + "/kr4mab";

std::string Shell(const std::string& command, int* status) {
  return ostest::RunCommand(command + " 2>&1", status);
}

// Each stream's fields as ffprobe writes them: codec_name, codec_type, avg_frame_rate,
// start_time, duration, nb_frames.
std::vector<std::vector<std::string>> Streams(const std::string& file) {
  int status = 0;
  std::string text = Shell(
      "ffprobe -v error -show_entries "
      "stream=codec_type,codec_name,nb_frames,start_time,duration,avg_frame_rate "
      "-of csv=p=0 '" +
          file + "'",
      &status);
  EXPECT_EQ(status, 0) << text;
  std::vector<std::vector<std::string>> streams;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    streams.push_back(fields);
  }
  return streams;
}

const std::vector<std::string>* Find(const std::vector<std::vector<std::string>>& streams,
                                     const std::string& codec) {
  for (const auto& s : streams)
    if (s.size() >= 6 && s[0] == codec) return &s;
  return nullptr;
}

// A Y4M clip of an ffmpeg source (with its size and rate), made with the options given (its
// length, a filter).
testing::AssertionResult MakeClip(const std::string& y4m, const std::string& source,
                                  const std::string& options) {
  int status = 0;
  const std::string said = Shell("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " " +
                                     options + " -pix_fmt yuv420p '" + y4m + "'",
                                 &status);
  if (status == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << said;
}

class Kr4mabCapture : public testing::Test {
 protected:
  void SetUp() override { setenv("KR4_LOG_DIR", folder_.Path().c_str(), 1); }
  void TearDown() override {
    unsetenv("KR4_LOG_DIR");
    unsetenv("KR4_CAPTURE_DEVICES");
    unsetenv("MPEG4_CONFIG");
  }
  ostest::TempFolder folder_;
};

// The pictures the summary says were dropped, or -1 without a summary (the sound lost may follow).
int SummaryDropped(const std::string& output) {
  const size_t counted = output.find(" pictures dropped");
  if (output.find("kr4mab: captured ") == std::string::npos || counted == std::string::npos)
    return -1;
  return std::atoi(output.c_str() + output.rfind(", ", counted) + 2);
}

// The stamps of a stream's packets in the file, in seconds.
std::vector<double> PacketTimes(const std::string& file, const char* stream) {
  int status = 0;
  std::istringstream lines(Shell(std::string("ffprobe -v error -select_streams ") + stream +
                                     " -show_entries packet=pts_time -of csv=p=0 '" + file + "'",
                                 &status));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
  return times;
}

// The pictures of the file's video that ffprobe decodes.
int DecodedPictures(const std::string& file) {
  int status = 0;
  return std::atoi(Shell("ffprobe -v error -count_frames -select_streams v -show_entries "
                         "stream=nb_read_frames -of csv=p=0 '" +
                             file + "'",
                         &status)
                       .c_str());
}

// A capture of `seconds` from its devices' start (one start for both), however late the engine's
// start returned: each of its picture periods is a picture in the file (one that decodes) or one
// of the summary's drops, exactly, every picture lies on the grid of picture periods, and the
// sound ends with the run (within the AAC frame that holds its end). Answers the pictures
// dropped.
int CheckTheRun(const std::string& output, const std::string& mp4, int seconds) {
  const int dropped = SummaryDropped(output);
  EXPECT_GE(dropped, 0) << output;
  const std::vector<double> pictures = PacketTimes(mp4, "v:0"), sound = PacketTimes(mp4, "a:0");
  EXPECT_FALSE(sound.empty()) << output;
  if (dropped < 0 || sound.empty()) return dropped;
  const double frame = 1024.0 / 48000;
  const double soundEnd = *std::max_element(sound.begin(), sound.end()) + frame;
  std::printf("%zu pictures captured, %d dropped, sound %.3f s\n", pictures.size(), dropped,
              soundEnd);
  EXPECT_EQ(int(pictures.size()) + dropped, seconds * 25) << output;
  EXPECT_EQ(DecodedPictures(mp4), int(pictures.size())) << output;
  double place = -1;
  for (double at : pictures) {
    EXPECT_NEAR(std::remainder(at, 0.04), 0.0, 0.0005) << "a picture at " << at << " s";
    EXPECT_GT(at, place) << output;
    place = at;
  }
  EXPECT_LT(std::lround(place * 25), seconds * 25) << output;
  EXPECT_GE(soundEnd, seconds - 0.1) << output;
  EXPECT_LE(soundEnd, seconds + frame + 0.001) << output;
  return dropped;
}

TEST_F(Kr4mabCapture, FiveSecondsOfTheTestDevicesIntoMp4) {
  const std::string mp4 = folder_.File("out.mp4");
  int status = 0;
  std::string output = Shell(kTool + " --capture --seconds 5 --mp4 '" + mp4 + "'", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("from Test Pattern Video and Test Tone Audio"), std::string::npos)
      << output;
  auto streams = Streams(mp4);
  ASSERT_NE(Find(streams, "mpeg4"), nullptr) << output;
  ASSERT_NE(Find(streams, "aac"), nullptr) << output;
  CheckTheRun(output, mp4, 5);
}

// The whole process paused for two seconds (SIGSTOP: a machine that gives it no processor at
// all), in mid-run or across its end. The devices' clock runs on meanwhile: the periods of the
// pause come out late as pictures or as drops, the coder as far behind gets them in a burst, and
// a pause across the end finds the stop's moment passed. The run still holds exactly; paused in
// mid-run, its pictures go on past the pause (which ends three seconds in or later; a coder still
// behind at the stop may leave the last second's pictures dropped).
TEST_F(Kr4mabCapture, APausedProcessCountsEveryPeriod) {
  const struct {
    const char* name;
    const char* pausedAt;  // the progress line after which the pause comes
    double lastPicture;    // the earliest the file's last picture may be
  } kCases[] = {{"mid-run", "kr4mab: 1 s captured", 3.0},
                {"across the end", "kr4mab: 5 s captured", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string mp4 = folder_.File("paused.mp4"), progress = folder_.File("progress.txt");
    int status = 0;
    const std::string output =
        Shell("(" + kTool + " --capture --seconds 6 --mp4 '" + mp4 + "' 2> '" + progress +
                  "' & k=$!; for i in $(seq 2400); do grep -q '" + c.pausedAt + "' '" + progress +
                  "' && break; sleep 0.05; done; kill -STOP $k; sleep 2; "
                  "kill -CONT $k; wait $k; "
                  "s=$?; cat '" +
                  progress + "'; exit $s)",
              &status);
    ASSERT_EQ(status, 0) << output;
    CheckTheRun(output, mp4, 6);
    const std::vector<double> pictures = PacketTimes(mp4, "v:0");
    ASSERT_FALSE(pictures.empty()) << output;
    EXPECT_GE(pictures.back(), c.lastPicture) << output;
  }
}

// SIGTERM, as from a service manager, ends an open-ended capture as Ctrl-C does: the file is
// finished with what was captured. The signal goes once the progress shows two seconds
// captured (polled up to a limit only a hang reaches); the pictures of those two seconds
// are in the file, however far the encoder had fallen behind the capture, and every picture
// it holds decodes. (A loaded machine may drop pictures from the live capture: the file
// may have gaps.)
TEST_F(Kr4mabCapture, SigtermFinishesTheFile) {
  const std::string mp4 = folder_.File("stopped.mp4"), progress = folder_.File("progress.txt");
  int status = 0;
  std::string output =
      Shell("(" + kTool + " --capture --mp4 '" + mp4 + "' 2> '" + progress +
                "' & pid=$!; for i in $(seq 2400); do grep -q 'kr4mab: 2 s captured' '" + progress +
                "' && break; sleep 0.05; done; kill -TERM $pid; wait $pid; echo status $?; cat '" +
                progress + "')",
            &status);
  EXPECT_NE(output.find("kr4mab: captured "), std::string::npos) << output;
  EXPECT_NE(output.find("kr4mab: stopped by SIGTERM\n"), std::string::npos) << output;
  // Its progress, written to a file, is whole lines.
  EXPECT_NE(output.find("kr4mab: 2 s captured\n"), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << output;
  EXPECT_NE(output.find("status 0\n"), std::string::npos) << output;
  auto streams = Streams(mp4);
  const auto* video = Find(streams, "mpeg4");
  ASSERT_NE(video, nullptr) << output;
  const double start = std::atof((*video)[3].c_str()), span = std::atof((*video)[4].c_str());
  EXPECT_GE(start + span, 2.0) << output;
  std::string decoded = Shell(
      "ffprobe -v error -count_frames -select_streams v -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
          mp4 + "'",
      &status);
  EXPECT_EQ(decoded, (*video)[5] + "\n") << output;
}

// Each hint track (the data stream after its media track) starts where that track does, not
// one picture ahead of it; the capture's pictures start with its sound, at 0.
TEST_F(Kr4mabCapture, HintTracksStartWithTheirMediaTracks) {
  const std::string mp4 = folder_.File("hinted.mp4");
  int status = 0;
  std::string output = Shell(kTool + " --capture --seconds 2 --hint --mp4 '" + mp4 + "'", &status);
  ASSERT_EQ(status, 0) << output;
  auto streams = Streams(mp4);
  int hinted = 0;
  for (size_t i = 1; i < streams.size(); ++i) {
    const auto& media = streams[i - 1];
    if (streams[i].size() < 6 || streams[i][1] != "data" || media.size() < 6 ||
        (media[1] != "video" && media[1] != "audio"))
      continue;
    ++hinted;
    EXPECT_EQ(streams[i][3], media[3]) << media[0] << "'s hint track";
  }
  EXPECT_EQ(hinted, 2) << output;
  const auto* video = Find(streams, "mpeg4");
  ASSERT_NE(video, nullptr);
  EXPECT_NEAR(std::atof((*video)[3].c_str()), 0.0, 0.001) << output;
}

// The pictures the engine's session log counts as skipped (by the device, the encoder or a
// full ring), from its end-of-session line; -1 without one.
int SkippedPictures(const std::string& log) {
  const std::string text = ostest::ReadText(log);
  const size_t at = text.find("total number of skipped frames during session: ");
  int device = 0, encoder = 0, ring = 0;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at,
                  "total number of skipped frames during session: capture device : %d, encoder : "
                  "%d, performance issue : %d",
                  &device, &encoder, &ring) != 3)
    return -1;
  return device + encoder + ring;
}

// A CPU quota of its own for the commands it runs (a cgroup, v2 cpu.max or v1
// cpu.cfs_quota_us; root only): the whole process starved, as on a machine busy on every
// core, whatever the load beside it.
class CpuQuota {
 public:
  explicit CpuQuota(int percent) {
    const std::string name = "kr4test_" + std::to_string(getpid());
    const bool v2 = std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers");
    if (v2) ostest::WriteText("/sys/fs/cgroup/cgroup.subtree_control", "+cpu");
    group_ = (v2 ? "/sys/fs/cgroup/" : "/sys/fs/cgroup/cpu/") + name;
    std::error_code error;
    if (!std::filesystem::create_directory(group_, error)) return;
    const std::string quota = std::to_string(percent * 1000);
    if (v2) ostest::WriteText(group_ + "/cpu.max", quota + " 100000");
    else ostest::WriteText(group_ + "/cpu.cfs_quota_us", quota);
    ready_ =
        ostest::ReadText(group_ + (v2 ? "/cpu.max" : "/cpu.cfs_quota_us")).rfind(quota, 0) == 0;
  }
  ~CpuQuota() {
    if (!group_.empty()) rmdir(group_.c_str());
  }
  bool Ready() const { return ready_; }
  // Shell words that move the process `pid` (a shell expression), every thread of it, in.
  std::string Take(const std::string& pid) const {
    return "echo " + pid + " > " + group_ + "/cgroup.procs";
  }

 private:
  std::string group_;
  bool ready_ = false;
};

// The device plays the file's 25 pictures once within a capture of `seconds`: each is in
// the file or counted as skipped (by the device, the encoder or a full ring), by the
// session log and the summary alike. A device thread so starved that it had not reached
// the file's end at the stop leaves the rest of the capture's periods counted: the count
// then covers the periods up to the stop (which a starved process may make late by a
// fraction of a second), never less than the file's pictures. Answers the pictures skipped.
int CheckEveryPictureCounted(const std::string& output, const std::string& mp4,
                             const std::string& log, int seconds) {
  const int skipped = SkippedPictures(log);
  EXPECT_GE(skipped, 0) << ostest::ReadText(log);
  EXPECT_EQ(SummaryDropped(output), skipped) << output;
  auto streams = Streams(mp4);
  const auto* video = Find(streams, "mpeg4");
  EXPECT_NE(video, nullptr) << output;
  if (!video) return -1;
  const int pictures = std::atoi((*video)[5].c_str());
  EXPECT_GE(pictures + skipped, 25) << pictures << " pictures, " << skipped << " skipped\n"
                                    << output;
  EXPECT_LE(pictures + skipped, (seconds + 1) * 25)
      << pictures << " pictures, " << skipped << " skipped\n"
      << output;
  return skipped;
}

// The same pictures through a Y4M-fed test device and pushed from the file with --video.
TEST_F(Kr4mabCapture, Y4mDeviceGivesThePicturesOfThePushedFile) {
  const std::string y4m = folder_.File("in.y4m");
  ASSERT_TRUE(MakeClip(y4m, "testsrc=size=720x576:rate=25", "-frames:v 25"));
  int status = 0;
  // The capture path keeps the first line as captured, as the pushed path does; the session
  // log counts the skipped pictures.
  const std::string config = folder_.File("mpeg4.cfg");
  ostest::WriteText(config, "crushLines=false\nlog=true\n");
  setenv("MPEG4_CONFIG", config.c_str(), 1);
  setenv("KR4_CAPTURE_DEVICES", ("video=File|" + y4m).c_str(), 1);
  const std::string captured = folder_.File("captured.mp4"), pushed = folder_.File("pushed.mp4");
  std::string output = Shell(kTool + " --capture --seconds 2 --mp4 '" + captured + "'", &status);
  ASSERT_EQ(status, 0) << output;
  const int skipped = CheckEveryPictureCounted(output, captured, folder_.File("mabLog.xml"), 2);
  if (skipped != 0) GTEST_SKIP() << skipped << " pictures skipped: no picture line to compare";
  output = Shell(kTool + " --video '" + y4m + "' --mp4 '" + pushed + "'", &status);
  ASSERT_EQ(status, 0) << output;
  // Frame by frame: the captured stream starts one frame duration later.
  std::string psnr = ostest::RunCommand(
      "ffmpeg -nostdin -i '" + captured + "' -i '" + pushed +
          "' -lavfi '[0:v]setpts=N/(25*TB)[a];[1:v]setpts=N/(25*TB)[b];[a][b]psnr' -f null - 2>&1",
      &status);
  size_t at = psnr.find("average:");
  ASSERT_NE(at, std::string::npos) << psnr;
  std::string average = psnr.substr(at + 8, psnr.find(' ', at) - at - 8);
  if (average != "inf") {
    EXPECT_GE(std::atof(average.c_str()), 50.0) << psnr;
  }
}

// The same capture with the whole process held to a twelfth of one processor: its device
// thread falls behind its clock, the coder far behind the device, and the stop comes while
// pictures are due that the device has not delivered and others wait for the coder. Each
// picture is still in the file or counted.
TEST_F(Kr4mabCapture, AStarvedProcessCountsEveryPicture) {
  CpuQuota quota(8);
  if (!quota.Ready()) GTEST_SKIP() << "no CPU quota of our own (a cgroup; root only)";
  const std::string y4m = folder_.File("in.y4m"), mp4 = folder_.File("starved.mp4");
  ASSERT_TRUE(MakeClip(y4m, "testsrc=size=720x576:rate=25", "-frames:v 25"));
  const std::string config = folder_.File("mpeg4.cfg");
  ostest::WriteText(config, "log=true\n");
  setenv("MPEG4_CONFIG", config.c_str(), 1);
  setenv("KR4_CAPTURE_DEVICES", ("video=File|" + y4m).c_str(), 1);
  // Starved from its first captured second on: its start-up and the sanitizer's leak scan at
  // its exit would only take long under the quota.
  const std::string progress = folder_.File("progress.txt");
  int status = 0;
  const auto started = std::chrono::steady_clock::now();
  const std::string output =
      Shell("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + kTool +
                " --capture --seconds 2 --mp4 '" + mp4 + "' 2> '" + progress +
                "' & k=$!; for i in $(seq 2400); do grep -q '0 s captured' '" + progress +
                "' && break; sleep 0.05; done; " + quota.Take("$k") + "; wait $k; s=$?; cat '" +
                progress + "'; exit $s",
            &status);
  // So starved, its stop comes late: the periods it counts run to the stop, not to --seconds.
  const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(status, 0) << output;
  CheckEveryPictureCounted(output, mp4, folder_.File("mabLog.xml"),
                           std::max(2, int(std::ceil(ran.count()))));
}

// The sound of a file as mono 16-bit samples from its start, decoded by ffmpeg at its defaults.
std::vector<int16_t> DecodedSound(const std::string& file) {
  const std::string pcm = file + ".pcm";
  int status = 0;
  const std::string said =
      Shell("ffmpeg -nostdin -v error -y -i '" + file + "' -map 0:a:0 -ac 1 -f s16le '" + pcm + "'",
            &status);
  EXPECT_EQ(status, 0) << said;
  const std::string bytes = ostest::ReadText(pcm);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The seconds the summary says were lost of the sound, 0 when it says none.
double SummarySoundLost(const std::string& output) {
  const size_t said = output.find(" s of sound lost (silence in its place)");
  if (said == std::string::npos) return 0;
  return std::atof(output.c_str() + output.rfind(", ", said) + 2);
}

// Whether a run may send over RTP into a packet capture: a network namespace of its own
// (unshare -n) and tshark.
bool CanCaptureTheLoopback() {
  int status = -1;
  Shell("unshare -n true && command -v tshark", &status);
  return status == 0;
}

// Runs `command` (shell) with its kr4mab sending over RTP, when `rtp`, in a network namespace of
// its own whose loopback tshark captures into DIR/cap.pcap; `kr4mab` is the command's kr4mab
// words, to which the destination is added. Its exit and what it said.
std::string RunSending(const std::string& dir, bool rtp, const std::string& before,
                       const std::string& kr4mab, const std::string& after, int* status) {
  const std::string script = dir + "/run.sh";
  ostest::WriteText(
      script, std::string(rtp ? "ip link set lo up\n" + kr4mabtest::CaptureTheLoopback(dir) : "") +
                  before + kr4mab + (rtp ? " --rtp 127.0.0.1:7000" : "") + after + "\ns=$?\n" +
                  (rtp ? "sleep 0.5; kill -INT $t; wait $t\n" : "") + "exit $s\n");
  return Shell((rtp ? "unshare -n sh '" : "sh '") + script + "'", status);
}

// How much later after its content than the sound's median the latest picture of the session
// captured in DIR/cap.pcap left (by each stream's first sender report).
double LatestPictureOverSound(const std::string& dir) {
  using kr4mabtest::Delays;
  using kr4mabtest::Timed;
  const kr4mabtest::Captured video = kr4mabtest::ReadCapture(dir + "/cap.pcap", 7000),
                             audio = kr4mabtest::ReadCapture(dir + "/cap.pcap", 7002);
  EXPECT_FALSE(video.reports.empty() || audio.reports.empty());
  if (video.reports.empty() || audio.reports.empty()) return 0;
  const double soundDelay = kr4mabtest::MedianDelay(Delays(audio, 48000, Timed::kUnits), -1, 1e9);
  double latest = -1;
  for (const auto& [content, delay] : Delays(video, 90000, Timed::kUnits))
    latest = std::max(latest, delay - soundDelay);
  std::printf(
      "the sound's median delay after its content %.0f ms; the latest picture %.0f ms over it\n",
      soundDelay * 1000, latest * 1000);
  return latest;
}

// The whole process held to 5 % of one processor from its first captured second: its coders
// keep up with neither stream, its device threads run late. The devices play pictures that flash
// white and noisy sound that clicks at the same moments, once a second; the capture goes into an
// MP4 and over RTP on the loopback (in a network namespace of its own, where one can be made).
// Every period is a picture or a drop, the sound spans the run (what its coder had no room for is
// silence in its place, as much as the summary says), every white picture and every click that
// survives is at its mark's place, and no picture leaves more than half a second later after its
// content than the sound does (a starved sender's pictures ran seconds behind; those that cannot
// keep their times are dropped before they are coded).
TEST_F(Kr4mabCapture, AFivePercentQuotaKeepsTheTimesOfWhatLeaves) {
  CpuQuota quota(5);
  if (!quota.Ready()) GTEST_SKIP() << "no CPU quota of our own (a cgroup; root only)";
  int status = -1;
  const bool rtp = CanCaptureTheLoopback();
  constexpr int kSeconds = 3;
  const std::string y4m = folder_.File("marks.y4m"), wav = folder_.File("marks.wav"),
                    mp4 = folder_.File("starved.mp4"), progress = folder_.File("progress.txt");
  const kr4mabtest::MarkExpressions marks = kr4mabtest::Marks(25, kSeconds * 25);
  const std::string &flashes = marks.flashes, &clicks = marks.clicks;
  const std::vector<double>& places = marks.places;
  ASSERT_TRUE(MakeClip(y4m, "testsrc2=size=720x576:rate=25",
                       "-vf \"drawbox=c=white:t=fill:enable='" + flashes + "'\" -frames:v " +
                           std::to_string((kSeconds + 1) * 25)));
  const std::string made =
      Shell("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='0.15*(2*random(0)-1)+0.9*(" +
                clicks + ")':s=48000:d=" + std::to_string(kSeconds + 1) + "\" -ac 2 '" + wav + "'",
            &status);
  ASSERT_EQ(status, 0) << made;
  setenv("KR4_CAPTURE_DEVICES", ("video=Cam|" + y4m + ";audio=Mic|" + wav).c_str(), 1);
  const std::string dir = folder_.Path().string();
  const std::string output = RunSending(
      dir, rtp, "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ",
      kTool + " --capture --seconds " + std::to_string(kSeconds) + " --mp4 '" + mp4 + "'",
      " 2> '" + progress + "' & k=$!\nfor i in $(seq 2400); do grep -q '0 s captured' '" +
          progress + "' && break; sleep 0.05; done\n" + quota.Take("$k") +
          "\nwait $k; r=$?\ncat '" + progress + "'\n(exit $r)",
      &status);
  ASSERT_EQ(status, 0) << output;
  CheckTheRun(output, mp4, kSeconds);
  // The sound's loss: silent stretches of a frame or more, no longer in all than the summary says.
  const std::vector<int16_t> sound = DecodedSound(mp4);
  long silent = 0, quiet = 0;
  for (int16_t sample : sound) {
    quiet = std::abs(sample) < 64 ? quiet + 1 : 0;
    if (quiet == 1024) silent += 1024;
    else if (quiet > 1024) ++silent;
  }
  const double lost = SummarySoundLost(output);
  std::printf("%.2f s of sound silent, %.2f s said lost\n", silent / 48000.0, lost);
  EXPECT_LE(silent / 48000.0, lost + 0.1) << output;
  // Each click and each white picture that survives is at its mark's place.
  auto nearest = [&](double at) {
    return *std::min_element(places.begin(), places.end(), [at](double a, double b) {
      return std::fabs(a - at) < std::fabs(b - at);
    });
  };
  for (long i = 0, last = -48000; i < long(sound.size()); ++i)
    if (std::abs(sound[size_t(i)]) > 12000 && i - last >= 4800) {
      last = i;
      EXPECT_NEAR(i / 48000.0, nearest(i / 48000.0), 0.005) << "a click at " << i / 48000.0;
    }
  std::istringstream luma(Shell("ffprobe -v error -f lavfi -i \"movie='" + mp4 +
                                    "',signalstats\" -show_entries "
                                    "frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0",
                                &status));
  for (std::string line; std::getline(luma, line);)
    if (line.find(',') != std::string::npos && std::atof(line.c_str() + line.find(',') + 1) > 200) {
      const double at = std::atof(line.c_str());
      EXPECT_NEAR(at, nearest(at), 0.001) << "a white picture at " << at << " s";
    }
  if (!rtp) GTEST_SKIP() << "no network namespace (unshare -n) or no tshark: RTP not judged";
  EXPECT_LE(LatestPictureOverSound(dir), 0.5) << output;
}

// kr4mab at nice 14 on two processors that four `stress` workers, started first, keep busy:
// its start alone takes seconds (a minute in the sanitizer build), its device threads run late
// from their first picture, and its coder gets a small part of what the default pattern's
// pictures need. The run still holds exactly, its drops counted.
class Kr4mabStarvedCoder : public Kr4mabCapture {};

TEST_F(Kr4mabStarvedCoder, CountsEveryPeriodAsCapturedOrDropped) {
  const std::string processors = ostest::FirstProcessors(2), mp4 = folder_.File("starved.mp4");
  int status = 0;
  Shell("command -v stress", &status);
  if (status != 0) GTEST_SKIP() << "no stress program to load the processors";
  // The workers share kr4mab's session (a session of their own would get a fair half of the
  // processors whatever kr4mab's nice value); --timeout ends them should the test not. Where it
  // can, the run also sends over RTP: its device threads, as starved as its coder, must not send
  // pictures behind their sound (they ran seconds behind).
  const bool rtp = CanCaptureTheLoopback();
  const std::string dir = folder_.Path().string();
  const std::string output =
      RunSending(dir, rtp,
                 "taskset -c " + processors +
                     " stress --cpu 4 --timeout 300s > /dev/null 2>&1 & s=$!; sleep 1; "
                     "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" taskset -c " +
                     processors + " nice -n 14 ",
                 kTool + " --capture --seconds 3 --mp4 '" + mp4 + "'",
                 "; r=$?; pkill -P $s; kill $s 2> /dev/null; wait $s; (exit $r)", &status);
  ASSERT_EQ(status, 0) << output;
  if (rtp) {
    EXPECT_LE(LatestPictureOverSound(dir), 0.5) << output;
  }
  const int dropped = CheckTheRun(output, mp4, 3);
  if (dropped == 0)
    GTEST_SKIP() << "the load left the coder time for every picture: no drop to count";
}

// The capture's counterpart of the pushed clips' bit-rate test: 10 s of a moving test picture
// under fresh noise, played by a Y4M-fed device at the capture's 720x576 and 25 pictures a
// second, keeps the quantiser well below its ceiling at 768 kbit/s (the default moving ramp
// does not: it needs the ceiling in every P-VOP and twice the rate). The rate control budgets
// each picture it codes one picture period at the set rate, so the video carries the set rate
// over the pictures coded, within the rate control's error once the first second's spending
// of the buffer has been paid back (about 2 % after 10 s). A live capture that falls behind
// drops pictures before the coder, which the summary counts: the coded ones and those are the
// run's 250 periods.
TEST_F(Kr4mabCapture, VideoCarriesTheSetRate) {
  const std::string y4m = folder_.File("noisy.y4m"), mp4 = folder_.File("rate.mp4");
  ASSERT_TRUE(MakeClip(y4m, "testsrc2=size=720x576:rate=25", "-vf noise=alls=4:allf=t -t 10"));
  int status = 0;
  setenv("KR4_CAPTURE_DEVICES", ("video=Noisy|" + y4m + ";audio=Test Tone Audio").c_str(), 1);
  std::string output =
      Shell(kTool + " --capture --seconds 10 --vbitrate 768 --mp4 '" + mp4 + "'", &status);
  std::remove(y4m.c_str());
  ASSERT_EQ(status, 0) << output;
  std::istringstream packets(
      Shell("ffprobe -v error -select_streams v -show_entries packet=pts_time,size -of csv=p=0 '" +
                mp4 + "'",
            &status));
  double bytes = 0, first = 1e9, last = -1;
  int pictures = 0;
  for (std::string line; std::getline(packets, line); ++pictures) {
    const double pts = std::atof(line.c_str());
    first = std::min(first, pts);
    last = std::max(last, pts);
    bytes += std::atof(line.c_str() + line.find(',') + 1);
  }
  // The device's pictures reach the end of the clip.
  ASSERT_GE(last - first, 9.5) << pictures << " pictures\n" << output;
  const double span = last - first + 0.04;
  const int dropped = SummaryDropped(output);
  ASSERT_GE(dropped, 0) << output;
  EXPECT_EQ(pictures + dropped, 10 * 25) << output;
  std::printf("%d pictures coded, %d dropped: %.0f kbit/s over the coded ones, %.0f over %.2f s\n",
              pictures, dropped, bytes * 8 / 1000 / (pictures * 0.04), bytes * 8 / 1000 / span,
              span);
  EXPECT_NEAR(bytes * 8 / 1000 / (pictures * 0.04), 768, 768 * 0.05)
      << pictures << " pictures coded, " << dropped << " dropped, in " << span << " s\n"
      << output;
}

// A device that does not deliver the capture's PAL pictures is refused, naming it, with exit
// 2: one whose format cannot be set to them at the setup, one of another standard's size at
// the start (the encoder would read its smaller pictures past their end).
TEST_F(Kr4mabCapture, RefusesADeviceOfAnotherSizeOrRate) {
  const struct {
    const char* name;
    const char* source;
    const char* step;
  } kCases[] = {{"Fifty", "testsrc=size=720x576:rate=50", "setup"},
                {"Ntsc", "testsrc=size=720x480:rate=30000/1001", "start"}};
  for (const auto& c : kCases) {
    const std::string y4m = folder_.File(std::string(c.name) + ".y4m");
    ASSERT_TRUE(MakeClip(y4m, c.source, "-frames:v 5"));
    setenv("KR4_CAPTURE_DEVICES", (std::string("video=") + c.name + "|" + y4m).c_str(), 1);
    int status = 0;
    const std::string output = Shell(
        kTool + " --capture --seconds 1 --mp4 '" + folder_.File("refused.mp4") + "'", &status);
    EXPECT_EQ(status, 2) << c.name << "\n" << output;
    EXPECT_NE(output.find(std::string("kr4mab: ") + c.name +
                          ": the device does not deliver 720x576 pictures at 25 a second (" +
                          c.step + " failed: "),
              std::string::npos)
        << output;
  }
}

// A device file that the device cannot play (a missing clip, sound it cannot read or deliver) is
// refused as the board's is: one line naming the entry, the file and the reason, exit 2, no file
// left, never the device's pattern or tone recorded in its place.
TEST_F(Kr4mabCapture, RefusesADeviceFileItCannotPlay) {
  struct Case {
    std::string name, file, entry, others;
  };
  std::vector<Case> cases{
      {"Missing clip", folder_.File("missing.y4m"), "video=Cam|", ";audio=Mic"}};
  for (const media_test::UnplayableWav& wav : media_test::UnplayableWavs()) {
    cases.push_back(
        {wav.name, folder_.File(std::string(wav.name) + ".wav"), "audio=Mic|", ";video=Cam"});
    if (!wav.bytes.empty()) std::ofstream(cases.back().file, std::ios::binary) << wav.bytes;
  }
  const std::string mp4 = folder_.File("refused.mp4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("KR4_CAPTURE_DEVICES", (c.entry + c.file + c.others).c_str(), 1);
    int status = 0;
    const std::string output = Shell(kTool + " --capture --seconds 1 --mp4 '" + mp4 + "'", &status);
    EXPECT_EQ(status, 2) << output;
    const std::string said = "KR4_CAPTURE_DEVICES: bad device '" + c.entry + c.file + "': ";
    EXPECT_EQ(output.rfind(said, 0), 0u) << output;
    EXPECT_NE(output.find(c.file, said.size()), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_FALSE(std::filesystem::exists(mp4));
  }
}

// A clip that ends before the capture's stop is said, where its pictures end: the run records its
// sound on to the stop, and the summary's periods are those of the clip.
TEST_F(Kr4mabCapture, SaysWhereAClipThatEndsBeforeTheRunEnds) {
  const std::string y4m = folder_.File("short.y4m"), mp4 = folder_.File("short.mp4");
  ASSERT_TRUE(MakeClip(y4m, "testsrc=size=720x576:rate=25", "-frames:v 25"));
  setenv("KR4_CAPTURE_DEVICES", ("video=Cam|" + y4m + ";audio=Mic").c_str(), 1);
  int status = 0;
  const std::string output = Shell(kTool + " --capture --seconds 2 --mp4 '" + mp4 + "'", &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Cam: " + y4m + ": the pictures end at 1.00 s (the end of the file)\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(PacketTimes(mp4, "v:0").size() + size_t(std::max(0, SummaryDropped(output))), 25u)
      << output;
}

TEST_F(Kr4mabCapture, ListsTheInputsAndRefusesOneNotListed) {
  setenv("KR4_CAPTURE_DEVICES", "video=Cam A;video=Cam B;audio=Mic", 1);
  int status = 0;
  std::string output = Shell(kTool + " --capture --list-devices", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "video 0: Cam A\nvideo 1: Cam B\naudio 0: Mic\n");
  const std::string file = " --mp4 " + folder_.File("none.mp4");
  output = Shell(kTool + " --capture --video-device 2 --seconds 1" + file, &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("no video input 2"), std::string::npos) << output;
  output = Shell(kTool + " --video-device 1 --seconds 1", &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_NE(output.find("--video or --capture is required"), std::string::npos) << output;
  // The devices are set to 48 kHz stereo, whose coder takes no less than 48 kbit/s.
  output = Shell(kTool + " --capture --abitrate 40 --seconds 1" + file, &status);
  EXPECT_EQ(status, 2) << output;
  EXPECT_EQ(output,
            "kr4mab: --abitrate takes 48 to 192 kbit/s with the capture's sound (48000 Hz, 2 "
            "channels), not '40'\n");
}

}  // namespace

namespace {

// A second writer of the file a capture records into, kr4mab or the MPEG-4 graph, is refused
// before it touches the file. The others start together once the progress shows a second
// captured (polled up to a limit only a hang reaches), and the capture runs until both have
// ended, however slow the machine: its recording, stopped then, is whole.
TEST_F(Kr4mabCapture, ASecondWriterOfItsFileIsRefusedUntouched) {
  const std::string mp4 = folder_.File("one.mp4"), progress = folder_.File("progress.txt");
  const std::string clip = folder_.File("clip.y4m"), graph = folder_.File("mpeg4.xml");
  ASSERT_TRUE(MakeClip(clip, "testsrc=size=64x48:rate=25", "-t 0.2"));
  std::string text = ostest::ReadText(std::string(KR4_SOURCE_DIR) + "/examples/mpeg4.xml");
  text.replace(text.find("Text=\"capture.mp4\""), 18, "Text=\"" + mp4 + "\"");
  ostest::WriteText(graph, text);
  const std::string registry = "KR4_REGISTRY='" + folder_.File("kr4.registry") + "' ";
  const std::string lib = std::string(KR4_LIB_DIR) + "/lib";
  const std::string captured = "grep -qs 'kr4mab: 1 s captured' '" + progress + "'";
  int status = 0;
  const std::string output = Shell(
      "(" + registry + KR4_BIN_DIR + "/kr4reg " + lib + "kr4host_objects.so " + lib +
          "KR4Control.so " + lib + "Quintaloom.so >/dev/null; " + kTool + " --capture --mp4 '" +
          mp4 + "' 2> '" + progress + "' & pid=$!; for i in $(seq 2400); do " + captured +
          " && break; sleep 0.05; done; (" + kTool + " --video '" + clip + "' --mp4 '" + mp4 +
          "'; echo second $?) & others=$!; (" + registry + KR4_BIN_DIR + "/kr4host run '" + graph +
          "' --seconds 1; echo graph $?) & wait $others $!; kill -INT $pid; wait $pid; " +
          "echo first $?; cat '" + progress + "')",
      &status);
  EXPECT_NE(output.find(mp4 + ": another program is writing it (start failed: "), std::string::npos)
      << output;
  EXPECT_NE(output.find("second 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("graph 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("first 0\n"), std::string::npos) << output;
  const std::string summary = "kr4mab: captured ";
  const size_t told = output.find(summary);
  ASSERT_NE(told, std::string::npos) << output;
  const double seconds = std::atof(output.c_str() + told + summary.size());
  EXPECT_GE(seconds, 1) << output;
  // The file is the first's, its sound spanning the capture (the others' would hold a second of
  // it or none); how many pictures a slow machine dropped is not this test's matter.
  const auto streams = Streams(mp4);
  ASSERT_NE(Find(streams, "mpeg4"), nullptr) << output;
  const auto* audio = Find(streams, "aac");
  ASSERT_NE(audio, nullptr) << output;
  EXPECT_GE(std::atof((*audio)[4].c_str()), seconds - 0.1) << output;
}

// A disk that takes nothing for 5 s, 3 s into a 12 s capture (a frozen file system; root only).
// The capture goes on, the file's writes queued meanwhile: the pictures in the file and those
// the summary counts dropped make up every picture period of the capture; the sound is whole.
TEST_F(Kr4mabCapture, AFrozenDiskLosesNoPicturePeriod) {
  ostest::FreezableDisk disk(folder_.Path().string());
  if (!disk.Ready()) GTEST_SKIP() << "cannot mount a file system to freeze";
  const std::string mp4 = disk.File("out.mp4");
  int status = 0;
  const std::string output =
      Shell(disk.FreezeCommand(3, 5) + kTool + " --capture --seconds 12 --mp4 '" + mp4 + "'; wait",
            &status);
  ASSERT_EQ(status, 0) << output;
  const int dropped = SummaryDropped(output);
  ASSERT_GE(dropped, 0) << output;
  EXPECT_EQ(DecodedPictures(mp4) + dropped, 12 * 25) << output;
  const auto streams = Streams(mp4);
  const auto* audio = Find(streams, "aac");
  ASSERT_NE(audio, nullptr);
  EXPECT_GE(std::atof((*audio)[4].c_str()), 12 - 0.2) << output;
}

// A disk frozen a second into a 5 s capture until well past the stop's deadline (root only):
// the run ends naming the file with its writer's own reason, never blaming another program for
// the lock its writer, left in a write, still holds. The freeze waits for the capture's first
// second, so that a slow start does not open the file on a frozen disk.
TEST_F(Kr4mabCapture, AFrozenDiskPastTheDeadlineGivesTheWritersReason) {
  ostest::FreezableDisk disk(folder_.Path().string());
  if (!disk.Ready())
    GTEST_SKIP() << "cannot mount a file system to freeze: mounting one takes root";
  const std::string mp4 = disk.File("frozen.mp4"), err = folder_.File("frozen.err");
  int status = 0;
  const std::string output =
      Shell("(" + kTool + " --capture --seconds 5 --mp4 '" + mp4 + "' 2> '" + err +
                "' & p=$!; until grep -qs 'kr4mab: 1 s captured' '" + err +
                "' || ! kill -0 $p 2>/dev/null; do sleep 0.05; done; " + disk.FreezeCommand(0, 20) +
                "wait $p; echo status $?; cat '" + err + "')",
            &status);
  EXPECT_NE(output.find("status 1\n"), std::string::npos) << output;
  const std::string line = "kr4mab: " + mp4 + ": it took no data for ";
  const size_t at = output.find(line);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_NE(output.find(" bytes were not written (stop failed: ", at), std::string::npos) << output;
  EXPECT_EQ(output.find("another program"), std::string::npos) << output;
}

struct FullDiskCase {
  const char* name;
  const char* input;  // $ stands for the clip
  const char* output;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class Kr4mabFullDisk : public Kr4mabCapture, public testing::WithParamInterface<FullDiskCase> {};

// A disk that is full a second into a 20 s run (root only), in every mode: the run ends at once
// (a run that went on would take the 20 s) with one line naming the file and the reason, status
// 1, and leaves no file that holds nothing playable.
TEST_P(Kr4mabFullDisk, EndsAtOnceWithTheWritersLine) {
  const std::string clip = folder_.File("clip.y4m"), small = folder_.File("small");
  ostest::SmallDisk disk(small, "64k");
  if (!disk.Ready()) GTEST_SKIP() << "cannot mount a small file system: mounting one takes root";
  std::string input = GetParam().input;
  if (const size_t at = input.find('$'); at != std::string::npos) {
    ASSERT_TRUE(MakeClip(clip, "testsrc2=size=176x144:rate=25", "-t 20"));
    input.replace(at, 1, clip);
  }
  const std::string mp4 = small + "/full.mp4";
  int status = 0;
  const auto begun = std::chrono::steady_clock::now();
  const std::string output = Shell(
      kTool + " " + input + " --seconds 20 --mp4 '" + mp4 + "' " + GetParam().output, &status);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_LT(took, 12) << output;
  EXPECT_EQ(status, 1) << output;
  const std::string line = "kr4mab: " + mp4 + ": No space left on device (";
  const size_t at = output.find(line);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find(mp4, at + line.size()), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(mp4)) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Kr4mab, Kr4mabFullDisk,
    testing::Values(FullDiskCase{"File", "--video $", ""},
                    FullDiskCase{"FileWithRtp", "--video $", "--rtp 127.0.0.1:7120"},
                    FullDiskCase{"Capture", "--capture", ""},
                    FullDiskCase{"CaptureWithRtp", "--capture", "--rtp 127.0.0.1:7122"}),
    [](const auto& info) { return std::string(info.param.name); });

// An MP4 output that cannot be sought in (a FIFO, whether nobody reads it or a reader waits on
// it) is refused at the start, never opened: the run ends at once with exit 1 and one line
// naming the file.
TEST_F(Kr4mabCapture, AnMp4OutputIntoAFifoIsRefusedAtTheStart) {
  struct Case {
    const char* name;
    const char* reader;  // shell command reading the FIFO, in the background
  };
  for (const Case& c :
       {Case{"unread.mp4", ""}, Case{"read.mp4", "timeout 3 cat \"$f\" >/dev/null 2>&1 & "}}) {
    SCOPED_TRACE(c.name);
    const std::string fifo = folder_.File(c.name);
    int status = 0;
    const auto begun = std::chrono::steady_clock::now();
    const std::string output = Shell("(f='" + fifo + "'; mkfifo \"$f\"; " + c.reader + kTool +
                                         " --capture --seconds 5 --mp4 \"$f\")",
                                     &status);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(took, 20) << output;
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(fifo + ": an MP4 output must be a file it can seek in"),
              std::string::npos)
        << output;
  }
}

}  // namespace
