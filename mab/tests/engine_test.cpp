/*
 * Drives an engine through its C entry points and its own methods, and judges the result by the
 * numeric answer and by the text left in the event log. The fixture gives a test a fresh engine
 * with its own log folder, so counts of log lines start at that engine's creation. Setter checks
 * come from a table of small functions run by one test body. Session checks follow the order
 * configure, start, push, stop, and probe what is refused outside it. A component that fails in
 * its thread and a capture setup that fails cover the error paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "general/alarm/alarm_manager.h"
#include "general/os/os_config.h"
#include "mab/engine/mab_captions.h"
#include "mab/tests/engine_test_helpers.h"
#include "mab/tests/watchdog.h"

namespace {

using mabtest::EngineTest;
using mabtest::Within10Seconds;

using EntryPoints = EngineTest;

// Fourteen answers for each of two bad handles give the 28 log lines counted at the end. That
// total leaves no room for a line from MAB_getOutputFileSize, which has no code to answer and
// reports 0 instead.
TEST_F(EntryPoints, BadHandlesAnswer18OnEveryCall) {
  // The buffer has the size and alignment of a real engine, so reading the magic word through the
  // handle stays inside it. Its zero bytes are what make the handle invalid.
  alignas(MAB_Engine) unsigned char junk[sizeof(MAB_Engine)] = {};  // magic word not 12345
  for (MAB_Handle bad : {MAB_Handle(nullptr), MAB_Handle(junk)}) {
    MAB_InputFormats input{};
    MAB_OutputParams output{};
    MAB_EncodingParams encoding{};
    MAB_VideoEncodingParams video{};
    MAB_AdvancedOutputParams advanced{};
    uint32_t duration = 0;
    uint8_t frame[16] = {};
    int16_t samples[8] = {};
    const int32_t codes[] = {
        MAB_destroy(bad),
        MAB_start(bad),
        MAB_stop(bad, &duration),
        MAB_setInputFormats(bad, &input, 3),
        MAB_setVideoInputSource(bad, 2, 0),
        MAB_pushBifsCommands(bad, 0, "x", 1),
        MAB_pushVideoFrame(bad, 0, frame, sizeof frame),
        MAB_pushAudioSamples(bad, 0, samples, sizeof samples, 0),
        MAB_setOutputParams(bad, &output),
        MAB_setAdvancedOutputParams(bad, &advanced),
        MAB_getAdvancedOutputParams(bad, &advanced),
        MAB_setEncodingParams(bad, &encoding),
        MAB_setVideoEncodingParams(bad, &video),
        MAB_getVideoEncodingParams(bad, &video),
    };
    for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(codes[i], 18) << "call " << i;
    EXPECT_EQ(MAB_getOutputFileSize(bad), 0u);
  }
  EXPECT_EQ(Count("Invalid engine instance."), 28);
}

// Walks one engine through unconfigured, configured, running and stopped. The same call must
// answer differently depending on that state, so the order of the lines is the test.
TEST_F(EntryPoints, CallOrderIsEnforced) {
  // A 4:2:0 picture takes one luma byte per pixel plus half as much chroma: 64 * 48 * 3 / 2 = 4608
  // bytes.
  uint8_t frame[64 * 48 * 3 / 2] = {};
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, frame, sizeof frame), 0);  // video still disabled
  ConfigurePlainVideo();
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, frame, sizeof frame), 1);
  // The connector exists only once a session has started, so a frame pushed after configuring but
  // before MAB_start answers 1 and is logged. The earlier push, with video disabled, answered 0
  // and must not add to this count.
  EXPECT_EQ(Count("the video connector is null"), 1);
  int16_t samples[32] = {};
  EXPECT_EQ(MAB_pushAudioSamples(handle_, 0, samples, sizeof samples, 0), 0);  // no connector
  EXPECT_EQ(MAB_stop(handle_, nullptr), 22);
  ASSERT_EQ(MAB_start(handle_), 0);
  EXPECT_EQ(MAB_start(handle_), 21);
  EXPECT_EQ(Count("Cannot start engine while it is already started."), 1);
  EXPECT_EQ(MAB_setVideoInputSource(handle_, 2, 0), 21);
  MAB_OutputParams output{};
  EXPECT_EQ(MAB_setOutputParams(handle_, &output), 21);
  MAB_AdvancedOutputParams advanced{0, 0, 1.0f, 0};
  EXPECT_EQ(MAB_setAdvancedOutputParams(handle_, &advanced), 21);
  uint32_t duration = 1;
  EXPECT_EQ(MAB_stop(handle_, &duration), 0);
  EXPECT_EQ(MAB_stop(handle_, nullptr), 22);
  // The two refused stops, one before the start and one after the good stop, account for both
  // lines.
  EXPECT_EQ(Count("Cannot stop engine while it is already stopped."), 2);
}

// 14850000 ticks over 0.55 s is 27000000 ticks a second, so the delay is expressed in a 27 MHz
// clock. The function is static and needs no handle; the fixture's configuration text sets no
// delay.
TEST_F(EntryPoints, TransportDelayWithoutConfigurationIs550Ms) {
  EXPECT_EQ(MAB_Engine::getTransportDelay(), 14850000);
}

TEST_F(EntryPoints, AConfigurationFileTooLargeIsNamedInTheEventLog) {
  std::string text;
  // Counting from 0 up to and including the limit writes one entry too many. With k0 to k9999
  // filling 10000 entries, k10000 is the first line left out and the one the message must name.
  for (size_t i = 0; i <= OS_CONFIG_MAX_ENTRIES; ++i)
    text.append("k").append(std::to_string(i)).append("=v\n");
  // The text is picked up when an engine is created, so the fixture's engine has to be replaced
  // before the message can appear.
  RecreateWithConfig(text);
  EXPECT_EQ(Count("Configuration file too large: 'k10000' and the lines after it are ignored"), 1)
      << Log();
}

// The last argument decides what a zero size means: with 0 the zero is stored as given, with 2 it
// is replaced by 352x288. Both calls pass the same input, so the flag alone accounts for the
// difference.
TEST_F(EntryPoints, ZeroSizeFallsBackToTheDefaultCaptureSize) {
  MAB_InputFormats input{};
  input.frameRate = 25;
  EXPECT_EQ(MAB_setInputFormats(handle_, &input, 0), 0);
  EXPECT_EQ(engine()->inputFormats().width, 0);
  EXPECT_EQ(MAB_setInputFormats(handle_, &input, 2), 0);
  EXPECT_EQ(engine()->inputFormats().width, 352);
  EXPECT_EQ(engine()->inputFormats().height, 288);
}

// One setter call, the code it answers and the warning it logs.
struct SetterCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture. A case that also checks
  // stored state returns -1 on a mismatch, which no expected code equals.
  int32_t (*call)(MAB_Engine&);
  int32_t code;
  // The log is looked at only when this holds text.
  const char* warning;
  int warnings = 1;  // how often the warning is logged
};

// GoogleTest finds this by its name and argument type; without it a failing case would be printed
// as raw bytes.
void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }

// A valid base for the output cases, which then spoil the fields they are about, so the answer can
// be put down to those fields.
MAB_OutputParams GoodOutput() {
  MAB_OutputParams p{};
  p.basePort = 5000;
  p.ttl = 16;
  p.maxPacketSize = 1400;
  return p;
}

// EngineTest already derives from testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class Setters : public EngineTest, public testing::WithParamInterface<SetterCase> {};

TEST_P(Setters, AnswerTheirCodeAndWarn) {
  // Stores the good output first, so every case starts from the same known settings.
  ASSERT_EQ(engine()->setOutputParams(GoodOutput()), 0);
  EXPECT_EQ(GetParam().call(*engine()), GetParam().code);
  if (*GetParam().warning) {
    // The comparison is exact: a warning logged twice fails the case just as a missing one does.
    EXPECT_EQ(Count(GetParam().warning), GetParam().warnings) << Log();
  }
}

// In the setter cases 0 means accepted, and another code can still go with a corrected value being
// stored, as the messages with "Set value to" show. The testBitrates cases read the other way
// round, with 1 for available.
const SetterCase kSetterCases[] = {
    {"OddPort",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       p.basePort = 5001;
       int32_t code = e.setOutputParams(p);
       // Code 59 alone would not show what was kept: 5001 must have been stored as 5000, otherwise
       // the case returns -1 and fails.
       return e.outputParams().basePort == 5000 ? code : -1;
     },
     59, "Invalid SDP port (5001). Set value to 5000."},
    {"LeadingZerosDropped",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       std::strcpy(p.address, "239.001.02.010");
       int32_t code = e.setOutputParams(p);
       // Each part is read as decimal, so 010 becomes 10 and not the octal 8.
       return std::strcmp(e.outputParams().address, "239.1.2.10") == 0 ? code : -1;
     },
     0, ""},
    {"Ttl",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       // The TTL field of an IP packet is one byte, so 256 is the first value that cannot be sent.
       p.ttl = 256;
       return e.setOutputParams(p);
     },
     58, "Invalid multicast TTL (256). Set value to 16."},
    {"PacketSize",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       p.maxPacketSize = 299;
       return e.setOutputParams(p);
     },
     63, "Invalid max packet size (299). Set value to 1400."},
    {"DvbPids",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       p.dvbOutput = 1;
       // Video and audio share pid 100 while the other pids differ from it and from each other,
       // which makes this the one clash in the set.
       p.videoPid = p.audioPid = 100;
       p.pmtPid = 200, p.extraPid = 300, p.programNumber = 1;
       return e.setOutputParams(p);
     },
     15, "Invalid dvb params (video pid=100, audio pid=100, pmt pid=200, progNum=1)."},
    {"FileNameNotUtf8",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       p.fileOutput = 1;
       // The byte 0xff cannot occur in UTF-8. The hex escape ends at the dot because a dot is not
       // a hex digit.
       std::strcpy(p.fileName, "a\xff.mp4");
       return e.setOutputParams(p);
     },
     15, "Invalid filename: the character set is not UTF-8"},
    {"RateRoundsUp",
     [](MAB_Engine& e) {
       // The stored rate must compare equal to 25, not just lie near it. The same rounding takes
       // 0.004 in the next case down to zero, which is refused with 57.
       int32_t code = e.setInputVideoFormat(352, 288, 24.996f, 0);
       return e.inputFormats().frameRate == 25.0f ? code : -1;
     },
     0, ""},
    {"RateRoundsToZero", [](MAB_Engine& e) { return e.setInputVideoFormat(352, 288, 0.004f, 0); },
     57, "Invalid video framerate"},
    {"ZeroWidth", [](MAB_Engine& e) { return e.setInputVideoFormat(0, 288, 25, 0); }, 57,
     "Invalid video size (width=0, height=288)"},
    {"AudioRate44000", [](MAB_Engine& e) { return e.updateAudioConfig(64, 44000, 2, 0); }, 67,
     "Invalid input audio frequency: 44000."},
    {"AudioMode0", [](MAB_Engine& e) { return e.updateAudioConfig(64, 48000, 0, 0); }, 61,
     "Unsupported audio channel mode (0). Set value to 0."},
    {"AudioIndex4", [](MAB_Engine& e) { return e.updateAudioConfig(64, 48000, 2, 4); }, 69,
     "Unsupported audio stream id (4) (this version only allows 4 streams)."},
    {"AudioBitrate200",
     [](MAB_Engine& e) {
       MAB_EncodingParams p{};
       p.videoBitrate = 500;
       // All four inputs get the bad rate and each one is reported, hence the count of 4 for this
       // case.
       for (float& rate : p.audioBitrate) rate = 200;
       return e.setEncodingParams(p);
     },
     60, "Unsupported audio bit rate (200 kbits/s)", 4},
    {"VideoBitrate",
     [](MAB_Engine& e) {
       MAB_EncodingParams p{};
       p.videoBitrate = 10001;
       return e.setEncodingParams(p);
     },
     28, "Unsupported video bit rate (10001 kbits/s)"},
    {"PlayerBufferDelay",
     [](MAB_Engine& e) {
       MAB_AdvancedOutputParams p{0, 1, 0.1f, 0};
       return e.setAdvancedOutputParams(p);
     },
     15, "Invalid player buffer delay (0.1)."},
    {"BFramePeriod",
     [](MAB_Engine& e) {
       MAB_VideoEncodingParams p{};
       // The key frame period and buffer size are set as well, so that 56 can only speak for the B
       // frame period and not for a field left at zero.
       p.bFramePeriod = 3, p.keyFramePeriod = 1, p.bufferSize = 1;
       return e.setVideoEncodingParams(p);
     },
     56, "Invalid B frame period (3). Set value to 0."},
    {"KeyFramePeriod",
     [](MAB_Engine& e) {
       MAB_VideoEncodingParams p{};
       p.keyFramePeriod = 61, p.bufferSize = 1;
       return e.setVideoEncodingParams(p);
     },
     55, "Invalid key frame period (61). Set value to 0."},
    {"BufferSize",
     [](MAB_Engine& e) {
       MAB_VideoEncodingParams p{};
       p.keyFramePeriod = 1, p.bufferSize = 0.2f;
       return e.setVideoEncodingParams(p);
     },
     68, "Invalid video buffer size (0.2). Set value to 0."},
    {"AspectRatio",
     [](MAB_Engine& e) {
       MAB_VideoEncodingParams p{};
       // Aspect ratio has no code of its own here and shares 15 with the DVB, file name and player
       // buffer cases; the warning text tells them apart.
       p.keyFramePeriod = 1, p.bufferSize = 1, p.aspectRatio = 5;
       return e.setVideoEncodingParams(p);
     },
     15, "Invalid aspect ratio (5). Set value to 0."},
    {"TotalAbove21536",
     [](MAB_Engine& e) {
       const float audio[4] = {};
       // Here 0 is the refusal: a total of 21537 is one above the limit of 21536.
       return int32_t(e.testBitrates(audio, 100, 100, 21537));
     },
     0, "total bitrate (21537 kbps) unavailable."},
    {"DvbTotalZeroNotCompared",
     [](MAB_Engine& e) {
       MAB_OutputParams p = GoodOutput();
       p.dvbOutput = 1;
       p.videoPid = 100, p.audioPid = 101, p.pmtPid = 102, p.extraPid = 103, p.programNumber = 1;
       // The DVB output has to be stored before the question is asked, since testBitrates takes no
       // output settings itself.
       e.setOutputParams(p);
       // Four times 192 plus 10000 makes 10768 kbit/s. Compared with a total of 0 that would be
       // too much, so the answer 1 shows that a zero total sets no limit.
       const float audio[4] = {192, 192, 192, 192};
       return int32_t(e.testBitrates(audio, 10000, 10000, 0));
     },
     1, ""},
    {"PushedVideoWithAudio1AndScene",
     [](MAB_Engine& e) {
       // 6 is 2 | 4. The value 2 is the pushed video source used throughout these tests, and the
       // push format must read back as the 0 passed in.
       int32_t code = e.setVideoInputSource(6, 0);
       return e.pushFormat() == 0 ? code : -1;
     },
     0, ""},
};

INSTANTIATE_TEST_SUITE_P(Engine, Setters, testing::ValuesIn(kSetterCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Session = EngineTest;

TEST_F(Session, StartWithNothingEnabledFailsAndMayStartAgain) {
  // Only the source is set; no size, bit rate or output follows, so there is nothing to capture.
  ASSERT_EQ(MAB_setVideoInputSource(handle_, 2 | 8 | 16, 0), 0);
  EXPECT_EQ(MAB_start(handle_), 15);
  EXPECT_EQ(MAB_start(handle_), 15);
  EXPECT_EQ(Count("Start failed : video and audio capture are not available."), 2);
  // The text is logged on both failures, but alarm 2003 is already raised at the second one and a
  // state that does not change is not logged again.
  EXPECT_EQ(Count("id=2003, label=Start encoding failed, state=1"), 1) << Log();
}

// The setters take 63x48 without complaint and the size is refused only at the start. The failed
// start must leave the engine as if never started: no connector, and a stop answers 22.
TEST_F(Session, OddWidthFailsWith20AndLeavesNoComponent) {
  ConfigurePlainVideo(63, 48);
  EXPECT_EQ(MAB_start(handle_), 20);
  EXPECT_EQ(engine()->videoConnector(), nullptr);
  EXPECT_EQ(Count("Invalid video size 63 48. Width and height must be even"), 1);
  EXPECT_EQ(MAB_stop(handle_, nullptr), 22);
}

// Runs one failed and one good start, a frame, a stop and the destruction, then checks that the
// log is well-formed XML and holds the milestones in sequence.
TEST_F(Session, PlainVideoSessionLogsItsInformationAndAlarmsInOrder) {
  ConfigurePlainVideo(62, 47);
  ASSERT_EQ(MAB_start(handle_), 20);  // raises 2003, which the good start clears
  ASSERT_EQ(engine()->setInputVideoFormat(64, 48, 25, 0), 0);
  ASSERT_EQ(MAB_start(handle_), 0);
  uint8_t frame[64 * 48 * 3 / 2] = {};
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 1000, frame, sizeof frame), 0);
  uint32_t duration = 0;
  ASSERT_EQ(MAB_stop(handle_, &duration), 0);
  // Destroying the engine here writes the shutdown line and completes the log before it is read.
  // The handle is cleared so that TearDown does not destroy it again.
  EXPECT_EQ(MAB_destroy(handle_), 0);
  handle_ = nullptr;
  int status = 0;
  ostest::RunCommand("xmllint --noout '" + folder_.File("mabLog.xml") + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string log = Log();
  size_t at = 0;
  for (const char* line :
       {"id=1, label=System has booted",
        "Versions : Engine 4.3.359, H264 codec not available, ASP codec 3.4.9, Audio codec ",
        "id=2002, label=Encoding start requested", "id=2003, label=Start encoding failed, state=1",
        "id=2002, label=Encoding start requested",
        "Config Name : ", "Video Codec : Unknown 500 kbps, PAL, 64x48", "Audio 0 Codec : None",
        "SAP Session name : test", "Broadcast address : 239.1.2.3",
        "id=2003, label=Start encoding failed, state=0", "id=2004, label=Encoding stop requested",
        "Duration in Ms is", "id=3, label=System is shutting down"}) {
    // Each search starts where the previous line was found, which enforces the order. Equal
    // entries therefore need a different one between them: the second 2002 is a new occurrence
    // only because the 2003 line in between moved the position on.
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

// What the running coders cannot take is refused and not stored: the plain video component
// takes no bit rate, the audio coders no new configuration, the stream header no new aspect.
TEST_F(Session, LiveChangesAcceptedAndRefused) {
  // The pattern is to send a change, check the answer, then read the stored value back to see that
  // the refusal left it alone.
  ConfigurePlainVideo();
  ASSERT_EQ(MAB_setVideoInputSource(handle_, 2, 0), 0);  // and audio input 1
  ASSERT_EQ(MAB_start(handle_), 0);
  MAB_VideoEncodingParams video = engine()->videoEncodingParams();
  // Even unchanged values are refused with 21 while this session runs.
  EXPECT_EQ(MAB_setVideoEncodingParams(handle_, &video), 21);
  video.aspectRatio = 2;
  EXPECT_EQ(MAB_setVideoEncodingParams(handle_, &video), 21);
  EXPECT_EQ(engine()->videoEncodingParams().aspectRatio, 0);
  MAB_EncodingParams encoding = engine()->encodingParams();
  encoding.videoBitrate = 700;
  EXPECT_EQ(MAB_setEncodingParams(handle_, &encoding), 1);
  EXPECT_EQ(engine()->encodingParams().videoBitrate, 500);
  // Puts the video rate back to its running value, so the next answer comes from the audio rate
  // alone.
  encoding.videoBitrate = 500;
  encoding.audioBitrate[0] = 96;
  EXPECT_EQ(MAB_setEncodingParams(handle_, &encoding), 21);
  EXPECT_EQ(engine()->encodingParams().audioBitrate[0], 64);
  // 64 kbit/s, 48000 Hz and mode 2 are exactly what ConfigurePlainVideo stored for input 0.
  EXPECT_EQ(engine()->updateAudioConfig(64, 48000, 2, 0), 0);  // nothing changes
  EXPECT_EQ(engine()->updateAudioConfig(64, 48000, 1, 0), 21);
  EXPECT_EQ(engine()->inputFormats().audioMode[0], 2);
  EXPECT_EQ(Count("Cannot change audio input 0 (64 kbits/s, 48000 Hz, mode 1) while encoding."), 1);
  encoding.audioBitrate[0] = 64;
  encoding.videoCodec = 0;
  EXPECT_EQ(MAB_setEncodingParams(handle_, &encoding), 21);
  // A new size waits for the next start; frames keep the running size.
  EXPECT_EQ(engine()->setInputVideoFormat(128, 96, 25, 0), 0);
  std::vector<uint8_t> small(64 * 48 * 3 / 2);
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 0, small.data(), int32_t(small.size())), 0);
  ASSERT_EQ(MAB_stop(handle_, nullptr), 0);
  ASSERT_EQ(MAB_start(handle_), 0);
  // After the restart the running size is 128x96, which needs 18432 bytes, so the old 4608-byte
  // frame answers 1.
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 40, small.data(), int32_t(small.size())), 1);
  std::vector<uint8_t> large(128 * 96 * 3 / 2);
  EXPECT_EQ(MAB_pushVideoFrame(handle_, 80, large.data(), int32_t(large.size())), 0);
}

// Its thread fails at once with 1005.
class FailingComponent final : public MAB_VideoComponent {
 public:
  explicit FailingComponent(std::atomic<int>* closes)
      : MAB_VideoComponent("Video"), closes_(closes) {}
  // The return value of the thread function is what the session reports as its errorCode.
  int run() override { return 1005; }
  // The comma expression counts the close and still returns 0. The counter is atomic because the
  // test polls it while the component's thread and the engine are at work.
  int close() override { return ++*closes_, 0; }
  // Setup succeeds, so MAB_start answers 0 and the failure arrives later from the thread.
  int init(const MAB_InputFormats&, const MAB_EncodingParams&, const MAB_VideoEncodingParams&,
           const MAB_OutputParams&, int32_t, AU_DecoderConfig**, MAB_BufferPool*,
           int32_t) override {
    return 0;
  }
  void setBackground(int32_t, int32_t, int32_t) override {}
  int32_t getSkippedFrames() override { return 0; }
  bool getPictureSize(int32_t*, int32_t*) override { return false; }
  int updateBitrate(int32_t) override { return 0; }
  int updateBitrateVBR(int32_t, int32_t) override { return 0; }
  int getNetworkBitrate(int32_t*) override { return 0; }
  int updateKeyFramePeriod(float) override { return 0; }
  int setDecoderConfig(const uint8_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                       uint32_t) override {
    return 0;
  }

 private:
  std::atomic<int>* closes_;
};

// Keeps one close count across all the components it creates, so after n rounds it stands at n if
// none was closed twice. It holds no pointer to them; releasing them is left to the caller.
struct FailingFactory : MAB_ComponentFactory {
  MAB_VideoComponent* createVideoComponent(const MAB_EncodingParams&) override {
    return new FailingComponent(&closes);
  }
  std::atomic<int> closes{0};
};

TEST_F(Session, ComponentErrorStopsTheSessionOnce) {
  FailingFactory factory;
  engine()->setComponentFactory(&factory);
  ConfigurePlainVideo();
  // Many rounds: a thread that fails at once races the start that launched it.
  constexpr int kRounds = 20;
  // The wait for the close has no limit of its own, so the watchdog is what ends a hang. An ASSERT
  // in the lambda leaves only the lambda.
  Within10Seconds([&] {
    for (int round = 1; round <= kRounds; ++round) {
      ASSERT_EQ(MAB_start(handle_), 0);
      while (factory.closes < round) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      MAB_Status status;
      ASSERT_EQ(MAB_getStatus(handle_, &status), 0);
      EXPECT_EQ(status.runState, -1) << "round " << round;
      EXPECT_EQ(status.errorCode, 1005) << "round " << round;
      // The session has already ended itself, so an explicit stop is answered like one on a
      // stopped engine.
      EXPECT_EQ(MAB_stop(handle_, nullptr), 22);
      EXPECT_FALSE(engine()->isStarted());
      if (round == 2) {  // the log rotates before the last round
        // Two rounds must give exactly two error lines and two stop requests, which shows that one
        // error stops a session once.
        EXPECT_EQ(Count("An error has occured, err = 1005"), 2);
        EXPECT_EQ(Count("id=2004, label=Encoding stop requested"), 2);
      }
    }
  });
  EXPECT_EQ(factory.closes, kRounds);
  // The factory is a local of this test while the engine lives until TearDown, so the engine must
  // let go of it here.
  engine()->setComponentFactory(nullptr);
}

// The alarm is raised after the second engine has come and gone. It must still reach the first
// engine's log, and only once.
TEST_F(Session, TwoEnginesKeepTheirAlarmsApart) {
  MAB_Handle second = nullptr;
  ASSERT_EQ(MAB_create(&second), 0);
  EXPECT_EQ(MAB_destroy(second), 0);
  ASSERT_EQ(MAB_raiseAlarm(2002, ALA_EVENT, nullptr, nullptr), 0);
  EXPECT_EQ(Count("id=2002, label=Encoding start requested"), 1);
}

// A machine whose capture setup fails.
int32_t NoDriver(MAB_BufferPool*, MAB_BufferPool*, MAB_CaptureDriver**, int32_t*) { return 1000; }

// Uses no fixture, because the engine must fail in init and the alarm manager must have no other
// user. It therefore sets and removes the log folder variable itself.
TEST(EngineInit, FailedCaptureSetupLeavesNothingRegistered) {
  ostest::TempFolder folder;
  setenv("KR4_LOG_DIR", folder.Path().c_str(), 1);
  auto* engine = new MAB_Engine;
  // The driver setup answers 1000, but init reports its own code 75.
  EXPECT_EQ(engine->init(NoDriver), 75);
  delete engine;
  EXPECT_EQ(MAB_alarmShutdown(), 1);  // no manager user left
  EXPECT_EQ(MAB_raiseAlarm(1, ALA_EVENT, nullptr, nullptr), 1);
  unsetenv("KR4_LOG_DIR");
}

}  // namespace
