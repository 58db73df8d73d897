// The encoder component driven as a host drives it, with a recording engine: negotiation
// with the upstream component, the start at the first packets, the time base, skipping and
// dropping, file names, refused configurations and the frame count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "framework/klm_enums.h"
#include "framework/scoped_bstr.h"
#include "framework/tests/test_components.h"
#include "quintaloom/internal/time_conversions.h"
#include "quintaloom/tests/quint_fixture.h"
#include "win32/strings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(QuintTest, BeforeInitializeOnlySifAndQsifAndNoSizeIsAskedOfTheUpstream) {
  EXPECT_THAT(ListValues(u"Output Resolution"), ElementsAre(3, 4));
  ConnectSource();
  EXPECT_THAT(source_->proposals, IsEmpty());

  ASSERT_EQ(Component()->Initialize(nullptr), S_OK);
  EXPECT_THAT(ListValues(u"Output Resolution"), ElementsAre(0, 2, 3, 4));
  Component()->DisconnectAll();
  sourceHolder_->DisconnectAll();
  ConnectSource();
  EXPECT_THAT(source_->proposals, ElementsAre(std::pair{352, 288}));
  // Another resolution is asked for at once, through the parameter interface too.
  SetInt(u"Output Resolution", 0);
  EXPECT_EQ(source_->proposals.back(), (std::pair{720, 576}));
}

struct StandardCase {
  const char* name;
  LONGLONG frameUnits, mediaSpan;
  long lineStandard;
  float rate;
};

void PrintTo(const StandardCase& c, std::ostream* out) { *out << c.name; }

class StandardDetection : public QuintTest, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(StandardDetection, FollowsTheUpstreamFrameSpan) {
  const StandardCase& c = GetParam();
  source_->frameUnits = c.frameUnits;
  source_->mediaSpan = c.mediaSpan;
  Component()->Initialize(nullptr);
  ConnectSource();
  EXPECT_EQ(Q().LineStandard(), c.lineStandard);
  EXPECT_FLOAT_EQ(Q().FrameRate(), c.rate);
  if (c.mediaSpan == 0) {
    EXPECT_THAT(LogTexts(ELT_WARNING), ElementsAre(HasSubstr("frame span")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spans, StandardDetection,
    ::testing::Values(StandardCase{"exactly_400000", 400000, 1000, quint::kLines625, 25.0f},
                      StandardCase{"ratio_400001", 400001, 1, quint::kLines525, 29.97f},
                      StandardCase{"ntsc", 333667, 1, quint::kLines525, 29.97f},
                      StandardCase{"no_media_span_keeps_625", 400000, 0, quint::kLines625, 25.0f}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  LONG resolution;
  bool lines525, square;
  LONG width, height;
};

TEST_F(QuintTest, OutputSizeFollowsResolutionStandardAndAspect) {
  Component()->Initialize(nullptr);
  const SizeCase cases[] = {
      {0, false, false, 720, 576}, {0, false, true, 720, 576}, {0, true, false, 720, 480},
      {0, true, true, 640, 480},   {2, false, true, 352, 576}, {2, true, true, 320, 480},
      {3, false, true, 352, 288},  {3, true, false, 352, 240}, {3, true, true, 320, 240},
      {4, false, false, 176, 144}, {4, true, false, 176, 120}, {4, true, true, 160, 120}};
  for (const SizeCase& c : cases) {
    source_->frameUnits = c.lines525 ? 333667 : 400000;
    Component()->DisconnectAll();
    sourceHolder_->DisconnectAll();
    ConnectSource();
    SetInt(u"Aspect Ratio", c.square);
    Q().put_OutputResolution(c.resolution);
    LONG width = 0, height = 0;
    Q().get_OutputWidth(&width);
    Q().get_OutputHeight(&height);
    EXPECT_EQ(std::pair(width, height), std::pair(c.width, c.height))
        << c.resolution << (c.lines525 ? " 525" : " 625") << (c.square ? " square" : "");
  }
}

// The first sound's format starts the engine; the last picture before it waits converted and
// goes first, at its own time from the run's first packet: the sound keeps its place beside it.
TEST_F(QuintTest, TheFirstSoundStartsTheEngineAndThePictureBeforeItGoesFirst) {
  Component()->Initialize(nullptr);
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  Video(0);
  EXPECT_THAT(engine_.Requests(), ElementsAre("create"));
  Video(1);  // no audio format yet: still nothing
  EXPECT_THAT(engine_.Requests(), ElementsAre("create"));
  Audio(0);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(40));
  EXPECT_THAT(engine_.Times("pushAudioSamples"), ElementsAre(0));
  EXPECT_THAT(
      engine_.Requests(),
      ElementsAre("create", "getVideoEncodingParams", "setVideoInputSource", "setInputFormats",
                  "setOutputParams", "setEncodingParams", "setVideoEncodingParams",
                  "getAdvancedOutputParams", "setAdvancedOutputParams", "start", "pushVideoFrame",
                  "pushAudioSamples"));
  EXPECT_EQ(engine_.streamMask, 3u);
  EXPECT_EQ(engine_.sourceFlags, 2);
  EXPECT_EQ(engine_.inputs.width, 352);
  EXPECT_EQ(engine_.inputs.audioSampleRate[0], 48000);
  EXPECT_FLOAT_EQ(engine_.encoding.audioBitrate[0], 32.0f);
  EXPECT_EQ(engine_.video.videoSetting1[0], 7);  // the engine's own word kept
  EXPECT_EQ(engine_.video.videoSetting1[4], 0);  // 288 lines: progressive coding
  EXPECT_FLOAT_EQ(engine_.video.keyFramePeriod, 2.0f);
  EXPECT_EQ(engine_.output.videoPid, 49);
}

TEST_F(QuintTest, EveryPacketPollsTheStatusAndThenTheFileSize) {
  Component()->Initialize(nullptr);
  StartWithFormats();  // the sound's format starts the engine
  Video(1);
  Audio(1);
  const std::vector<std::string> polls{"getStatus", "getOutputFileSize"};
  std::vector<std::string> seen;
  for (const std::string& name : engine_.Names())
    if (name == "start" || name.rfind("push", 0) == 0 || name == polls[0] || name == polls[1])
      seen.push_back(name);
  EXPECT_THAT(seen, ElementsAre(polls[0], polls[1], "start", "pushVideoFrame", "pushAudioSamples",
                                polls[0], polls[1], "pushVideoFrame", polls[0], polls[1],
                                "pushAudioSamples", polls[0], polls[1]));
  const size_t before = engine_.calls.size();
  Q().ProcessPacket(0, nullptr);  // no packet: nothing to poll after
  EXPECT_EQ(engine_.calls.size(), before);
}

// The capture that delivers waits while the engine's ring is full: nothing is lost, and the
// packet after comes once the encoder has taken this one.
TEST_F(QuintTest, PushesThatMeetAFullRingAreMadeAgainUntilTaken) {
  Component()->Initialize(nullptr);
  StartWithFormats();
  engine_.ringFullAnswers = 3;
  Video(1);
  engine_.ringFullAnswers = 2;
  Audio(1);
  Video(2);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(0, 40, 40, 40, 40, 80));
  EXPECT_THAT(engine_.Times("pushAudioSamples"), ElementsAre(0, 40, 40, 40));
  // Each refusal waits on the engine's coding, never on a sleep.
  EXPECT_EQ(engine_.Names("waitUntilCoded").size(), 5u);
  // A failed session takes nothing more: the picture is given up at once.
  engine_.sessionFailed = true;
  engine_.ringFullAnswers = 1000;
  Video(3);
  EXPECT_EQ(engine_.Names("pushVideoFrame").size(), 7u);
}

// The stop drops what the engine's rings hold: it is coded first, once the engine runs.
TEST_F(QuintTest, AStopCodesWhatTheRingsHoldBeforeItStopsTheEngine) {
  Component()->Initialize(nullptr);
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  Video(0);  // the engine is made, not started
  Component()->Stop(0, nullptr);
  StartWithFormats();
  Video(1);
  Component()->Stop(0, nullptr);
  std::vector<std::string> ending;
  for (const std::string& name : engine_.Names())
    if (name == "waitUntilCoded" || name == "stop" || name == "start") ending.push_back(name);
  EXPECT_THAT(ending, ElementsAre("stop", "start", "waitUntilCoded", "stop"));
}

struct DistanceCase {
  const char* name;
  LONG skipOrDrop;
  std::vector<int32_t> videoTimes;
  size_t audioBytes;
};

void PrintTo(const DistanceCase& c, std::ostream* out) { *out << c.name; }

class ImageDistance : public QuintTest, public ::testing::WithParamInterface<DistanceCase> {};

// Frames 0-10; with distance 3 frames 0, 3, 6 and 9 are pushed (frame 0 starts the base). Skipped
// frames keep their real times; dropped ones vanish from the base. 16 kHz audio is resampled to 48
// kHz, or, when dropping, taken as 48 kHz and cut to a third in whole sample frames.
TEST_P(ImageDistance, PushesEveryThirdFrameAtItsTime) {
  const DistanceCase& c = GetParam();
  Component()->Initialize(nullptr);
  SetInt(u"Image Distance", 3);
  SetInt(u"Skip Or Drop", c.skipOrDrop);
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  Video(0);
  Audio(0, 1920, 16000);
  for (int frame = 1; frame <= 10; ++frame) Video(frame);
  Audio(1, 1001, 16000);
  EXPECT_EQ(engine_.Times("pushVideoFrame"), c.videoTimes);
  EXPECT_EQ(engine_.Sizes("pushAudioSamples").back(), int32_t(c.audioBytes));
  LONGLONG frames = 0;
  Kr4ComPtr<IAuxTime> time;
  time.QueryFrom(Component());
  time->get_FrameNumber(&frames);
  EXPECT_EQ(frames, 11);
}

INSTANTIATE_TEST_SUITE_P(
    SkipOrDrop, ImageDistance,
    ::testing::Values(DistanceCase{"encode_skipped", 0, {0, 120, 240, 360}, 12012},
                      DistanceCase{"drop", 1, {0, 40, 80, 120}, 1332}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture thread may take the first period's sound before its picture: the engine cannot
// start before the pictures' format is known, so the sound waits, and both streams start at
// the run's 0. Sound beyond what the component holds loses its oldest, never its place.
TEST_F(QuintTest, SoundBeforeTheFirstPictureWaitsForTheEngineAndKeepsItsPlace) {
  Component()->Initialize(nullptr);
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  Audio(0);
  EXPECT_THAT(engine_.Requests(), ElementsAre("create"));
  Video(0);
  Audio(1);
  Video(1);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(0, 40));
  EXPECT_THAT(engine_.Times("pushAudioSamples"), ElementsAre(0, 40));
  EXPECT_THAT(engine_.Sizes("pushAudioSamples"), ElementsAre(7680, 7680));

  Component()->Stop(0, nullptr);
  engine_.calls.clear();
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  for (int block = 0; block < 30; ++block) Audio(block);  // 1.2 s, over the 1.07 s held
  Video(29, 352, 288, 0, 400000, 29);
  Audio(30);
  const std::vector<int32_t> sound = engine_.Times("pushAudioSamples");
  ASSERT_EQ(sound.size(), 27u);  // the last 26 held, then the next
  EXPECT_EQ(sound.front(), 160);
  EXPECT_EQ(sound.back(), 1200);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(0));
}

TEST_F(QuintTest, FirstPictureAndSoundAreStampedZeroAndGapsAreClosed) {
  Component()->Initialize(nullptr);
  StartWithFormats();
  Video(10);
  Video(11);
  Video(13);  // a gap of one frame is closed
  Audio(10);
  Audio(11);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(0, 40, 80, 120));
  EXPECT_THAT(engine_.Times("pushAudioSamples"), ElementsAre(0, 40, 80));
  EXPECT_THAT(engine_.Sizes("pushAudioSamples"), ElementsAre(7680, 7680, 7680));
}

// In real time the board drops frames the machine cannot take; the picture after them comes
// in a packet that spans them too, and is the last of them: the engine gets it at its own time.
TEST_F(QuintTest, APictureAfterDroppedFramesIsStampedAtItsOwnFrame) {
  Component()->Initialize(nullptr);
  StartWithFormats();
  Video(1);
  Video(4, 352, 288, 0, 400000, 2);
  Video(5);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(0, 40, 160, 200));
}

// Frames dropped before the run's first picture: it stands in their place from the run's first
// frame, as the picture before later drops does.
TEST_F(QuintTest, TheFirstPictureAfterDroppedFramesHoldsTheirPlace) {
  Component()->Initialize(nullptr);
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  Video(3, 352, 288, 0, 400000, 3);
  Audio(0);
  Video(4);
  EXPECT_THAT(engine_.Times("pushVideoFrame"), ElementsAre(0, 160));
}

TEST_F(QuintTest, FileNameComesFromThePatternOfTheRunAndPutFilenameWaitsForTheNext) {
  Component()->Initialize(nullptr);
  audio_test::TempDir dir;
  Kr4ComPtr<IMindlessFileWriter> files;
  files.QueryFrom(Component());
  ASSERT_EQ(files->put_filename(TestBstr(Kr4Utf8ToUtf16(dir.Path("a%0.mp4")).c_str())), S_OK);
  StartWithFormats();
  Video(1);
  EXPECT_STREQ(engine_.output.fileName, dir.Path("a000.mp4").c_str());
  EXPECT_STREQ(engine_.output.sdpFileName, dir.Path("a000.m4q").c_str());
  EXPECT_EQ(Text(u"Last Used Path"), dir.Path("a000.mp4"));
  files->put_filename(TestBstr(Kr4Utf8ToUtf16(dir.Path("b%0.mp4")).c_str()));
  Video(2);
  EXPECT_EQ(engine_.Names("start").size(), 1u);  // the running encoding is untouched
  EXPECT_EQ(Text(u"Last Used Path"), "");
  Component()->Stop(0, nullptr);
  StartWithFormats();
  Video(1);
  EXPECT_STREQ(engine_.output.fileName, dir.Path("b001.mp4").c_str());

  LONGLONG position = 5;
  EXPECT_EQ(files->get_Position(&position), S_OK);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(files->put_Position(10), E_NOTIMPL);
  EXPECT_EQ(files->get_Position(nullptr), E_FAIL);
}

struct LongNameCase {
  const char* name;
  const char16_t* parameter;
  size_t length;
  bool starts;
};

void PrintTo(const LongNameCase& c, std::ostream* out) { *out << c.name; }

class LongNames : public QuintTest, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(LongNames, AreRefusedWithAnErrorInsteadOfCut) {
  const LongNameCase& c = GetParam();
  Component()->Initialize(nullptr);
  SetInt(u"Save to File", 0);
  SetText(c.parameter, std::string(c.length, 'x'));
  StartWithFormats();
  Video(1);
  Video(2);
  EXPECT_EQ(engine_.Names("start").size(), c.starts ? 1u : 0u);
  EXPECT_EQ(LogTexts(ELT_ERROR).size(), c.starts ? 0u : 1u);
  EXPECT_EQ(engine_.Names("pushVideoFrame").size(), c.starts ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, LongNames,
                         ::testing::Values(LongNameCase{"path_511", u"Path", 511, true},
                                           LongNameCase{"path_512", u"Path", 512, false},
                                           LongNameCase{"address_256", u"IP Address", 256, false},
                                           LongNameCase{"session_127", u"SessionName", 127, true},
                                           LongNameCase{"session_128", u"SessionName", 128, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuintTest, FramesThatDoNotHoldTheirPictureAreDroppedWithOneWarning) {
  Component()->Initialize(nullptr);
  SetInt(u"Output Resolution", 3);
  StartWithFormats(720, 576);
  EXPECT_EQ(engine_.Names("pushVideoFrame").size(), 1u);  // the first picture
  Video(1, 720, 576, 720 * 576 / 2);                      // a quarter of the picture
  Video(2, 720, 576, 720 * 576 / 2);
  EXPECT_EQ(engine_.Names("pushVideoFrame").size(), 1u);
  EXPECT_THAT(LogTexts(ELT_WARNING), ElementsAre(HasSubstr("dropped")));
  Video(3, 720, 576);
  EXPECT_EQ(engine_.Names("pushVideoFrame").size(), 2u);
}

TEST_F(QuintTest, UnconvertibleUpstreamSizesAreReportedAndTheirFramesDropped) {
  Component()->Initialize(nullptr);
  source_->width = 704;
  source_->follows = false;
  ConnectSource();
  EXPECT_THAT(LogTexts(ELT_WARNING), ElementsAre(HasSubstr("704x576 cannot be converted")));
  StartWithFormats(704, 576);
  Video(1, 704, 576);
  Video(2, 704, 576);
  EXPECT_THAT(engine_.Names("pushVideoFrame"), IsEmpty());
}

// Wired into a graph, the component refuses a start that could never configure the engine: a
// stream "Streams" asks for has no connection. Sound may be left out with "Video".
TEST_F(QuintTest, AStartWithoutAConnectionForAStreamItWritesIsRefused) {
  struct Case {
    LONG output, input;  // the one connection
    LONG streams;
    const char* says;  // null: the start is taken
  };
  const Case cases[] = {
      {0, 0, 3, "\"Streams\" is Video+Audio, and no connection feeds its sound (input 1)"},
      {2, 1, 3, "no connection feeds its pictures (input 0)"},
      {2, 1, 2, "no connection feeds its pictures (input 0)"},
      {0, 0, 2, nullptr},
  };
  Component()->Initialize(nullptr);
  std::vector<std::string> refusals;
  for (const Case& c : cases) {
    SetInt(u"Streams", c.streams);
    ASSERT_EQ(sourceHolder_->Connect(c.output, Component(), c.input), S_OK);
    const HRESULT started = Component()->Start(0, nullptr);
    Component()->Stop(0, nullptr);
    sourceHolder_->DisconnectAll();
    if (c.says) refusals.push_back(c.says);
    EXPECT_EQ(SUCCEEDED(started), c.says == nullptr) << (c.says ? c.says : "video only");
    EXPECT_EQ(LogTexts(ELT_ERROR), refusals);
    if (c.says) {
      EXPECT_THAT(engine_.Requests(), IsEmpty()) << "the engine was made: " << c.says;
    }
  }
}

TEST_F(QuintTest, FrameCountRestartsAtEachStartAndPutsChangeNothing) {
  Component()->Initialize(nullptr);
  Kr4ComPtr<IAuxTime> time;
  time.QueryFrom(Component());
  StartWithFormats();
  for (int frame = 1; frame < 25; ++frame) Video(frame);
  LONGLONG value = 0;
  time->put_FrameNumber(100);
  time->put_Milliseconds(0);
  time->get_FrameNumber(&value);
  EXPECT_EQ(value, 25);
  time->get_Milliseconds(&value);
  EXPECT_EQ(value, 1000);
  time->get_TimeCode(&value);
  EXPECT_EQ(value, 0x100);
  Component()->Stop(0, nullptr);
  StartWithFormats();
  time->get_FrameNumber(&value);
  EXPECT_EQ(value, 1);  // the new run's first picture
  EXPECT_EQ(Component()->EndOfStream(0), E_NOTIMPL);
}

TEST_F(QuintTest, MagnifierSceneFollowsTheStartAndVideoOnlyLeavesAudioOff) {
  Component()->Initialize(nullptr);
  SetInt(u"Magnify Glass", 1);
  SetInt(u"Streams", 2);
  ASSERT_EQ(Component()->Start(0, nullptr), S_OK);
  Video(0);
  Video(1);
  EXPECT_THAT(engine_.Names("start"), ElementsAre("start"));
  EXPECT_EQ(engine_.sourceFlags, 2 | 4 | 8);
  EXPECT_EQ(engine_.streamMask, 2u);
  EXPECT_EQ(engine_.inputs.audioSampleRate[0], 0);
  EXPECT_FLOAT_EQ(engine_.encoding.audioBitrate[0], 0.0f);
  ASSERT_EQ(engine_.Names("pushBifsCommands").size(), 1u);
  const std::vector<uint8_t>& scene =
      std::find_if(engine_.calls.begin(), engine_.calls.end(), [](const EngineCall& c) {
        return c.name == "pushBifsCommands";
      })->data;
  EXPECT_EQ(scene.back(), 0);
  EXPECT_NE(std::string(scene.begin(), scene.end()).find("SCENEREPLACE"), std::string::npos);
  Audio(1);
  EXPECT_THAT(engine_.Names("pushAudioSamples"), IsEmpty());
}

TEST_F(QuintTest, UnInitializeDestroysTheEngineAndLengthFollowsTheFile) {
  Component()->Initialize(nullptr);
  engine_.fileSize = 3u * 1024 * 1024 + 5;
  StartWithFormats();
  Video(1);
  EXPECT_EQ(Value(u"Length in MB"), 3);
  LONGLONG length = 0;
  Kr4ComPtr<IMindlessFileWriter> files;
  files.QueryFrom(Component());
  files->get_Length(&length);
  EXPECT_EQ(length, 3 * 1024 * 1024 + 5);
  Component()->UnInitialize(nullptr);
  EXPECT_THAT(engine_.Names("stop"), ElementsAre("stop"));
  EXPECT_THAT(engine_.Names("destroy"), ElementsAre("destroy"));
}

}  // namespace
