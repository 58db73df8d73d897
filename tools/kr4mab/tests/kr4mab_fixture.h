// kr4mab's tests: the tool run on clips the suite makes, and ffprobe/ffmpeg as judges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"

namespace kr4mabtest {

const std::string kTool = std::string(KR4_BIN_DIR) + "/kr4mab";

struct ToolRun {
  int status;
  std::string output;  // standard output, then standard error
};

class Kr4mab : public testing::Test {
 protected:
  // Small clips for the whole suite: a few 4:2:0 and 4:2:2 pictures.
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    for (const char* format : {"yuv420p", "yuv422p"})
      Make("-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -pix_fmt " + std::string(format) + " " +
           Path(std::string(format) + ".y4m"));
  }
  // A 10 s CIF clip at 25 fps and 10 s of stereo tone, made once for the tests that use them.
  static void MakeLongClips() {
    if (std::filesystem::exists(Path("tone.wav"))) return;
    Make("-f lavfi -i testsrc=size=352x288:rate=25 -t 10 -pix_fmt yuv420p " + Path("cif.y4m") +
         " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 10 " + Path("tone.wav"));
  }
  // Stereo silence of `seconds` at 48 kHz with one-sample clicks at 0.5 s, 2.0 s and in the
  // last 100 ms and 30 ms: where the sound lands, and that it reaches its end.
  static std::vector<double> MakeClicks(const std::string& name, double seconds) {
    const std::vector<double> places = {0.5, 2.0, seconds - 0.1, seconds - 0.03};
    std::string expression;
    for (double place : places)
      expression.append(expression.empty() ? "eq(n," : "+eq(n,")
          .append(std::to_string(std::lround(place * 48000)))
          .append(")");
    Make("-f lavfi -i \"aevalsrc='0.9*(" + expression + ")':s=48000:d=" + std::to_string(seconds) +
         "\" -ac 2 " + Path(name));
    return places;
  }
  // A file's 48 kHz sound as mono samples, each timed by the stamp of the decoded frame that
  // holds it.
  struct StampedSound {
    std::vector<int16_t> samples;
    std::vector<std::pair<double, long>> frames;  // each decoded frame's stamp and first sample
    // NaN before the first frame.
    double stampOf(long sample) const {
      auto frame = std::upper_bound(frames.begin(), frames.end(), sample,
                                    [](long s, const auto& f) { return s < f.second; });
      if (frame == frames.begin()) return NAN;
      --frame;
      return frame->first + double(sample - frame->second) / 48000;
    }
  };
  static StampedSound ReadSound(const std::string& file) {
    StampedSound sound;
    std::istringstream lines(
        Probe(file, "-select_streams a:0 -show_entries frame=pts_time,nb_samples"));
    long first = 0;
    for (std::string line; std::getline(lines, line);) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos) continue;  // not a frame: a complaint of ffprobe's
      sound.frames.emplace_back(std::atof(line.c_str()), first);
      first += std::atol(line.c_str() + comma + 1);
    }
    const std::string pcm = file + ".pcm";
    Make("-y -i '" + file + "' -map 0:a:0 -ac 1 -f s16le " + pcm);
    const std::string bytes = ostest::ReadText(pcm);
    sound.samples.resize(bytes.size() / 2);
    // Nothing received is a failed judgement, not a copy from nowhere.
    if (!sound.samples.empty())
      std::memcpy(sound.samples.data(), bytes.data(), sound.samples.size() * 2);
    return sound;
  }
  // Where ffmpeg presents each click of a file's 48 kHz sound, less its place, in seconds
  // on the pictures' time line, which the last picture (at lastPicture in the source) sets;
  // NaN where no click is heard within 50 ms of its place. A click is timed by the stamp of
  // the decoded frame that holds it, so a stream whose stamps moved on the way (a receiver
  // taking up the sender's reports) is timed where it is.
  static std::vector<double> ClickOffsets(const std::string& file,
                                          const std::vector<double>& places, double lastPicture) {
    std::istringstream pictures(Probe(file, "-select_streams v:0 -show_entries packet=pts_time"));
    double shown = 0;
    for (double pts; pictures >> pts;) shown = std::max(shown, pts);
    const double origin = shown - lastPicture;
    const StampedSound sound = ReadSound(file);
    const std::vector<int16_t>& samples = sound.samples;
    std::vector<double> offsets;
    for (double place : places) {
      // The loudest sample whose stamp lies within 50 ms of the click's place.
      long peak = -1;
      for (long i = 0; i < long(samples.size()); ++i) {
        if (std::abs(samples[size_t(i)]) <= 3000 ||
            (peak >= 0 && std::abs(samples[size_t(i)]) <= std::abs(samples[size_t(peak)])))
          continue;
        if (std::fabs(sound.stampOf(i) - origin - place) < 0.05) peak = i;
      }
      offsets.push_back(peak < 0 ? NAN : sound.stampOf(peak) - origin - place);
    }
    return offsets;
  }
  static void Make(const std::string& arguments) {
    int status = 0;
    const std::string made =
        ostest::RunCommand("ffmpeg -nostdin -v error " + arguments + " 2>&1", &status);
    ASSERT_EQ(status, 0) << made;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { setenv("KR4_LOG_DIR", Path("log").c_str(), 1); }

  static std::string Path(const std::string& name) { return folder_->File(name); }
  static ToolRun Tool(const std::string& arguments) {
    ToolRun run;
    run.output = ostest::RunCommand(kTool + " " + arguments + " 2>&1", &run.status);
    return run;
  }
  // A session of the clips with `outputs` that fails, at its start or while running: status 1, the
  // failure named once, in the one line `message`, and no picture pushed after the refusal that
  // shows it, to bury the cause in the engine's log.
  static void ExpectSessionFailure(const std::string& outputs, const std::string& message) {
    MakeLongClips();
    const std::string log = Path("failure_log");
    std::filesystem::remove_all(log);
    setenv("KR4_LOG_DIR", log.c_str(), 1);
    ToolRun run = Tool("--video " + Path("cif.y4m") + " --audio " + Path("tone.wav") +
                       " --seconds 2 " + outputs);
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string line = "kr4mab: " + message + "\n";
    const size_t at = run.output.find(line);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("session failed", at + line.size()), std::string::npos) << run.output;
    std::string logged;
    for (const auto& file : std::filesystem::directory_iterator(log)) {
      std::ifstream in(file.path());
      logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The one push that finds the session over is refused with that warning.
    size_t refused = 0;
    for (size_t at = 0; (at = logged.find("the video connector is null", at)) != std::string::npos;
         ++at)
      ++refused;
    EXPECT_LE(refused, 1u);
  }
  static std::string Probe(const std::string& file, const std::string& entries) {
    int status = 0;
    return ostest::RunCommand("ffprobe -v error " + entries + " -of csv=p=0 '" + file + "' 2>&1",
                              &status);
  }
  static std::vector<double> PacketTimes(const std::string& file, int stream) {
    std::istringstream lines(Probe(
        file, "-select_streams " + std::to_string(stream) + " -show_entries packet=pts_time"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) times.push_back(std::atof(line.c_str()));
    return times;
  }
  // The time of the last video frame ffprobe shows.
  static double LastShownPictureTime(const std::string& file) {
    std::istringstream shown(Probe(file, "-select_streams v -show_entries frame=pts_time"));
    double last = -1;
    for (std::string line; std::getline(shown, line);) last = std::atof(line.c_str());
    return last;
  }
  static bool Decodes(const std::string& file, const std::string& maps) {
    int status = 0;
    std::string errors = ostest::RunCommand(
        "ffmpeg -nostdin -v error -xerror -i '" + file + "' " + maps + " -f null - 2>&1", &status);
    return status == 0 && errors.empty();
  }

  static inline ostest::TempFolder* folder_ = nullptr;
};

}  // namespace kr4mabtest
