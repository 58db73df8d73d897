#include "tests/chain/marked_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace chain_test {
namespace {

constexpr int kSeconds = 60, kMarkEvery = 1;
constexpr double kToleranceMs = 3;

void WriteClip(const std::string& path) {
  media::Y4mHeader h;
  h.width = 64;
  h.height = 48;
  media::Y4mWriter clip;
  std::string error;
  clip.Open(path, h, error);
  std::vector<uint8_t> picture(h.PictureBytes(), 128);
  for (int i = 0; i < kSeconds * 25; ++i) {
    std::fill_n(picture.begin(), h.width * h.height,
                uint8_t(i % (kMarkEvery * 25) == 0 ? 235 : 40 + i % 50));
    clip.Write(picture.data(), error);
  }
  clip.Close(error);
}

template <class Sample>
void WriteWav(const std::string& path, Sample sample) {
  media::WavWriter wav;
  std::string error;
  wav.Open(path, 48000, 2, error);
  std::vector<int16_t> block(2 * 48000);
  for (int second = 0; second < kSeconds; ++second) {
    for (int i = 0; i < 48000; ++i) sample(second * 48000 + i, &block[2 * i]);
    wav.Write(block.data(), 48000, error);
  }
  wav.Close(error);
}

}  // namespace

const MarkedMedia& Media() {
  static const audio_test::TempDir* dir = new audio_test::TempDir;
  static const MarkedMedia media = [] {
    MarkedMedia m{dir->Path("clip.y4m"), dir->Path("clicks.wav"), dir->Path("counter.wav")};
    WriteClip(m.clip);
    WriteWav(m.clicks, [](int n, int16_t* out) {
      const int at = n % (kMarkEvery * 48000);
      out[0] = out[1] = at < 240 ? int16_t(16000 * std::sin(2 * M_PI * 3000 * at / 48000)) : 0;
    });
    WriteWav(m.counter, [](int n, int16_t* out) {
      out[0] = int16_t((n & 0x7FFF) - 16384);
      out[1] = int16_t((n >> 15) - 16384);
    });
    return m;
  }();
  return media;
}

audio_test::CommandResult RunGraph(const audio_test::TempDir& dir, const std::string& graph,
                                   const std::string& boards, int seconds) {
  const std::string env =
      "KR4_REGISTRY='" + dir.Path("registry") + "' KR4_BOARDS='" + boards + "' ";
  const audio_test::CommandResult registered = audio_test::RunCommand(
      env + KR4_BIN_DIR "/kr4reg " KR4_LIB_DIR "/libkr4host_objects.so " KR4_LIB_DIR
                        "/libKR4Control.so " KR4_LIB_DIR "/libKr4t9.so " KR4_LIB_DIR
                        "/libCorvanet.so " KR4_LIB_DIR "/libQuintaloom.so");
  if (registered.exitCode != 0) return registered;
  std::string source = std::string(KR4_SOURCE_DIR) + "/host/examples/" + graph;
  if (!std::filesystem::exists(source)) source = std::string(KR4_SOURCE_DIR) + "/examples/" + graph;
  std::filesystem::copy_file(source, dir.Path(graph),
                             std::filesystem::copy_options::overwrite_existing);
  return audio_test::RunCommand("cd '" + dir.Path("") + "' && " + env +
                                KR4_BIN_DIR "/kr4host run " + graph + " --seconds " +
                                std::to_string(seconds));
}

namespace {

// The two counts of the last progress line ("; pictures N captured, M dropped"), -1 for none.
std::pair<int, int> PictureCounts(const std::string& output) {
  const size_t at = output.rfind("; pictures ");
  int captured = -1, dropped = -1;
  if (at != std::string::npos)
    std::sscanf(output.c_str() + at, "; pictures %d captured, %d dropped", &captured, &dropped);
  return {captured, dropped};
}

}  // namespace

int CapturedPictures(const std::string& output) { return PictureCounts(output).first; }

int DroppedPictures(const std::string& output) { return PictureCounts(output).second; }

void PrintTo(const MarkedCase& c, std::ostream* out) { *out << c.graph; }

Marks RunAndJudge(const MarkedCase& c, int seconds, Clock clock) {
  audio_test::TempDir dir;
  const std::string boards = std::string("model=") + c.model +
                             (clock == Clock::kFast ? ",clock=fast" : "") +
                             ",video=" + Media().clip + ",audio=" + Media().clicks;
  const audio_test::CommandResult run = RunGraph(dir, c.graph, boards, seconds);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const Marks marks = DecodedMarks(dir.Path(c.output), dir.Path(""));
  const int captured = CapturedPictures(run.output), dropped = DroppedPictures(run.output);
  EXPECT_EQ(marks.pictures - marks.repeats, captured) << "every captured picture, once";
  EXPECT_LE(marks.repeats, dropped) << "a picture repeated only in a dropped one's place";
  EXPECT_GE(marks.white.size(), 2u) << "the run covers two marks at least";
  if (marks.white.empty()) return marks;
  EXPECT_EQ(marks.white[0], 0) << "the first picture is the first mark";
  for (size_t i = 1; i < marks.white.size() && dropped == 0; ++i)
    EXPECT_EQ(marks.white[i] - marks.white[i - 1], kMarkEvery * 25) << "mark " << i;
  const auto [low, high] = std::minmax_element(marks.offsetsMs.begin(), marks.offsetsMs.end());
  // Streamed, not joined with +: g++ 12 at -O3 warns (-Wrestrict) on the
  // inlined copy of a literal joined to a temporary string.
  std::ostringstream all;
  for (size_t i = 0; i < marks.white.size(); ++i)
    all << ' ' << marks.white[i] << ':' << marks.offsetsMs[i];
  EXPECT_LE(*high - *low, kToleranceMs) << "picture:offset (ms)" << all.str();
  std::printf(
      "%s: %d pictures captured, %d dropped; %d in the file, %d of them repeats; %zu "
      "marks, offset first %.1f ms, last %.1f ms, spread %.1f ms\n",
      c.graph, captured, dropped, marks.pictures, marks.repeats, marks.white.size(),
      marks.offsetsMs.front(), marks.offsetsMs.back(), *high - *low);
  return marks;
}

}  // namespace chain_test
