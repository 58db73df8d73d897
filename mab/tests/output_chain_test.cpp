// The engine's output side: stream descriptions and their ports, the fixed units of a
// session without scene description, announcement choice, and whole sessions written to
// MP4 files judged by ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mab/mab_output_plan.h"
#include "mab/tests/engine_test_helpers.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", b);
    text += byte;
  }
  return text;
}

AU_DecoderConfig Config(uint32_t objectType, uint32_t streamType) {
  AU_DecoderConfig config{};
  config.objectTypeIndication = objectType;
  config.streamType = streamType;
  config.timeScale = 1000;
  return config;
}

struct PortCase {
  const char* name;
  bool simpleMode;
  int audioCount;
  int imageCount;
  std::vector<uint32_t> esIds;  // in creation order
  std::vector<uint32_t> ports;
};

class StreamPorts : public testing::TestWithParam<PortCase> {};

// Audio streams never share the scene or object-descriptor ports of a scene session.
TEST_P(StreamPorts, EveryStreamHasItsOwnPort) {
  const PortCase& c = GetParam();
  static const AU_DecoderConfig video = Config(0x20, 4), audio = Config(0x40, 5),
                                image = Config(108, 4);
  MAB_OutputPlanInput input;
  input.simpleMode = c.simpleMode;
  input.basePort = 7000;
  input.video = &video;
  for (int i = 0; i < c.audioCount; ++i)
    input.audio.push_back({i, 0, 2, 48000, {'e', 'n', 'g'}, &audio});
  for (int j = 0; j < c.imageCount; ++j) input.images.push_back({16, 16, &image});
  std::vector<MAB_PlannedStream> plan = MAB_PlanStreams(input);
  std::vector<uint32_t> esIds, ports;
  for (const MAB_PlannedStream& stream : plan) {
    esIds.push_back(stream.info.esId);
    ports.push_back(stream.info.rtpPort);
    EXPECT_EQ(stream.info.config, &stream.config);
  }
  EXPECT_EQ(esIds, c.esIds);
  EXPECT_EQ(ports, c.ports);
}

const PortCase kPortCases[] = {
    {"SimpleTwoAudioKeepTheirPorts",
     true,
     2,
     0,
     {1, 2, 201, 101, 102},
     {7006, 7004, 7000, 7002, 7004}},
    {"SceneOneAudio", false, 1, 0, {1, 2, 201, 101}, {7006, 7004, 7000, 7002}},
    {"SceneTwoAudio", false, 2, 0, {1, 2, 201, 101, 102}, {7006, 7004, 7000, 7002, 7008}},
    {"SceneFourAudioKeepTheFreeFourth",
     false,
     4,
     0,
     {1, 2, 201, 101, 102, 103, 104},
     {7006, 7004, 7000, 7002, 7010, 7012, 7008}},
    {"SceneThreeAudioAndAnImage",
     false,
     3,
     1,
     {1, 2, 201, 101, 102, 103, 301},
     {7006, 7004, 7000, 7002, 7008, 7010, 7012}},
};

INSTANTIATE_TEST_SUITE_P(Output, StreamPorts, testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputPlan, DescriptionsCarryTheirFields) {
  AU_DecoderConfig video = Config(0x20, 4), celp = Config(0x40, 5), amr = Config(0xC8, 5),
                   scene = Config(2, 3), od = Config(1, 1);
  MAB_OutputPlanInput input;
  input.simpleMode = false;
  input.basePort = 5000;
  input.video = &video;
  input.videoCodec = 1;
  input.width = 352;
  input.height = 288;
  input.frameRate = 25;
  input.bFrames = true;
  input.scene = &scene;
  input.objectDescriptors = &od;
  input.audio = {{0, 3, 1, 16000, {'f', 'r', 'a'}, &celp}, {2, 0, 3, 8000, {'e', 'n', 'g'}, &amr}};
  std::vector<MAB_PlannedStream> plan = MAB_PlanStreams(input);
  ASSERT_EQ(plan.size(), 5u);
  const AU_StreamInfo& odInfo = plan[0].info;
  EXPECT_EQ(odInfo.localOnly, 1);
  EXPECT_EQ(odInfo.streamKind, 1001u);
  EXPECT_EQ(odInfo.payloadType, 99u);
  EXPECT_EQ(plan[0].config.maxBitrate, 8000u);
  EXPECT_EQ(plan[0].config.bufferSizeDB, 200u);
  EXPECT_EQ(plan[1].info.syncEsId, 1u);
  EXPECT_EQ(plan[1].config.objectTypeIndication, 2u);
  const MAB_PlannedStream& v = plan[2];
  EXPECT_EQ(v.info.syncEsId, 101u);
  EXPECT_EQ(v.info.payloadHint, 12u);
  EXPECT_EQ(v.info.bFrames, 1);
  EXPECT_EQ(v.config.timeScale, 90000u);
  EXPECT_EQ(video.timeScale, 1000u);  // the component's own record is left alone
  EXPECT_EQ(plan[3].info.esId, 101u);
  EXPECT_EQ(plan[3].info.payloadHint, 11u);
  EXPECT_EQ(plan[3].info.channelCount, 1u);
  EXPECT_STREQ(plan[3].info.language, "fra");
  EXPECT_EQ(plan[4].info.esId, 103u);
  EXPECT_EQ(plan[4].info.payloadHint, 6u);
  EXPECT_EQ(plan[4].info.channelCount, 2u);
  EXPECT_EQ(plan[4].info.sampleRate, 8000u);
}

TEST(OutputPlan, SimpleModeSceneConfigurationIsACommandStreamWithoutSize) {
  MAB_OutputPlanInput input;
  std::vector<MAB_PlannedStream> plan = MAB_PlanStreams(input);
  ASSERT_EQ(plan.size(), 2u);
  const AU_DecoderConfig& scene = plan[1].config;
  EXPECT_EQ(
      Hex({scene.decoderSpecificInfo, scene.decoderSpecificInfo + scene.decoderSpecificInfoSize}),
      "00 00 60");
  EXPECT_EQ(scene.bufferSizeDB, 32u);
  EXPECT_EQ(plan[0].config.maxBitrate, 0u);
  EXPECT_EQ(plan[0].info.streamKind, 1u);
}

struct UnitCase {
  const char* name;
  bool video;
  int audioCount;
  const char* objectDescriptors;  // empty: no units
  const char* scene;
};

class SimpleUnits : public testing::TestWithParam<UnitCase> {};

TEST_P(SimpleUnits, MatchTheirBytes) {
  const UnitCase& c = GetParam();
  std::vector<uint8_t> od, scene;
  const bool made = MAB_SimpleModeUnits(c.video, c.audioCount, &od, &scene);
  EXPECT_EQ(made, c.objectDescriptors[0] != 0);
  if (!made) return;
  EXPECT_EQ(Hex(od), c.objectDescriptors);
  EXPECT_EQ(Hex(scene), c.scene);
}

const char kVideoScene[] = "C0 10 12 61 04 1F C0 00 00 1F C0 00 00 44 28 22 82 9F 80";
const char kBothScene[] = "C0 10 12 81 30 2A 05 6D 26 10 41 FC 00 00 01 FC 00 00 04 42 82 28 29 F8";
const UnitCase kUnitCases[] = {
    {"VideoOnly", true, 0, "01 08 11 06 05 1F 0F 02 00 01", kVideoScene},
    {"VideoAndOneAudio", true, 1, "01 10 11 06 05 1F 0F 02 00 01 11 06 02 9F 0F 04 00 02",
     kBothScene},
    {"VideoAndTwoAudio", true, 2,
     "01 14 11 06 05 1F 0F 02 00 01 11 0A 02 9F 0F 02 00 02 0F 02 00 03", kBothScene},
    {"VideoAndFourAudio", true, 4,
     "01 1C 11 06 05 1F 0F 02 00 01 11 12 02 9F 0F 02 00 02 0F 02 00 03 0F 02 00 04 0F 02 00 05",
     kBothScene},
    {"OneAudioOnly", false, 1, "01 08 11 06 02 9F 0F 02 00 01", "C0 10 12 81 30 2A 05 6D C0"},
    {"TwoAudioWithoutVideoHaveNone", false, 2, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Output, SimpleUnits, testing::ValuesIn(kUnitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnnounceCase {
  const char* name;
  const char* address;
  int32_t sapOverride, sdpOverride;
  bool sap, sdp;
};

class Announcements : public testing::TestWithParam<AnnounceCase> {};

TEST_P(Announcements, FollowTheAddressUnlessOverridden) {
  const AnnounceCase& c = GetParam();
  MAB_AnnounceModes modes = MAB_ChooseAnnouncements(c.address, c.sapOverride, c.sdpOverride);
  EXPECT_EQ(modes.sap, c.sap);
  EXPECT_EQ(modes.sdp, c.sdp);
}

const AnnounceCase kAnnounceCases[] = {
    {"Multicast", "224.1.2.3", -1, -1, true, false},
    {"LastMulticast", "239.255.255.255", -1, -1, true, false},
    {"Unicast", "127.0.0.1", -1, -1, false, true},
    {"PastMulticast", "240.0.0.1", -1, -1, false, true},
    {"ByteOutOfRange", "224.1.2.300", -1, -1, false, true},
    {"HostName", "example.org", -1, -1, false, true},
    {"TrailingText", "224.1.2.3x", -1, -1, false, true},
    {"BothOff", "224.1.2.3", 0, 0, false, false},
    {"BothOn", "127.0.0.1", 1, 1, true, true},
};

INSTANTIATE_TEST_SUITE_P(Output, Announcements, testing::ValuesIn(kAnnounceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputPlan, ProfileLevels) {
  uint8_t vol[] = {0, 0, 1, 0xB0, 0xF5, 0, 0, 1, 0xB5};
  AU_DecoderConfig video = Config(0x20, 4), aac = Config(0x40, 5), other = Config(0x6C, 4);
  video.decoderSpecificInfo = vol;
  video.decoderSpecificInfoSize = sizeof vol;
  auto levels = MAB_ProfileLevels(true, &video, &aac);
  EXPECT_EQ(Hex({levels.begin(), levels.end()}), "FF FF 0F F5 FF");
  levels = MAB_ProfileLevels(false, &other, nullptr);
  EXPECT_EQ(Hex({levels.begin(), levels.end()}), "01 0F FF FE 07");
  video.decoderSpecificInfoSize = 4;
  levels = MAB_ProfileLevels(true, &video, nullptr);
  EXPECT_EQ(levels[3], 0xFF);
}

// Sessions written by the engine through its entry points.
class OutputSession : public mabtest::EngineTest {
 protected:
  void UseFile(const std::string& name, int codec = 0) {
    ConfigurePlainVideo(64, 48);
    MAB_EncodingParams encoding = engine()->encodingParams();
    encoding.videoCodec = codec;
    encoding.setting6 = 1;  // constant rate
    ASSERT_EQ(MAB_setEncodingParams(handle_, &encoding), 0);
    MAB_OutputParams output = engine()->outputParams();
    output.fileOutput = 1;
    std::strcpy(output.fileName, folder_.File(name).c_str());
    ASSERT_EQ(MAB_setOutputParams(handle_, &output), 0);
  }
  void PushFrames(int count) {
    std::vector<uint8_t> frame(64 * 48 * 3 / 2, 128);
    for (int i = 0; i < count; ++i) {
      frame[size_t(i) % 3072] = uint8_t(i * 7);
      int32_t code;
      while ((code = MAB_pushVideoFrame(handle_, i * 40, frame.data(), int32_t(frame.size()))) ==
             49)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(code, 0);
    }
    // The stop drops what the ring still holds: wait until the encoder took every frame.
    MAB_BufferPool& pool = engine()->videoPool();
    for (int i = 0; i < 2000 && pool.freeCount() + 1 < pool.allocatedCount(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string Probe(const std::string& name, const std::string& entries) {
    int status = 0;
    std::string text =
        ostest::RunCommand("ffprobe -v error -count_frames -show_entries " + entries +
                               " -of csv=p=0 '" + folder_.File(name) + "' 2>&1",
                           &status);
    return text;
  }
};

TEST_F(OutputSession, VideoGoesToAnMp4FileThatAnExistingFileMakesRoomFor) {
  ostest::WriteText(folder_.File("out.mp4"), std::string(100000, 'x'));
  UseFile("out.mp4");
  ASSERT_EQ(MAB_start(handle_), 0);
  EXPECT_EQ(std::filesystem::file_size(folder_.File("out.mp4")) < 100000, true);
  PushFrames(25);
  uint32_t duration = 0;
  ASSERT_EQ(MAB_stop(handle_, &duration), 0);
  EXPECT_EQ(Probe("out.mp4", "stream=codec_name,nb_read_frames -select_streams v"), "mpeg4,25\n");
  EXPECT_GT(MAB_getOutputFileSize(handle_), 1000u);
}

TEST_F(OutputSession, H264SettingNamesTheAvcBrand) {
  UseFile("avc.mp4", 1);
  ASSERT_EQ(MAB_start(handle_), 0);
  PushFrames(3);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  EXPECT_EQ(Probe("avc.mp4", "format_tags=compatible_brands"), "mp41avc1isom\n");
}

TEST_F(OutputSession, UncreatableFileFailsWith27) {
  UseFile("missing/out.mp4");
  EXPECT_EQ(MAB_start(handle_), 27);
  EXPECT_EQ(Count("Cannot create output file"), 1);
  EXPECT_EQ(MAB_stop(handle_, nullptr), 22);
}

}  // namespace
