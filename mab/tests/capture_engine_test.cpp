// The engine with its own capture: the input lists over every capture driver, their
// selection through the entry points, the skipped frames of a lossy device in the status, and a
// plug-in driver recorded into an MP4 file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "general/os/os_library.h"
#include "mab/capture/internal/cap_engine.h"
#include "mab/tests/engine_test_helpers.h"

namespace {

using CaptureInputs = mabtest::EngineTest;

TEST_F(CaptureInputs, SelectionByTheEnginesInputLists) {
  char name[160];
  ASSERT_EQ(MAB_getVideoInputName(handle_, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, "Test Pattern Video");
  ASSERT_EQ(MAB_getAudioInputName(handle_, 0, name, 6), 0);
  EXPECT_STREQ(name, "Test ");  // cut to the buffer
  EXPECT_EQ(MAB_getVideoInputName(handle_, 1, name, sizeof name), 1014);
  EXPECT_EQ(MAB_getAudioInputName(handle_, -1, name, sizeof name), 1014);
  const struct {
    int32_t (*select)(MAB_Handle, int32_t);
    int32_t index, result;
  } kCases[] = {{MAB_selectVideoInput, 7, 1014}, {MAB_selectVideoInput, -2, 1014},
                {MAB_selectVideoInput, -1, 0},   {MAB_selectVideoInput, 0, 0},
                {MAB_selectAudioInput, 1, 1014}, {MAB_selectAudioInput, 0, 0}};
  for (const auto& c : kCases) EXPECT_EQ(c.select(handle_, c.index), c.result) << c.index;
  EXPECT_EQ(engine()->videoCapture()->getVideoInput(), 0);
  EXPECT_TRUE(engine()->audioCapture()->hasAudioInput(0));
  EXPECT_FALSE(engine()->audioCapture()->hasAudioInput(1));
  ConfigurePlainVideo();
  ASSERT_EQ(MAB_start(handle_), 0);
  EXPECT_EQ(MAB_selectVideoInput(handle_, 0), 21);
  EXPECT_EQ(MAB_selectAudioInput(handle_, -1), 21);
  EXPECT_EQ(MAB_stop(handle_, nullptr), 0);
  EXPECT_EQ(MAB_selectAudioInput(handle_, -1), 0);
  EXPECT_FALSE(engine()->audioCapture()->hasAudioInput(0));
  EXPECT_EQ(MAB_selectVideoInput(MAB_Handle(&name), 0), 18);
}

// The video formats again in capture mode (input-source flags as given), once the plain video
// component's settings are in place: now they reach the selected device.
void SetCaptureFormats(MAB_Handle handle, int32_t flags, int32_t height, float rate) {
  ASSERT_EQ(MAB_setVideoInputSource(handle, flags, 0), 0);
  MAB_InputFormats input{};
  input.frameRate = rate;
  input.width = 720;
  input.height = height;
  ASSERT_EQ(MAB_setInputFormats(handle, &input, 2), 0);
}

// An engine whose only device loses every third frame.
class LossyCapture : public mabtest::EngineTest {
 protected:
  void SetUp() override {
    setenv("KR4_CAPTURE_DEVICES", "video=Lossy|drop=3", 1);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    unsetenv("KR4_CAPTURE_DEVICES");
  }
  MAB_Status Status() {
    MAB_Status status;
    EXPECT_EQ(MAB_getStatus(handle_, &status), 0);
    return status;
  }
};

TEST_F(LossyCapture, GetStatusReportsTheFramesTheDeviceSkipped) {
  ASSERT_EQ(MAB_selectVideoInput(handle_, 0), 0);
  ConfigurePlainVideo(720, 576);
  SetCaptureFormats(handle_, 0, 576, 25);
  ASSERT_EQ(MAB_start(handle_), 0);
  // The device's count is read first: the status that follows holds at least that many,
  // besides any frames the encoding itself lost.
  MAB_CaptureDriver* device = engine()->videoCapture();
  int32_t lost = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lost < 3 && std::chrono::steady_clock::now() < deadline) {
    lost = device->getSkippedFrames();
    const MAB_Status status = Status();
    EXPECT_EQ(status.runState, 1);
    EXPECT_GE(status.skippedFrames, lost);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(lost, 3);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  const MAB_Status stopped = Status();
  EXPECT_EQ(stopped.runState, 0);
  EXPECT_EQ(stopped.skippedFrames, 0);  // counted only while started
}

// A 525-line device (three 720x480 pictures of a Y4M file) under a 720x576 setting: the
// device's standard sets the capture's size, and the start fails with 57 rather than let the
// encoder read each smaller picture past its end.
class NtscDevice : public mabtest::EngineTest {
 protected:
  void SetUp() override {
    std::string y4m = "YUV4MPEG2 W720 H480 F30000:1001 C420\n";
    for (int i = 0; i < 3; ++i) y4m += "FRAME\n" + std::string(720 * 480 * 3 / 2, '\x80');
    ostest::WriteText(folder_.File("ntsc.y4m"), y4m);
    setenv("KR4_CAPTURE_DEVICES", ("video=Ntsc|" + folder_.File("ntsc.y4m")).c_str(), 1);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    unsetenv("KR4_CAPTURE_DEVICES");
  }
};

TEST_F(NtscDevice, StartRefusesACaptureOfAnotherSize) {
  ASSERT_EQ(MAB_selectVideoInput(handle_, 0), 0);
  ConfigurePlainVideo(720, 576);
  SetCaptureFormats(handle_, 8, 576, 25);
  EXPECT_EQ(MAB_start(handle_), 57);
  EXPECT_EQ(Count("the capture delivers 720x480 pictures, the video is 720x576"), 1) << Log();
  // At the device's own size the same capture starts.
  SetCaptureFormats(handle_, 8, 480, 29.97f);
  ASSERT_EQ(MAB_start(handle_), 0);
  EXPECT_EQ(MAB_stop(handle_, nullptr), 0);
}

// The built-in driver without devices and the test plug-in from a folder of the test's own.
std::string gPlugInFolder;

int32_t LoadWithPlugIn(MAB_BufferPool* audio, MAB_BufferPool* video, MAB_CaptureDriver** table,
                       int32_t* count) {
  return CAP_loadCaptureDrivers(new CAP_Engine(audio, video), gPlugInFolder.c_str(), audio, video,
                                table, count);
}

TEST(CapturePlugIn, ItsThreadsDeliverAndTheEngineRecordsAnMp4) {
  ostest::TempFolder folder;
  setenv("KR4_LOG_DIR", folder.Path().c_str(), 1);
  setenv("KR4_CAPTURE_DEVICES", "none", 1);
  gPlugInFolder = folder.File("plugins");
  std::filesystem::create_directories(gPlugInFolder);
  std::filesystem::copy_file(std::string(CAP_PLUGIN_DIR) + "/valid.cpe",
                             gPlugInFolder + "/valid.cpe");
  const std::string mp4 = folder.File("plugin.mp4");
  {
    MAB_Engine engine;
    ASSERT_EQ(engine.init(LoadWithPlugIn), 0);
    ASSERT_EQ(engine.videoInputs(), std::vector<std::string>{"Plug-in Pattern"});
    ASSERT_EQ(engine.audioInputs(), std::vector<std::string>{"Plug-in Tone"});
    ASSERT_EQ(engine.selectVideoInput(0), 0);
    ASSERT_EQ(engine.selectAudioInput(0), 0);
    ASSERT_NE(engine.videoCapture()->getModule(), nullptr);  // the plug-in now captures
    ASSERT_EQ(engine.setVideoInputSource(0, 0), 0);
    // Every input needs settings the engine accepts, used or not.
    for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(engine.updateAudioConfig(128, 48000, 2, i), 0);
    MAB_EncodingParams encoding{};
    encoding.videoBitrate = encoding.maxVideoBitrate = 768;
    for (float& kbps : encoding.audioBitrate) kbps = 128;
    encoding.setting6 = 1;
    ASSERT_EQ(engine.setEncodingParams(encoding), 0);
    ASSERT_EQ(engine.setInputVideoFormat(720, 576, 25.0f, 0), 0);
    MAB_OutputParams output{};
    output.fileOutput = 1;
    std::snprintf(output.fileName, sizeof output.fileName, "%s", mp4.c_str());
    output.basePort = 5000;
    output.ttl = 16;
    output.maxPacketSize = 1400;
    output.videoPid = 49, output.audioPid = 52, output.pmtPid = 48, output.extraPid = 68;
    output.programNumber = 1;
    ASSERT_EQ(engine.setOutputParams(output), 0);
    ASSERT_EQ(engine.start(), 0);
    // Two seconds of capture; whatever the rings took by then is coded before the stop,
    // however slowly a loaded machine codes it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(engine.waitUntilCoded(600000), 0);
    uint32_t duration = 0;
    ASSERT_EQ(engine.stop(&duration), 0);
    ASSERT_EQ(engine.shutdown(), 0);
  }
  int status = 0;
  std::string streams = ostest::RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,nb_frames -of csv=p=0 '" + mp4 + "'",
      &status);
  ASSERT_EQ(status, 0) << streams;
  EXPECT_NE(streams.find("mpeg4,"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac,"), std::string::npos) << streams;
  int frames = std::atoi(streams.c_str() + streams.find("mpeg4,") + 6);
  EXPECT_GE(frames, 10) << streams;  // a loaded machine's encoder may drop some of 50
  EXPECT_LE(frames, 55) << streams;
  unsetenv("KR4_CAPTURE_DEVICES");
  unsetenv("KR4_LOG_DIR");
}

}  // namespace
