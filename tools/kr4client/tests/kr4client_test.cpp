// kr4client on simulated boards (real time, or the fast clock): the stream it writes is judged by
// ffprobe and ffmpeg, the burnt-in frame numbers by reading the Y4M back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/internal/video_source.h"
#include "media_files/tests/wav_damage.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;
  std::string output;
};

// Runs a shell command, stdout and stderr together.
Outcome run(const std::string& command) {
  Outcome r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) r.output += buffer;
  int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class Kr4ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kr4client_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  Outcome client(const std::string& boards, const std::string& arguments) {
    return run("KR4_BOARDS='" + boards + "' " KR4_BIN_DIR "/kr4client " + arguments);
  }
  std::string path(const char* name) { return (dir_ / name).string(); }

  fs::path dir_;
};

// The stereo frames of silence the client's output says stand for sound it lost; 0 when none.
long lostSound(const std::string& output) {
  const size_t said = output.find(" of them silence: sound lost");
  return said == std::string::npos ? 0 : std::stol(output.substr(output.rfind('(', said) + 1));
}

// Burnt-in frame numbers of every frame of a 4:2:2 Y4M file.
std::vector<uint32_t> frameCodes(const std::string& file, int width, int height) {
  std::ifstream in(file, std::ios::binary);
  std::string header;
  std::getline(in, header);
  std::vector<uint32_t> codes;
  std::vector<uint8_t> frame(size_t(width) * height * 2);
  std::string marker;
  while (std::getline(in, marker) && in.read(reinterpret_cast<char*>(frame.data()), frame.size())) {
    codes.push_back(board::readFrameCode(frame.data(), width));
  }
  return codes;
}

// Every period of the run up to the last frame is a frame written or a drop counted: the
// board's frame code is its period in the run, so the frames skip exactly the drops, those
// before the first frame included (a start on a loaded machine may drop some).
void expectEveryPeriodCounted(const std::vector<uint32_t>& codes, int frames, int dropped) {
  ASSERT_EQ(codes.size(), size_t(frames));
  for (size_t i = 1; i < codes.size(); ++i) ASSERT_GT(codes[i], codes[i - 1]) << "frame " << i;
  EXPECT_EQ(int(codes.back()) + 1, frames + dropped) << "first frame's code " << codes.front();
}

// A loaded machine may keep the client from taking every frame in time: the driver drops
// some, as with a real board, and the client says how many (exit 1), as it does of sound lost.
TEST_F(Kr4ClientTest, TwoHundredFiftyFramesInRealTimeMakeTenSecondsOfVideoAndTone) {
  Outcome r = client("", "--frames 250 " + path("out.y4m") + " " + path("out.wav"));
  const std::string counted = "board type 1: 250 frames 720x576 (829440 bytes each), ";
  const size_t report = r.output.find(counted);
  ASSERT_NE(report, std::string::npos) << r.output;
  const int dropped = std::atoi(r.output.c_str() + report + counted.size());
  EXPECT_EQ(r.exitCode, dropped > 0 || lostSound(r.output) > 0 ? 1 : 0) << r.output;
  EXPECT_NE(r.output.find(std::to_string(dropped) +
                          " dropped, 0 gaps, 0 bad lengths; 480000 audio frames"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("audio 48000 Hz against the video clock (+0.0 %)"), std::string::npos)
      << r.output;
  // A loaded machine may also keep frames from coming for a while, which the client reports;
  // no other warning is due.
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("warning") != std::string::npos) {
      EXPECT_NE(line.find("warning: no frame came for "), std::string::npos) << r.output;
    }
  }

  Outcome video =
      run("ffprobe -v error -count_frames -show_entries "
          "stream=width,height,pix_fmt,nb_read_frames,r_frame_rate"
          " -of default=nw=1 " +
          path("out.y4m"));
  ASSERT_EQ(video.exitCode, 0) << video.output;
  for (const char* line :
       {"width=720", "height=576", "pix_fmt=yuv422p", "r_frame_rate=25/1", "nb_read_frames=250"}) {
    EXPECT_NE(video.output.find(line), std::string::npos) << line << "\n" << video.output;
  }
  Outcome audio =
      run("ffprobe -v error -show_entries stream=sample_rate,channels,codec_name,duration -of "
          "default=nw=1 " +
          path("out.wav"));
  for (const char* line :
       {"codec_name=pcm_s16le", "sample_rate=48000", "channels=2", "duration=10.000000"}) {
    EXPECT_NE(audio.output.find(line), std::string::npos) << line << "\n" << audio.output;
  }
  // The tone: 1 kHz sine at -12 dBFS peak, -15.05 dBFS RMS, over what was not lost (silence).
  const double kept = 1 - double(lostSound(r.output)) / 480000;
  ASSERT_GT(kept, 0) << r.output;
  Outcome level = run("ffmpeg -v info -nostats -i " + path("out.wav") +
                      " -af astats=measure_perchannel=none -f null -");
  const size_t at = level.output.rfind("RMS level dB: ");
  ASSERT_NE(at, std::string::npos) << level.output;
  EXPECT_NEAR(std::stod(level.output.substr(at + 14)), -15.05 + 10 * std::log10(kept), 0.1)
      << r.output;

  expectEveryPeriodCounted(frameCodes(path("out.y4m"), 720, 576), 250, dropped);
}

// On the fast clock, which waits for the client, so a loaded machine drops no frame either.
TEST_F(Kr4ClientTest, TypeThreeBoardAndSecondBoardDeliverContiguousFrames) {
  Outcome r = client("type=1,clock=fast;type=3,clock=fast",
                     "--frames 30 --board 1 " + path("out.y4m") + " " + path("out.wav"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("board type 3: 30 frames"), std::string::npos) << r.output;
  std::vector<uint32_t> codes = frameCodes(path("out.y4m"), 720, 576);
  ASSERT_EQ(codes.size(), 30u);
  for (size_t i = 1; i < codes.size(); ++i) ASSERT_EQ(codes[i], codes[i - 1] + 1) << "frame " << i;
}

// Bad arguments and a missing board: one line each, and no output file left behind.
TEST_F(Kr4ClientTest, BadArgumentsAndAMissingBoardGiveOneLine) {
  const std::string files = path("a.y4m") + " " + path("a.wav");
  const struct {
    std::string arguments, says;
  } cases[] = {
      {"", "kr4client: needs OUT.y4m and OUT.wav (see --help)"},
      {"--frames 0 " + files, "kr4client: --frames takes 1 to 1000000, not '0'"},
      {"--frames x " + files, "kr4client: --frames takes 1 to 1000000, not 'x'"},
      {"--board -1 " + files, "kr4client: --board takes 0 to 63, not '-1'"},
      {files + " --board", "kr4client: --board needs a value"},
      {"--speed 2 " + files, "kr4client: unknown option --speed (see --help)"},
      {path("a.y4m"), "kr4client: needs OUT.y4m and OUT.wav (see --help)"},
  };
  for (const auto& c : cases) {
    Outcome r = client("", c.arguments);
    EXPECT_EQ(r.exitCode, 2) << c.arguments;
    EXPECT_EQ(r.output, c.says + "\n") << c.arguments;
  }
  Outcome none = client("none", files);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.output, "kr4client: board 0 not found: there is no board\n");
  Outcome second = client("", "--board 1 " + files);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.output, "kr4client: board 1 not found: the only board is 0\n");
  Outcome ninth = client("clock=fast;clock=fast", "--board 9 " + files);
  EXPECT_EQ(ninth.exitCode, 1);
  EXPECT_EQ(ninth.output, "kr4client: board 9 not found: the boards are 0 to 1\n");
  EXPECT_FALSE(std::filesystem::exists(path("a.y4m")));
  EXPECT_FALSE(std::filesystem::exists(path("a.wav")));
}

// A flat picture file of luma 100, Cb 90 and Cr 160.
void writeFlatY4m(const std::string& file, int width, int height, media::Chroma chroma,
                  const char* chromaTag) {
  media::Y4mHeader h;
  h.width = width;
  h.height = height;
  h.chroma = chroma;
  std::vector<uint8_t> picture(h.PictureBytes(), 100);
  std::fill(picture.begin() + h.LumaBytes(), picture.end() - h.ChromaBytes(), 90);
  std::fill(picture.end() - h.ChromaBytes(), picture.end(), 160);
  media::Y4mWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(file, h, error)) << error;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(writer.Write(picture.data(), error)) << error;
  ASSERT_TRUE(writer.Close(error)) << error;
  if (chromaTag) {  // a tag the library would never write
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.replace(bytes.find(" C420"), 5, chromaTag);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
}

struct SourceSize {
  const char* name;
  int width, height;
  media::Chroma chroma;
  const char* chromaTag;  // replaces " C420" in the header; null keeps it
  bool shown;
};

void PrintTo(const SourceSize& s, std::ostream* out) { *out << s.name; }

class Kr4ClientSourceSize : public Kr4ClientTest,
                            public ::testing::WithParamInterface<SourceSize> {};

// Small and odd pictures are scaled up to the capture size; what the board cannot show is
// refused when the board settings are read. On the fast clock, which waits for the client: a
// loaded machine's drop is no matter of the picture's size.
TEST_P(Kr4ClientSourceSize, BoardShowsSmallOddPicturesAndRefusesWhatItCannotRead) {
  const SourceSize& c = GetParam();
  writeFlatY4m(path("in.y4m"), c.width, c.height, c.chroma, c.chromaTag);
  Outcome r = client("clock=fast,video=" + path("in.y4m"),
                     "--frames 3 " + path("out.y4m") + " " + path("out.wav"));
  if (!c.shown) {
    // Bad input: one line naming the option, status 2, and no output file left behind.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.output.rfind("KR4_BOARDS: bad board option 'video=" + path("in.y4m") + "'", 0), 0u)
        << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(std::filesystem::exists(path("out.y4m")));
    return;
  }
  ASSERT_EQ(r.exitCode, 0) << r.output;
  media::Y4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.OpenFile(path("out.y4m"), error)) << error;
  const media::Y4mHeader& h = reader.Header();
  std::vector<uint8_t> picture(h.PictureBytes());
  ASSERT_EQ(reader.Next(picture.data(), error), media::Y4mReader::Result::kPicture) << error;
  for (size_t at : {size_t(0), h.LumaBytes() - 1}) EXPECT_NEAR(picture[at], 100, 1) << at;
  EXPECT_NEAR(picture[h.LumaBytes()], 90, 1);
  EXPECT_NEAR(picture.back(), 160, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Kr4ClientSourceSize,
    ::testing::Values(SourceSize{"Odd17x17", 17, 17, media::Chroma::k420, nullptr, true},
                      SourceSize{"OnePixel", 1, 1, media::Chroma::k420, nullptr, true},
                      SourceSize{"Chroma422Of3x5", 3, 5, media::Chroma::k422, nullptr, true},
                      SourceSize{"Chroma420Of3x5", 3, 5, media::Chroma::k420, nullptr, true},
                      SourceSize{"TenBit", 16, 16, media::Chroma::k420, " C420p10", false}),
    [](const ::testing::TestParamInfo<SourceSize>& info) { return std::string(info.param.name); });

// A sound file the board cannot play is refused as a video file is: one line naming the option
// and the file, status 2 and no output left, never a tone recorded in its place.
TEST_F(Kr4ClientTest, BoardRefusesASoundFileItCannotPlay) {
  for (const media_test::UnplayableWav& wav : media_test::UnplayableWavs()) {
    SCOPED_TRACE(wav.name);
    const std::string file = path((std::string(wav.name) + ".wav").c_str());
    if (!wav.bytes.empty()) std::ofstream(file, std::ios::binary) << wav.bytes;
    Outcome r =
        client("clock=fast,audio=" + file, "--frames 3 " + path("out.y4m") + " " + path("out.wav"));
    EXPECT_EQ(r.exitCode, 2);
    const std::string option = "KR4_BOARDS: bad board option 'audio=" + file + "': ";
    EXPECT_EQ(r.output.rfind(option, 0), 0u) << r.output;
    EXPECT_NE(r.output.find(file, option.size()), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
  }
}

// Faults of the board's timing, and what the capture makes of them.
struct TimingFault {
  const char* name;
  const char* boards;
  int frames;
  int exitCode;
  std::vector<std::string> lines;  // in the output
};

void PrintTo(const TimingFault& f, std::ostream* out) { *out << f.name; }

class Kr4ClientTiming : public Kr4ClientTest, public ::testing::WithParamInterface<TimingFault> {};

// A capture rides out a late interrupt or late events once frames flow, and says how long
// nothing came; it gives up on a board that stops, saying after how many frames. Audio
// drift is measured against the video clock and warned of.
// The boards run on the fast clock, which waits for the client, so that a loaded machine
// drops no frame; the faults keep their waits in real time.
TEST_P(Kr4ClientTiming, CaptureRidesOutLateInterruptsAndReportsWaitsAndDrift) {
  const TimingFault& c = GetParam();
  Outcome r =
      client(std::string(c.boards) + ",clock=fast", "--frames " + std::to_string(c.frames) + " " +
                                                        path("out.y4m") + " " + path("out.wav"));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  for (const std::string& line : c.lines)
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  if (c.exitCode != 0) return;
  EXPECT_NE(r.output.find(std::to_string(c.frames) +
                          " frames 720x576 (829440 bytes each), 0 dropped, 0 gaps"),
            std::string::npos)
      << r.output;
  std::vector<uint32_t> codes = frameCodes(path("out.y4m"), 720, 576);
  ASSERT_EQ(codes.size(), size_t(c.frames));
  for (size_t i = 1; i < codes.size(); ++i) ASSERT_EQ(codes[i], codes[i - 1] + 1) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Kr4ClientTiming,
    ::testing::Values(
        // The frame the engine starts in only arms the capture, so captured frames 1 to 19
        // arrive before the late interrupt of frame 20; a loaded machine may add a tenth of a
        // second to the measured wait.
        TimingFault{"LateInterrupt",
                    "late_irq=20:2500",
                    40,
                    0,
                    {"kr4client: warning: no frame came for 2.", " s after frame 19"}},
        TimingFault{"EveryEventLate",
                    "dpc_delay=2500",
                    40,
                    0,
                    {"audio 48000 Hz against the video clock (+0.0 %)"}},
        TimingFault{"BoardStops",
                    "late_irq=20:8000",
                    40,
                    1,
                    {"kr4client: the board stopped delivering after 19 frames (5."}},
        TimingFault{"AudioFast",
                    "drift=50000",
                    25,
                    0,
                    {"audio 50400 Hz against the video clock (+5.0 %)",
                     "kr4client: warning: the audio clock is +5.0 % off the video clock: 0.05 s "
                     "out of step after 1.0 s"}},
        TimingFault{"AudioSlow",
                    "drift=-50000",
                    25,
                    0,
                    {"audio 45600 Hz against the video clock (-5.0 %)",
                     "kr4client: warning: the audio clock is -5.0 % off the video clock: 0.05 s "
                     "out of step after 1.0 s"}}),
    [](const ::testing::TestParamInfo<TimingFault>& info) { return std::string(info.param.name); });

// A client slower than the frame rate loses frames: the summary counts them as dropped (the
// driver said so), not as unexplained gaps, and the count matches the periods the pictures'
// frame codes span from the run's start.
TEST_F(Kr4ClientTest, SlowClientReportsTheFramesItLost) {
  for (const std::string boards : {"consumer_delay=60", "type=3,consumer_delay=60"}) {
    Outcome r = client(boards, "--frames 30 " + path("out.y4m") + " " + path("out.wav"));
    EXPECT_EQ(r.exitCode, 1) << boards << "\n" << r.output;
    const size_t at = r.output.find("(829440 bytes each), ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const int dropped = std::stoi(r.output.substr(at + 21));
    EXPECT_GT(dropped, 0) << r.output;
    EXPECT_NE(r.output.find(std::to_string(dropped) + " dropped, 0 gaps"), std::string::npos)
        << r.output;
    SCOPED_TRACE(boards);
    expectEveryPeriodCounted(frameCodes(path("out.y4m"), 720, 576), 30, dropped);
  }
}

// A client held past the audio ring (about 1.4 s) loses the sound the board wrote over meanwhile:
// it is silence at its place, exactly as long as the summary says, the sound after it keeps the
// rate on the video clock, and the exit says something was lost.
TEST_F(Kr4ClientTest, HeldClientKeepsTheSoundAfterItsLossInPlace) {
  const std::string video = path("out.y4m"), audio = path("out.wav");
  // Held for 3 s once ten frames are written (a limit of 30 s only a hang reaches).
  Outcome r = run("KR4_BOARDS= " KR4_BIN_DIR "/kr4client --frames 150 " + video + " " + audio +
                  " 2>&1 & pid=$!; for i in $(seq 600); do [ $(stat -c %s " + video +
                  " 2>/dev/null || echo 0) -gt 8294400 ] && break; sleep 0.05; done;"
                  " kill -STOP $pid; sleep 3; kill -CONT $pid; wait $pid");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("; 288000 audio frames ("), std::string::npos) << r.output;
  const std::string said = " of them silence: sound lost before it was taken)";
  const size_t at = r.output.find(said);
  ASSERT_NE(at, std::string::npos) << r.output;
  const long lost = std::stol(r.output.substr(r.output.rfind('(', at) + 1));
  // As much as the hold outlasted what the ring still held, less what the client took while
  // the board, in its process, caught up after the hold: a busy machine lets it take more.
  EXPECT_GT(lost, 0) << r.output;
  EXPECT_EQ(r.output.find("off the video clock"), std::string::npos) << r.output;

  media::WavReader wav;
  std::string error;
  ASSERT_TRUE(wav.OpenFile(audio, error)) << error;
  std::vector<int16_t> samples(2 * 288000);
  ASSERT_EQ(wav.Read(samples.data(), 288000), 288000);
  // The tone passes zero on a sample now and then; the silence is the lost length, in one run
  // or, where a busy machine held the client a second time, in more.
  long run = 0, silent = 0;
  for (size_t i = 0; i <= samples.size(); i += 2) {
    if (i < samples.size() && samples[i] == 0 && samples[i + 1] == 0) {
      ++run;
      continue;
    }
    if (run > 2) silent += run;
    run = 0;
  }
  EXPECT_NEAR(silent, lost, 2) << r.output;
}

// Writers report a full disk with the path and the reason.
TEST_F(Kr4ClientTest, FullDiskFailsWithPathAndReason) {
  for (const std::string& files :
       {"/dev/full " + path("out.wav"), path("out.y4m") + " /dev/full"}) {
    Outcome r = client("", "--frames 3 " + files);
    EXPECT_EQ(r.exitCode, 1) << files;
    EXPECT_EQ(r.output, "kr4client: cannot write /dev/full: No space left on device\n") << files;
  }
}

// The captured sound against the sound it should be, stereo frame by stereo frame: the same, but
// for the frames the client's OUTPUT says were lost, which are silence.
void expectSameSoundButTheLost(const std::string& captured, const std::string& expected,
                               const std::string& output) {
  const long lost = lostSound(output);
  std::vector<int16_t> sound[2];
  int frames[2];
  for (int i = 0; i < 2; ++i) {
    media::WavReader wav;
    std::string error;
    ASSERT_TRUE(wav.OpenFile(i ? expected : captured, error)) << error;
    sound[i].resize(2 * 115200);
    frames[i] = wav.Read(sound[i].data(), 115200);
  }
  ASSERT_EQ(frames[0], frames[1]);
  long silenced = 0, silent = 0, other = 0;
  for (int f = 0; f < frames[0]; ++f) {
    const bool same =
        sound[0][2 * f] == sound[1][2 * f] && sound[0][2 * f + 1] == sound[1][2 * f + 1];
    const bool quiet = sound[0][2 * f] == 0 && sound[0][2 * f + 1] == 0;
    silent += quiet;
    silenced += quiet && !same;
    other += !quiet && !same;
  }
  EXPECT_EQ(other, 0) << "frames of other sound\n" << output;
  EXPECT_LE(silenced, lost) << output;
  EXPECT_LE(lost, silent) << output;
}

// A file-fed board on the fast clock delivers what the real-time clock delivers,
// frame for frame and sample for sample, only without waiting for the frame
// rate: the clip (40 pictures) and the sound (0.5 s) both loop within the run.
// The sources start with the capture, so the sound beside the frames is the same
// however long the board stood open before. The fast clock waits for the client,
// so it never drops; a busy machine may keep the client from taking frames in
// time on the real-time clock: the driver drops some and the client says so
// (exit 1). The sound is the same then too, but for what a starved start let the
// board write over, which is silence in its place and no longer than the client
// says; the pictures are compared from a real-time run that kept up, of up to three.
TEST_F(Kr4ClientTest, FastClockCapturesTheSameStreamAsRealTime) {
  ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=s=352x288:r=25:d=1.6 -pix_fmt yuv420p " +
                path("in.y4m") +
                " -f lavfi -i "
                "'sine=frequency=300:sample_rate=44100:duration=0.5,pan=stereo|c0=c0|c1=0.5*c0'"
                " -c:a pcm_s16le " +
                path("in.wav"))
                .exitCode,
            0);
  const std::string inputs = "video=" + path("in.y4m") + ",audio=" + path("in.wav");
  // Captures 60 frames on the clock until a run keeps up, `attempts` times at most; whether one
  // did.
  auto capture = [&](const std::string& clock, int attempts,
                     const std::function<void(const std::string&)>& judge) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      SCOPED_TRACE(clock + " run " + std::to_string(attempt));
      const std::string video = path(clock.c_str()) + ".y4m", audio = path(clock.c_str()) + ".wav";
      const Outcome r = client(inputs + ",clock=" + clock, "--frames 60 " + video + " " + audio);
      // Every frame, or frames the driver dropped for want of a buffer, which it reported.
      EXPECT_NE(r.output.find("60 frames 720x576 (829440 bytes each), "), std::string::npos)
          << r.output;
      EXPECT_NE(r.output.find(" 0 gaps, 0 bad lengths; 115200 audio frames"), std::string::npos)
          << r.output;
      if (r.exitCode == 0) {
        EXPECT_NE(r.output.find("each), 0 dropped, 0 gaps"), std::string::npos) << r.output;
      } else {
        EXPECT_EQ(r.output.find("each), 0 dropped"), std::string::npos) << r.output;
      }
      const Outcome duration =
          run("ffprobe -v error -show_entries stream=duration -of default=nw=1 " + audio);
      EXPECT_NE(duration.output.find("duration=2.400000"), std::string::npos) << duration.output;
      judge(r.output);
      if (r.exitCode == 0) return true;
      EXPECT_EQ(r.exitCode, 1) << r.output;
      if (r.exitCode != 1) return false;
    }
    return false;
  };
  ASSERT_TRUE(capture("fast", 1, [](const std::string&) {})) << "the fast clock dropped frames";
  const bool realTimeKeptUp = capture("realtime", 3, [&](const std::string& output) {
    expectSameSoundButTheLost(path("realtime.wav"), path("fast.wav"), output);
  });
  if (realTimeKeptUp) {
    const Outcome frames =
        run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
            "default=nw=1 " +
            path("fast.y4m"));
    EXPECT_NE(frames.output.find("nb_read_frames=60"), std::string::npos) << frames.output;
    EXPECT_EQ(run("cmp " + path("realtime.y4m") + " " + path("fast.y4m")).exitCode, 0)
        << "the pictures";
  } else {
    std::printf("note: no real-time run kept up; the pictures were not compared\n");
  }
}

}  // namespace
