// The playback graph with the splitter from its registered library:
// file source -> splitter -> decoder -> recording sink on an ffmpeg-made DVD program stream in
// YV12, YUY2 and RGB32; the audio pin through the audio null filter; xine-ui's logo clip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "com/com.h"
#include "dshow/dshow.h"
#include "kalemaud/audio_null_filter.h"
#include "kalemdec/decoder/tests/sequence_stream_helpers.h"
#include "kalemdec/filter/tests/filter_graph_helpers.h"
#include "kalemdec/filter/video_decoder_filter.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/tests/temp_registry.h"
#include "win32/module.h"

namespace {

using dshowtest::AsyncFileSource;
using dshowtest::TestRenderer;
using kalemtest::Graph;
using venc::fixture::TempDir;

// CoCreateInstance finds the splitter by this class ID in the registry, so the test needs no
// header or class of the library.
DEFINE_GUID(CLSID_KalemMpegSplitter, 0x21BAFC20, 0x7F9C, 0x48EB, 0x81, 0x8B, 0xCC, 0x75, 0x9F, 0xB1,
            0x60, 0x29);

const char kLogoClip[] = "/usr/share/xine/skins/xine-ui_logo.mpg";

// The splitter from its registered library, with one reference.
IBaseFilter* NewSplitter() {
  // Registration has to come before CoCreateInstance, which looks up the library's path under the
  // class ID. The fixture's temporary registry receives the entries.
  EXPECT_NE(kalemtest::RegisterFilterLibrary("libKalemspl.so"), nullptr);
  IBaseFilter* splitter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_KalemMpegSplitter, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IBaseFilter, reinterpret_cast<void**>(&splitter)),
            S_OK);
  return splitter;
}

// The filter's pin of that name (a reference), or null.
IPin* PinNamed(IBaseFilter* filter, const std::u16string& name) {
  IEnumPins* pins = nullptr;
  filter->EnumPins(&pins);
  IPin* found = nullptr;
  // Next hands out each pin with a reference. The matching pin keeps it for the caller, the others
  // are released at once, and the loop stops at the first match or when Next no longer gives S_OK.
  for (IPin* pin = nullptr; !found && pins->Next(1, &pin, nullptr) == S_OK;) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the owning filter; left unreleased, it would keep the
    // filter alive after the graph is gone.
    if (info.pFilter) info.pFilter->Release();
    if (name == info.achName) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

class SplitterGraphTest : public testing::Test {
 protected:
  // S_FALSE, given when COM is already initialised on this thread, passes too and also needs its
  // CoUninitialize.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // source -> splitter, its "Video" pin -> decoder -> sink, its "Audio" pin -> audio null ->
  // audio sink when asked; run to the end.
  void Play(const std::string& file, const GUID& subtype, bool withAudio) {
    // The graph is local and lets its filters go when Play returns. The sinks get an extra
    // reference below so that a test can still read their samples afterwards.
    Graph graph;
    AsyncFileSource* source = AsyncFileSource::Create(file, MEDIASUBTYPE_MPEG2_PROGRAM);
    ASSERT_NE(source, nullptr);
    IBaseFilter* splitter = NewSplitter();
    IBaseFilter* decoder = kalemtest::NewFilter<kalemdec::MpegVideoDecoderFilter>();
    // The sink keeps the lambda beyond this call, so it captures a copy of the GUID and not the
    // reference parameter.
    const GUID wanted = subtype;
    video_ = TestRenderer::CreateRecordingSink(
        (dir_ / "video.raw").string(),
        [wanted](const CMediaType* t) { return *t->Subtype() == wanted ? S_OK : S_FALSE; });
    graph.Add(source, u"source");
    graph.Add(splitter, u"splitter");
    graph.Add(decoder, u"decoder");
    graph.Add(video_, u"video sink");
    video_->AddRef();
    IPin* splitterIn = PinNamed(splitter, u"Input");
    ASSERT_EQ(graph.builder->ConnectDirect(source->Output(), splitterIn, nullptr), S_OK);
    // The output pins are looked up after the input is connected, since a splitter learns from the
    // file which streams it has.
    IPin* videoOut = PinNamed(splitter, u"Video");
    ASSERT_NE(videoOut, nullptr);
    kalemtest::ConnectThrough(graph, videoOut, decoder, video_->Input());
    splitterIn->Release();
    videoOut->Release();
    if (withAudio) {
      IBaseFilter* null = kalemtest::NewFilter<kalemaud::AudioNullFilter>();
      audio_ = TestRenderer::CreateRecordingSink((dir_ / "audio.mp2").string());
      graph.Add(null, u"audio null");
      graph.Add(audio_, u"audio sink");
      audio_->AddRef();
      IPin* audioOut = PinNamed(splitter, u"Audio");
      ASSERT_NE(audioOut, nullptr);
      kalemtest::ConnectThrough(graph, audioOut, null, audio_->Input());
      audioOut->Release();
    }
    LONG code = 0;
    ASSERT_EQ(graph.RunToEnd(&code), S_OK);
    // RunToEnd can succeed with another event code, so the code is checked apart to tell a normal
    // end from an abort.
    EXPECT_EQ(code, EC_COMPLETE);
  }
  // The program's video copied out as an elementary stream for kdec; its path.
  std::string VideoOf(const std::string& program) {
    const std::string video = (dir_ / "in.m2v").string();
    const auto made = venc::fixture::Run("ffmpeg -nostdin -v error -y -i '" + program +
                                         "' -map 0:v -c copy -f mpeg2video " + video + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return video;
  }
  void TearDownSinks() {
    if (video_) video_->Release();
    if (audio_) audio_->Release();
  }
  // The destructor's body runs before the members are destroyed, so the sinks go while the
  // temporary folder still exists. A sink that Play did not get to make is null and is skipped.
  ~SplitterGraphTest() override { TearDownSinks(); }

  TempRegistry registry_;
  TempDir dir_;
  TestRenderer* video_ = nullptr;
  TestRenderer* audio_ = nullptr;
};

class SplitterFormatTest : public SplitterGraphTest,
                           public testing::WithParamInterface<kalemtest::FormatCase> {};

TEST_P(SplitterFormatTest, ADvdProgramStreamDecodesAsKdecDecodesItsVideo) {
  constexpr int kWidth = 352, kHeight = 288;
  const std::string program = (dir_ / "in.vob").string();
  // With -bf 2 the stream has B pictures, whose coded order differs from display order, so the
  // time comparison also checks the reordering. The interlaced flags and the sound track make it
  // resemble real DVD material.
  auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 1 -c:v mpeg2video -bf 2 -g 12 -q:v 5 -flags "
      "+ilme+ildct -c:a mp2 -b:a 192k -ac 2 -f dvd " +
      program + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string video = VideoOf(program);
  const GUID& subtype = *GetParam().subtype;
  // The sound does not depend on the video format, so one of the three cases is enough to play and
  // compare it.
  Play(program, subtype, subtype == MEDIASUBTYPE_YV12);

  const std::vector<dshowtest::SampleRecord> samples = video_->Samples();
  const std::vector<REFERENCE_TIME> times = kalemtest::FfprobeTimes(program);
  ASSERT_EQ(samples.size(), times.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // ffprobe's -1 marks a picture without a time of its own, which leaves nothing to compare.
    if (times[i] >= 0) {
      // Both sides are taken relative to their first picture, because a program stream's clock
      // need not start at 0. At 25 pictures a second, picture 3 is expected at 1200000.
      EXPECT_EQ(samples[i].start - samples[0].start, times[i] - times[0]) << i;
    }
  }
  // kdec writes I420 with U before V while the sink recorded YV12 with V first, so the chroma
  // planes change places before the comparison.
  const std::vector<uint8_t> yv12 = kalemtest::SwapChroma(
      kalemtest::KdecPictures((dir_ / "kdec.i420").string(), video, "i420"), kWidth, kHeight);
  std::vector<uint8_t> expected = yv12;
  if (subtype == MEDIASUBTYPE_YUY2) {
    // For YUY2 the reference is made by kconv from kdec's YV12 pictures, so the decoder's own
    // conversion is held against that tool's.
    venc::fixture::WriteFile(dir_ / "kdec.yv12", yv12);
    const auto conv = venc::fixture::Run(
        std::string(KR4_BIN_DIR) + "/kconv -f yv12 -s 352x288 -t yuy2 " +
        (dir_ / "kdec.yv12").string() + " " + (dir_ / "kdec.yuy2").string() + " 2>&1");
    ASSERT_EQ(conv.status, 0) << conv.output;
    expected = kalemtest::ReadBytes((dir_ / "kdec.yuy2").string());
  } else if (subtype == MEDIASUBTYPE_RGB32) {
    // The recorded RGB32 pictures are expected bottom row first, as in a Windows bitmap with
    // positive height, so kdec's rows are turned over. A row is 352 * 4 = 1408 bytes.
    expected =
        kalemtest::TurnOver(kalemtest::KdecPictures((dir_ / "kdec.rgb32").string(), video, "rgb32"),
                            kWidth * 4, kHeight);
  }
  EXPECT_TRUE(kalemtest::ReadBytes((dir_ / "video.raw").string()) == expected);

  if (subtype == MEDIASUBTYPE_YV12) {
    // ffmpeg copies the audio frames out without recoding, so equality means that the splitter and
    // the null filter neither lost nor changed a byte.
    made = venc::fixture::Run("ffmpeg -nostdin -v error -y -i " + program +
                              " -map 0:a -c copy -f mp2 " + (dir_ / "ref.mp2").string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(kalemtest::ReadBytes((dir_ / "audio.mp2").string()) ==
                kalemtest::ReadBytes((dir_ / "ref.mp2").string()));
  }
}

// The name function gives the three cases readable endings: yv12, yuy2 and rgb32.
INSTANTIATE_TEST_SUITE_P(Formats, SplitterFormatTest, testing::ValuesIn(kalemtest::kOutputFormats),
                         kalemtest::FormatCaseName);

// Two mplex program streams of mpeg2enc video joined with cat (recorded segments, VOBs): the
// video pin carries the first stream's sequence end code and then the second stream, which the
// decoder goes on with; every picture ffmpeg gives comes out, as kdec decodes the video.
TEST_F(SplitterGraphTest, JoinedProgramStreamsDecodeOnPastTheSequenceEndCode) {
  const std::string part = (dir_ / "part.mpg").string(), program = (dir_ / "joined.mpg").string();
  const std::string video = (dir_ / "part.m2v").string(), audio = (dir_ / "part.mp2").string();
  ASSERT_FALSE(kalem::testing::Mpeg2encStream(video, 176, 144, 800).empty());
  // The same part is joined to itself, so the clock jumps back at the seam. Ten seconds of sound
  // go with the 250 pictures of one part at 25 a second.
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 "
      "-c:a mp2 -b:a 192k -ac 2 -f mp2 " +
      audio + " && mplex -v 0 -f 3 -o " + part + " " + video + " " + audio + " && cat " + part +
      " " + part + " > " + program + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  Play(program, MEDIASUBTYPE_YV12, false);
  const size_t expected = kalemtest::FfprobeTimes(program).size();
  // Two copies of 250 pictures. The fixed number guards the reference itself: if ffprobe stopped
  // at the sequence end code, matching counts alone would not show it.
  EXPECT_EQ(expected, 500u);
  EXPECT_EQ(video_->Samples().size(), expected);
  // The byte comparison covers both halves, so a picture lost or damaged at the seam shifts or
  // changes what follows and fails here.
  EXPECT_TRUE(kalemtest::ReadBytes((dir_ / "video.raw").string()) ==
              kalemtest::SwapChroma(
                  kalemtest::KdecPictures((dir_ / "kdec.i420").string(), VideoOf(program), "i420"),
                  176, 144));
}

TEST_F(SplitterGraphTest, XineUisLogoClipPlaysThroughAsKdecDecodesIt) {
  // The clip belongs to an installed package and is not made by the test, so a machine without it
  // skips the test and does not fail.
  if (!std::filesystem::exists(kLogoClip)) GTEST_SKIP() << "xine-ui is not installed";
  Play(kLogoClip, MEDIASUBTYPE_YV12, false);
  EXPECT_EQ(video_->Samples().size(), kalemtest::FfprobeTimes(kLogoClip).size());
  // The end of the stream must reach the sink exactly once; a second delivery would go unnoticed
  // in the picture data.
  EXPECT_EQ(video_->EndOfStreams(), 1);
  // SwapChroma finds the planes from the clip's own size: 600x450 gives 270000 luma and two times
  // 67500 chroma bytes, 405000 a picture.
  EXPECT_TRUE(kalemtest::ReadBytes((dir_ / "video.raw").string()) ==
              kalemtest::SwapChroma(kalemtest::KdecPictures((dir_ / "kdec.i420").string(),
                                                            VideoOf(kLogoClip), "i420"),
                                    600, 450));
}

}  // namespace
