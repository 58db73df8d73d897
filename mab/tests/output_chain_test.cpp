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

#include "general/mp4/mp4_movie.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "mab/engine/mab_output_plan.h"
#include "mab/tests/engine_test_helpers.h"
#include "mab/tests/hex_text.h"
#include "mab/tests/video_test_helpers.h"
#include "media_files/stop_deadline.h"

namespace {

using mabtest::Hex;

AU_DecoderConfig Config(uint32_t objectType, uint32_t streamType) {
  AU_DecoderConfig config{};
  config.objectTypeIndication = objectType;
  config.streamType = streamType;
  config.timeScale = 1000;
  return config;
}

// One planned session and what it must give: esIds[i] belongs to ports[i], and the ports count
// from the base of 7000 that the test sets.
struct PortCase {
  // Becomes part of the gtest name, so it must be unique in its table and hold only letters,
  // digits and underscores.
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
    // Each description points at the config stored beside it in the same plan entry. A pointer
    // taken before the entry reached its final place would hold the address of a moved or
    // destroyed record.
    EXPECT_EQ(stream.info.config, &stream.config);
  }
  EXPECT_EQ(esIds, c.esIds);
  EXPECT_EQ(ports, c.ports);
}

// In these rows the object descriptors take base + 6, the scene base + 4, video the base itself
// and the first audio base + 2. The second audio gets 7004 in simple mode but 7008 in a scene
// session, where 7004 is taken. With four audio streams the fourth holds 7008, and the second and
// third move on to 7010 and 7012. With three and an image, the audio takes 7008 and 7010 and the
// image 7012.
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
  // Input numbers 0 and 2 leave a gap, and the ids follow the numbers, not the position: 101 and
  // 103, with no 102. The third value is not the channel count itself, since 1 comes out as one
  // channel but 3 as two.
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

// An input left at its defaults has no video or audio, yet the plan still holds the
// object-descriptor and scene streams. Their records come from the plan itself, as the input names
// none.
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
// The scene unit follows the kinds of input, not the number: one, two and four audio inputs beside
// video share kBothScene while the object-descriptor unit grows. Without video, one audio input
// has units and two have none.
const UnitCase kUnitCases[] = {
    {"VideoOnly", true, 0, "01 08 11 06 05 1F 0F 02 00 01", kVideoScene},
    {"VideoAndOneAudio", true, 1, "01 10 11 06 05 1F 0F 02 00 01 11 06 02 9F 0F 02 00 02",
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

// An override of -1 leaves the choice to the address, 0 turns that announcement off and 1 turns it
// on, so overrides can also give both or neither.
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

// Sessions written by the engine through its entry points.
class OutputSession : public mabtest::EngineTest {
 protected:
  // Reads each parameter block back from the engine and changes a few fields, so the rest keeps
  // its value. A failed ASSERT leaves only this helper; the calling test goes on.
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
  // RTP to 127.0.0.1 beside the file, the SDP text written to that file, no announcement.
  void AddNetwork(const std::string& sdpName) {
    ostest::UseConfig(folder_, "overflow.log=false\nsap.enable=0\nsdp.enable=0\n");
    // Starts from the current output parameters, so the file output set by an earlier UseFile
    // stays on beside the network.
    MAB_OutputParams output = engine()->outputParams();
    output.networkOutput = 1;
    std::strcpy(output.address, "127.0.0.1");
    std::strcpy(output.sdpFileName, folder_.File(sdpName).c_str());
    ASSERT_EQ(MAB_setOutputParams(handle_, &output), 0);
  }
  // Pushes pictures 40 ms apart, 25 a second, with time stamps starting at 0 on each call. Code 49
  // means the ring is full, so the same picture is tried again after 2 ms; another non-zero code
  // ends the helper.
  void PushFrames(int count) {
    const int32_t out = mabtest::BuffersOut(engine()->videoPool());
    std::vector<uint8_t> frame(64 * 48 * 3 / 2, 128);
    for (int i = 0; i < count; ++i) {
      // One luma byte changes per picture, so the pictures are not all alike. The modulo keeps the
      // index within the 64 * 48 = 3072 luma bytes, off the chroma behind them.
      frame[size_t(i) % 3072] = uint8_t(i * 7);
      int32_t code;
      while ((code = MAB_pushVideoFrame(handle_, i * 40, frame.data(), int32_t(frame.size()))) ==
             49)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(code, 0);
    }
    // Returning while pictures are still queued could leave it to timing how many reach the file,
    // and callers compare exact frame counts.
    mabtest::AwaitFramesTaken(engine()->videoPool(), out);
  }
  // With -count_frames ffprobe reads the stream through, so nb_read_frames is what it could decode
  // and not a header's claim. entries goes into the command as it is, which lets callers add
  // -select_streams. Error text is merged in, so it breaks the comparison and shows in the
  // failure.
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
  // Far longer than a file just started, so the size check after MAB_start can tell an emptied
  // file from one merely overwritten from its beginning.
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

// The brands follow the tracks: the H.264 setting still codes MPEG-4 Part 2 here, so no
// file claims the AVC brand.
TEST_F(OutputSession, BrandsNameWhatTheTracksCarry) {
  for (int codec : {0, 1}) {
    const std::string name = "brands" + std::to_string(codec) + ".mp4";
    UseFile(name, codec);
    ASSERT_EQ(MAB_start(handle_), 0);
    PushFrames(3);
    ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
    EXPECT_EQ(Probe(name, "stream=codec_tag_string -select_streams v"), "mp4v\n") << codec;
    EXPECT_EQ(Probe(name, "format_tags=major_brand,compatible_brands"), "mp42,mp41isom\n") << codec;
  }
}

// Scene text given before the start replaces the default command; the scene stream then
// carries its default unit, since no text encodes.
TEST_F(OutputSession, SceneTextPushedBeforeTheStartIsSentByTheStart) {
  ConfigurePlainVideo();
  ASSERT_EQ(MAB_setVideoInputSource(handle_, 2 | 4 | 8, 0), 0);
  const char text[] = "Update { action \"SCENEREPLACE\" node Group { } }";
  ASSERT_EQ(MAB_pushBifsCommands(handle_, 0, text, sizeof text), 0);
  ASSERT_EQ(MAB_start(handle_), 0);
  // The line may be logged after MAB_start has returned, so it is awaited before the stop can end
  // the session.
  EXPECT_TRUE(AwaitLog("BIFS_Component run : read ")) << Log();
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  // The log shows single quotes where the pushed text had double ones, so the expected text is
  // spelled differently from the one above.
  EXPECT_EQ(Count(std::string("BIFS_Component run : read ") +
                  "Update { action 'SCENEREPLACE' node Group"),
            1)
      << Log();
  EXPECT_EQ(Count("node OrderedGroup"), 0);
  EXPECT_EQ(Count("scene text not encoded"), 1);
  EXPECT_EQ(Count("BIF Component inited"), 1);
}

// RTP and file at once: the file gets every frame, and the SDP file is written even with
// both announcements turned off.
TEST_F(OutputSession, NetworkAndFileTogetherWithAnSdpFile) {
  UseFile("both.mp4");
  AddNetwork("out.sdp");
  ASSERT_EQ(MAB_start(handle_), 0);
  PushFrames(10);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  EXPECT_EQ(Probe("both.mp4", "stream=codec_name,nb_read_frames -select_streams v"), "mpeg4,10\n");
  const std::string sdp = ostest::ReadText(folder_.File("out.sdp"));
  EXPECT_NE(sdp.find("m=video 5000 RTP/AVP 96"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=mpeg4-iod:"), std::string::npos) << sdp;
}

// Gathers six bits a character and gives out a byte once eight are held. count is the number of
// bits still to give out; older bits remain above them and the cast cuts them off. "AQID" has the
// values 0, 16, 8, 3: at Q 12 bits are held and 16 >> 4 gives 1, at I 1032 >> 2 is 258, cut to 2,
// and D completes 3.
std::vector<uint8_t> FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) break;  // padding ends the data
    bits = bits << 6 | uint32_t(value);
    if ((count += 6) >= 8) out.push_back(uint8_t(bits >> (count -= 8)));
  }
  return out;
}

// The text after prefix up to the next double quote ("" when prefix is missing).
std::string Quoted(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  // Without a closing quote find gives npos, and substr cuts the huge length that results to the
  // rest of the text.
  return text.substr(from, text.find('"', from) - from);
}

// The unit that an IOD's ES_Descriptor carries in its URL, or in the session attribute
// that a long URL points to.
std::vector<uint8_t> EmbeddedUnit(const std::string& sdp, const std::string& url,
                                  const std::string& kind) {
  const std::string data = "data:application/mpeg4-" + kind + "-au;base64,";
  if (url.rfind(data, 0) == 0) return FromBase64(url.substr(data.size()));
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
  // mismatch the lookup still runs, and a missing attribute gives an empty unit.
  EXPECT_EQ(url, "sdp:x-mpeg4-" + kind + "-au");
  return FromBase64(Quoted(sdp, "a=x-mpeg4-" + kind + "-au:\"" + data));
}

// Walks the tree depth first, a descriptor before its children, and goes down whatever the
// parent's tag. The ids keep their order and duplicates, which the exact comparisons below depend
// on.
std::vector<uint32_t> IdsOf(const std::vector<mp4test::Descriptor>& list, uint8_t tag) {
  std::vector<uint32_t> ids;
  for (const mp4test::Descriptor& d : list) {
    if (d.tag == tag) ids.push_back(d.id);
    for (uint32_t id : IdsOf(d.children, tag)) ids.push_back(id);
  }
  return ids;
}

// Simple mode with video and one audio input: the SDP's IOD describes the object-
// descriptor and scene streams (ES 1 and 2) with their units, and every object-descriptor
// unit, in the SDP and in the file, parses to its end and names the video and audio.
TEST_F(OutputSession, ObjectDescriptorsOfASimpleSessionParseToTheirEnd) {
  UseFile("od.mp4");
  AddNetwork("od.sdp");
  ASSERT_EQ(MAB_setVideoInputSource(handle_, 2, 0), 0);  // pushed video and audio input 1
  ASSERT_EQ(MAB_start(handle_), 0);
  PushFrames(3);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);

  const std::string sdp = ostest::ReadText(folder_.File("od.sdp"));
  mp4test::Descriptor iod;
  ASSERT_TRUE(mp4test::ParseDescriptor(
      FromBase64(Quoted(sdp, "a=mpeg4-iod:\"data:application/mpeg4-iod;base64,")), &iod))
      << sdp;
  // In MPEG-4 Systems 0x02 tags an initial object descriptor, 0x03 an ES descriptor and 0x0F a
  // reference to a stream by index. 0x01 tags both an object descriptor and the update command, so
  // the update's id 0 comes out ahead of 20 and 10 below.
  EXPECT_EQ(iod.tag, 0x02);
  EXPECT_EQ(IdsOf(iod.children, 0x03), (std::vector<uint32_t>{1, 2})) << sdp;
  std::vector<mp4test::Descriptor> commands;
  for (const mp4test::Descriptor& es : iod.children) {
    if (es.id != 1) continue;
    ASSERT_TRUE(mp4test::ParseObjectDescriptorCommands(EmbeddedUnit(sdp, es.url, "od"), &commands))
        << sdp;
    EXPECT_EQ(IdsOf(commands, 0x03), (std::vector<uint32_t>{201, 101})) << sdp;
    EXPECT_EQ(IdsOf(commands, 0x01), (std::vector<uint32_t>{0, 20, 10}));  // update, then ODs
  }

  const std::string file = folder_.File("od.mp4");
  const mp4test::Stream od = mp4test::Probe(file, "0");
  ASSERT_EQ(od.units.size(), 1u);
  ASSERT_TRUE(mp4test::ParseObjectDescriptorCommands(od.units[0].data, &commands));
  // In the file the descriptors name streams by their place in the track's mpod list, counted from
  // 1: reference 1 leads to track 201, the video, and 2 to track 101, the audio.
  EXPECT_EQ(IdsOf(commands, 0x0F), (std::vector<uint32_t>{1, 2}));
  mp4test::MovieBoxes movie;
  ASSERT_TRUE(mp4test::ReadMovieBoxes(mp4test::ReadBytes(file), &movie));
  ASSERT_NE(movie.Find(1), nullptr);
  EXPECT_EQ(movie.Find(1)->references.at("mpod"), (std::vector<uint32_t>{201, 101}));
}

// An SDK program's stop, which no one else decided: a file whose disk takes nothing (frozen, root
// only) holds it to the stop's one deadline, kStopWait from the call. Waits that each took their
// own would add up past a second one; the loss is the file's failure, said by its writer.
TEST_F(OutputSession, AStopWhoseDiskTakesNothingEndsByItsOneDeadline) {
  ostest::FreezableDisk disk(folder_.Path().string());
  if (!disk.Ready())
    GTEST_SKIP() << "cannot mount a file system to freeze: mounting one takes root";
  const std::string path = disk.File("stalled.mp4");
  UseFile("unused.mp4");
  MAB_OutputParams output = engine()->outputParams();
  std::strcpy(output.fileName, path.c_str());
  ASSERT_EQ(MAB_setOutputParams(handle_, &output), 0);
  ASSERT_EQ(MAB_start(handle_), 0);
  PushFrames(25);
  int status = 0;
  // Twice the stop's wait, so a stop that keeps its deadline ends while the disk is still frozen.
  const auto frozenFor = std::chrono::duration_cast<std::chrono::seconds>(2 * media::kStopWait);
  // The freeze comes after the start and the pushes, so creating the file is not what fails.
  // Output is sent away first, so a process left running by the command holds nothing that
  // RunCommand reads.
  ostest::RunCommand("exec >/dev/null 2>&1; " + disk.FreezeCommand(0, int(frozenFor.count())),
                     &status);
  const auto call = std::chrono::steady_clock::now();
  const int32_t stopped = MAB_stop(handle_, nullptr);
  const auto took = std::chrono::steady_clock::now() - call;
  ostest::RunCommand("fsfreeze -u '" + folder_.File("disk") + "' 2>&1", &status);
  std::printf("the stop took %.2f s\n", std::chrono::duration<double>(took).count());
  // One full wait fits under this limit with room to spare; two in a row do not.
  EXPECT_LT(took, 2 * media::kStopWait);
  EXPECT_NE(stopped, 0);
  const std::string reason = mp4::FileFailure(path);
  EXPECT_EQ(reason.find("it took no data for "), 0u) << reason;
}

TEST_F(OutputSession, UncreatableFileFailsWith27) {
  // The folder "missing" is not created, so the file cannot be either. The start reports that
  // itself, and the stop then finds no session to end and gives 22.
  UseFile("missing/out.mp4");
  EXPECT_EQ(MAB_start(handle_), 27);
  EXPECT_EQ(Count("Cannot create output file"), 1);
  EXPECT_EQ(MAB_stop(handle_, nullptr), 22);
}

}  // namespace
