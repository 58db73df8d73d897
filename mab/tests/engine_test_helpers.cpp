/*
 * Gives tests an engine that logs to a temporary folder, ways to search that log, and synthetic
 * caption lines. SetUp points the environment and configuration at the folder before creating the
 * engine, and TearDown undoes this. The log readers reopen the files on each call, so they see
 * what other threads have written meanwhile.
 */
#include "mab/tests/engine_test_helpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace mabtest {

std::vector<uint8_t> CaptionLines(int32_t width, int32_t lines, int32_t row, uint8_t first,
                                  uint8_t second) {
  // Pixel columns of the 16 bits; the last is 691, so width must be at least 692 and row must be
  // below lines.
  static const int32_t kX[16] = {287, 314, 341, 368, 395, 422, 449, 476,
                                 502, 529, 556, 583, 610, 637, 664, 691};
  std::vector<uint8_t> data(size_t(width) * 2 * lines, 16);
  // The first character fills bits 0 to 7: a first of 1 gives luma 200 at column 287 and 30 at the
  // other fifteen.
  uint16_t bits = uint16_t(first | second << 8);
  for (int bit = 0; bit < 16; ++bit)
    data[size_t(row) * width * 2 + 2 * kX[bit] + 1] = (bits >> bit & 1) ? 200 : 30;
  return data;
}

void EngineTest::SetUp() {
  setenv("KR4_LOG_DIR", folder_.Path().c_str(), 1);
  ostest::UseConfig(folder_, "overflow.log=false\n");
  ASSERT_EQ(MAB_create(&handle_), 0);
}

void EngineTest::TearDown() {
  // Null when the test destroyed its engine itself.
  if (handle_) {
    EXPECT_EQ(MAB_destroy(handle_), 0);
  }
  unsetenv("KR4_LOG_DIR");
}

std::string EngineTest::Log() const {
  std::string text;
  // The rotated file comes first, so the joined text stays in time order.
  for (const char* name : {"mabLog.xml.old", "mabLog.xml"})
    if (std::filesystem::exists(folder_.File(name))) text += ostest::ReadText(folder_.File(name));
  return text;
}

int EngineTest::Count(const std::string& text) const {
  std::string log = Log();
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

bool EngineTest::AwaitLog(const std::string& text) const {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (Count(text) == 0) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void EngineTest::RecreateWithConfig(const std::string& text) {
  ASSERT_EQ(MAB_destroy(handle_), 0);
  // Cleared so that TearDown leaves the old handle alone if creation fails.
  handle_ = nullptr;
  ostest::UseConfig(folder_, text);
  ASSERT_EQ(MAB_create(&handle_), 0);
}

void EngineTest::ConfigurePlainVideo(int32_t width, int32_t height, int32_t pushFormat,
                                     float frameRate) {
  // Starts from the engine's current values, so fields not set below keep them.
  MAB_VideoEncodingParams video{};
  ASSERT_EQ(MAB_getVideoEncodingParams(handle_, &video), 0);
  ASSERT_EQ(MAB_setVideoInputSource(handle_, 2 | 8, pushFormat), 0);  // pushed video, no audio
  MAB_InputFormats input{};
  input.frameRate = frameRate;
  input.width = width;
  input.height = height;
  for (int i = 0; i < 4; ++i) {
    input.audioMode[i] = 2;
    input.audioSampleRate[i] = 48000;
    input.audioVolume[i] = 50;
  }
  ASSERT_EQ(MAB_setInputFormats(handle_, &input, 3), 0);
  MAB_OutputParams output{};
  output.basePort = 5000;
  output.ttl = 16;
  output.maxPacketSize = 1400;
  std::strcpy(output.address, "239.1.2.3");
  std::strcpy(output.sessionName, "test");
  ASSERT_EQ(MAB_setOutputParams(handle_, &output), 0);
  MAB_EncodingParams encoding{};
  encoding.videoBitrate = 500;
  encoding.maxVideoBitrate = 800;
  encoding.videoCodec = 2;
  for (float& rate : encoding.audioBitrate) rate = 64;
  ASSERT_EQ(MAB_setEncodingParams(handle_, &encoding), 0);
  video.keyFramePeriod = 1;
  video.bufferSize = 1;
  ASSERT_EQ(MAB_setVideoEncodingParams(handle_, &video), 0);
  MAB_AdvancedOutputParams advanced{};
  ASSERT_EQ(MAB_getAdvancedOutputParams(handle_, &advanced), 0);
  advanced.playerBufferDelay = 0.5f;
  ASSERT_EQ(MAB_setAdvancedOutputParams(handle_, &advanced), 0);
}

}  // namespace mabtest
