#include "tests/chain/marked_capture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace chain_test {
namespace {

constexpr int kSeconds = 60, kMarkEvery = 1;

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

int CapturedPictures(const std::string& output) {
  const size_t at = output.rfind("; pictures ");
  int pictures = -1;
  if (at != std::string::npos)
    std::sscanf(output.c_str() + at, "; pictures %d captured", &pictures);
  return pictures;
}

}  // namespace chain_test
