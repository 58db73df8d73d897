// The splitter filter in a graph of the filter layer's test filters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dshow/tests/test_filters.h"
#include "dshow/tests/test_graph.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "kalemspl/splitter/splitter_filter.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/tests/temp_registry.h"

namespace {

using dshowtest::AsyncFileSource;
using dshowtest::ReadRequest;
using dshowtest::SampleRecord;
using dshowtest::TestRenderer;
using kalem::test::MakeStream;
using kalem::test::ReadFileBytes;

constexpr HRESULT kRefused = static_cast<HRESULT>(0x80041234u);

// A sink whose pin refuses every sample after the first few.
class RefusingSink : public CBaseFilter {
 public:
  explicit RefusingSink(int accepted)
      : CBaseFilter("refusing sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, accepted) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* Input() { return &m_pin; }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CBaseFilter* filter, CCritSec* lock, int accepted)
        : CBaseInputPin("refusing pin", filter, lock, nullptr, u"In"), m_left(accepted) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
      const HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      return m_left-- > 0 ? S_OK : kRefused;
    }

   private:
    int m_left;
  };
  CCritSec m_lock;
  Pin m_pin;
};

struct Graph : dshowtest::TestGraph {
  MpegSplitterFilter* AddSplitter() {
    HRESULT hr = S_OK;
    CUnknown* made = MpegSplitterFilter::CreateInstance(nullptr, &hr);
    IBaseFilter* filter = nullptr;
    made->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    Add(filter);
    return static_cast<MpegSplitterFilter*>(made);
  }
  HRESULT RunToEnd() {
    LONG code = 0;
    return TestGraph::RunToEnd(&code);
  }
};

class SplitterFilter : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Source and splitter, connected.
  MpegSplitterFilter* Open(Graph& graph, const std::string& file) {
    source_ = AsyncFileSource::Create(file, MEDIASUBTYPE_MPEG2_PROGRAM);
    graph.Add(source_);
    MpegSplitterFilter* splitter = graph.AddSplitter();
    EXPECT_EQ(graph.builder->ConnectDirect(source_->Output(), splitter->GetPin(0), nullptr), S_OK);
    return splitter;
  }

  // ffmpeg makes the file from its arguments; the splitter opens it with one output pin.
  MpegSplitterFilter* OpenMade(Graph& graph, const std::string& arguments,
                               const std::string& name) {
    const std::string file = Path(name);
    if (MakeStream(arguments, file).empty()) return nullptr;
    MpegSplitterFilter* splitter = Open(graph, file);
    return splitter->GetPinCount() == 2 ? splitter : nullptr;
  }

  TempRegistry registry_;
  venc::fixture::TempDir dir_;
  AsyncFileSource* source_ = nullptr;
};

TEST_F(SplitterFilter, UnconnectedItHasOnlyItsInputAndNoStream) {
  Graph graph;
  MpegSplitterFilter* splitter = graph.AddSplitter();
  EXPECT_EQ(splitter->GetPinCount(), 1);
  EXPECT_EQ(splitter->GetPin(0), splitter->GetPin(0));
  EXPECT_NE(splitter->GetPin(0), nullptr);
  EXPECT_EQ(splitter->GetPin(1), nullptr);
  EXPECT_EQ(splitter->GetPin(-1), nullptr);
  DWORD type = 0;
  WORD programs = 7;
  EXPECT_EQ(splitter->GetStreamType(&type), S_FALSE);
  EXPECT_EQ(splitter->GetProgramCount(&programs), S_FALSE);
  EXPECT_EQ(programs, 0);
  EXPECT_EQ(splitter->SelectProgram(1), S_FALSE);
  EXPECT_EQ(splitter->Pause(), S_OK);
  EXPECT_EQ(splitter->Stop(), S_OK);
}

TEST_F(SplitterFilter, ARefusedSampleStopsTheReadingAndReachesTheGraph) {
  Graph graph;
  MpegSplitterFilter* splitter = OpenMade(graph,
                                          "-f lavfi -i testsrc=size=176x144:rate=25:duration=4 "
                                          "-c:v mpeg2video -b:v 4M -f mpeg2video",
                                          "v.m2v");
  ASSERT_NE(splitter, nullptr);
  auto* sink = new RefusingSink(3);
  sink->NonDelegatingAddRef();  // the one reference that Add hands to the graph
  graph.Add(sink);
  ASSERT_EQ(graph.builder->ConnectDirect(splitter->GetPin(1), sink->Input(), nullptr), S_OK);
  // Settings wait while the input is connected.
  EXPECT_EQ(splitter->SetSettings(4096, 0, 1, 8, 5000000), S_FALSE);
  EXPECT_EQ(graph.RunToEnd(), kRefused);
  // The reader thread (its reads are the aligned ones) stopped soon after the refusal
  // instead of running through the file.
  LONGLONG read = 0;
  for (const auto& request : source_->Requests())
    if (request.aligned) read += request.length;
  EXPECT_LT(read, source_->Size() / 2);
}

TEST_F(SplitterFilter, APictureLargerThanASampleGoesOutInPiecesEveryByte) {
  const std::string made = Path("v.m2v");
  auto bytes = MakeStream(
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
      "-c:v mpeg2video -f mpeg2video",
      made);
  ASSERT_FALSE(bytes.empty());
  // Zero stuffing after the first picture makes it 6 MB, more than a video sample holds.
  const uint8_t picture[] = {0, 0, 1, 0};
  auto first = std::search(bytes.begin(), bytes.end(), picture, picture + 4);
  auto second = std::search(first + 4, bytes.end(), picture, picture + 4);
  ASSERT_NE(second, bytes.end());
  bytes.insert(second, 6000000, 0);
  const std::string file = Path("big.m2v");
  venc::fixture::WriteFile(file, bytes);
  Graph graph;
  MpegSplitterFilter* splitter = Open(graph, file);
  ASSERT_EQ(splitter->GetPinCount(), 2);
  TestRenderer* sink = TestRenderer::CreateRecordingSink(Path("out.bin"));
  graph.Add(sink);
  ASSERT_EQ(graph.builder->ConnectDirect(splitter->GetPin(1), sink->Input(), nullptr), S_OK);
  ASSERT_EQ(graph.RunToEnd(), S_OK);
  EXPECT_TRUE(ReadFileBytes(Path("out.bin")) ==
              MakeStream("-i '" + file + "' -map 0:v:0 -c copy -f data", Path("copy.bin")));
  const std::vector<SampleRecord> samples = sink->Samples();
  auto piece = std::find_if(samples.begin(), samples.end(),
                            [](const SampleRecord& s) { return s.length == 5000000; });
  ASSERT_NE(piece, samples.end());
  ASSERT_NE(piece + 1, samples.end());
  EXPECT_EQ(piece->timeResult, S_OK);
  EXPECT_EQ((piece + 1)->timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
}

// Two programs of their own video and audio; after the second is selected on the
// connected input, the new pins carry the second program's streams, to their last unit.
TEST_F(SplitterFilter, TheSecondProgramSelectedDeliversItsOwnStreams) {
  const std::string file = Path("two.ts");
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=176x144:rate=25:duration=3 "
                          "-f lavfi -i sine=frequency=440:duration=3 "
                          "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 "
                          "-f lavfi -i sine=frequency=880:duration=3 "
                          "-map 0 -map 1 -map 2 -map 3 -c:v mpeg2video -c:a mp2 -ar 48000 "
                          "-program title=first:st=0:st=1 -program title=second:st=2:st=3 "
                          "-f mpegts",
                          file)
                   .empty());
  Graph graph;
  MpegSplitterFilter* splitter = Open(graph, file);
  WORD programs = 0;
  ASSERT_EQ(splitter->GetProgramCount(&programs), S_OK);
  ASSERT_EQ(programs, 2);
  ASSERT_EQ(splitter->SelectProgram(1), S_OK);
  ASSERT_EQ(splitter->GetPinCount(), 3);
  const char* const maps[] = {"p:2:v:0", "p:2:a:0"};
  std::vector<TestRenderer*> sinks;
  for (int pin = 1; pin <= 2; ++pin) {
    sinks.push_back(TestRenderer::CreateRecordingSink(Path(std::to_string(pin) + ".bin")));
    graph.Add(sinks.back());
    ASSERT_EQ(graph.builder->ConnectDirect(splitter->GetPin(pin), sinks.back()->Input(), nullptr),
              S_OK);
  }
  ASSERT_EQ(graph.RunToEnd(), S_OK);
  for (int pin = 1; pin <= 2; ++pin) {
    SCOPED_TRACE(maps[pin - 1]);
    const std::string map = maps[pin - 1];
    EXPECT_TRUE(
        ReadFileBytes(Path(std::to_string(pin) + ".bin")) ==
        MakeStream("-i '" + file + "' -map 0:" + map + " -c copy -f data", Path("copy.bin")));
    // The last sample is the stream's last packet.
    const std::vector<SampleRecord> samples = sinks[pin - 1]->Samples();
    const std::vector<double> sizes = kalem::test::ProbePackets(file, "size", map);
    ASSERT_FALSE(samples.empty());
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(samples.back().length, static_cast<LONG>(sizes.back()));
  }
}

// The seeking object of an elementary stream's pin, before any playback.
IMediaSeeking* PinSeeking(MpegSplitterFilter* splitter) {
  IMediaSeeking* seeking = nullptr;
  splitter->GetPin(1)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  return seeking;
}

TEST_F(SplitterFilter, VideoSeekingCountsFramesAndClampsTheStop) {
  Graph graph;
  MpegSplitterFilter* splitter = OpenMade(graph,
                                          "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 "
                                          "-c:v mpeg2video -f mpeg2video",
                                          "v.m2v");
  ASSERT_NE(splitter, nullptr);
  IMediaSeeking* seeking = PinSeeking(splitter);
  ASSERT_NE(seeking, nullptr);
  DWORD capabilities = 0;
  EXPECT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities, 0x1FFu);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), S_FALSE);
  LONGLONG value = 0;
  EXPECT_EQ(seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 20000000);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 50);
  EXPECT_EQ(seeking->ConvertTimeFormat(&value, &TIME_FORMAT_MEDIA_TIME, 25, &TIME_FORMAT_FRAME),
            S_OK);
  EXPECT_EQ(value, 10000000);
  EXPECT_EQ(
      seeking->ConvertTimeFormat(&value, &TIME_FORMAT_SAMPLE, 10000000, &TIME_FORMAT_MEDIA_TIME),
      S_OK);
  EXPECT_EQ(value, 25);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // Only the stop moves, and not beyond the stream's end.
  LONGLONG stop = 100 * UNITS;
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime),
            S_OK);
  EXPECT_EQ(stop, 20000000);
  seeking->Release();
}

TEST_F(SplitterFilter, AudioSeekingHasNoFrames) {
  Graph graph;
  MpegSplitterFilter* splitter = OpenMade(
      graph, "-f lavfi -i sine=frequency=440:duration=1 -c:a mp2 -ar 48000 -f mp2", "a.mp2");
  ASSERT_NE(splitter, nullptr);
  IMediaSeeking* seeking = PinSeeking(splitter);
  ASSERT_NE(seeking, nullptr);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_SAMPLE), S_OK);
  seeking->Release();
}

// The reads a seek's search made: the synchronous, unaligned ones.
size_t SearchReads(AsyncFileSource* source) {
  const auto requests = source->Requests();
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                           [](const ReadRequest& r) { return !r.aligned; }));
}

TEST_F(SplitterFilter, EachFilterActsOnTheFirstSeekOfARoundOverItsPins) {
  const std::string file = Path("dvd.vob");
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=176x144:rate=25:duration=4 "
                          "-f lavfi -i sine=frequency=440:duration=4 "
                          "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                          file)
                   .empty());
  Graph graph;
  // Two splitters on the same file, both pins of each connected: the graph forwards a
  // seek to every pin, and a filter seeks once per round over its own pins.
  struct Opened {
    AsyncFileSource* source;
    IMediaSeeking* pins[2];
  } opened[2];
  for (Opened& one : opened) {
    MpegSplitterFilter* splitter = Open(graph, file);
    one.source = source_;
    ASSERT_EQ(splitter->GetPinCount(), 3);
    for (int pin = 1; pin <= 2; ++pin) {
      TestRenderer* sink = TestRenderer::CreateNullRenderer();
      graph.Add(sink);
      ASSERT_EQ(graph.builder->ConnectDirect(splitter->GetPin(pin), sink->Input(), nullptr), S_OK);
      ASSERT_EQ(splitter->GetPin(pin)->QueryInterface(IID_IMediaSeeking,
                                                      reinterpret_cast<void**>(&one.pins[pin - 1])),
                S_OK);
    }
  }
  // Which seek calls searched the input: (splitter, pin) in call order.
  const std::pair<int, int> calls[] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}, {0, 0}, {0, 1}};
  const bool searched[] = {true, true, false, false, true, false};
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    Opened& one = opened[calls[i].first];
    const size_t before = SearchReads(one.source);
    LONGLONG target = 2 * UNITS;
    EXPECT_EQ(one.pins[calls[i].second]->SetPositions(&target, AM_SEEKING_AbsolutePositioning,
                                                      nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(SearchReads(one.source) > before, searched[i]);
  }
  for (Opened& one : opened)
    for (IMediaSeeking* seeking : one.pins) seeking->Release();
}

// Many short runs of one graph, each with a seek just before it starts or just after:
// every run must reach the graph's completion. The reader thread's first sample races
// the filter's change of state and the seek's restart of that thread; a sample that
// lost would end the run without an end of stream, and the wait would time out.
TEST_F(SplitterFilter, EveryRunWithASeekReachesTheEndOfTheStream) {
  const std::string file = Path("dvd.vob");
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=64x48:rate=25:duration=3 "
                          "-f lavfi -i sine=frequency=440:duration=3 "
                          "-c:v mpeg2video -b:v 100k -c:a mp2 -ar 48000 -f vob",
                          file)
                   .empty());
  Graph graph;
  MpegSplitterFilter* splitter = Open(graph, file);
  ASSERT_EQ(splitter->GetPinCount(), 3);
  TestRenderer* sinks[2];
  for (int pin = 1; pin <= 2; ++pin) {
    sinks[pin - 1] = TestRenderer::CreateNullRenderer();
    graph.Add(sinks[pin - 1]);
    ASSERT_EQ(graph.builder->ConnectDirect(splitter->GetPin(pin), sinks[pin - 1]->Input(), nullptr),
              S_OK);
  }
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(graph.builder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
            S_OK);
  constexpr int kRuns = 60;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const bool seekFirst = run % 2 == 0;
    // Targets at the start, inside and near the end of the stream.
    LONGLONG target = (run % 3) * UNITS + (run % 5) * UNITS / 4;
    const auto seek = [&] {
      return seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                   AM_SEEKING_NoPositioning);
    };
    if (seekFirst) {
      ASSERT_EQ(seek(), S_OK);
    }
    ASSERT_EQ(graph.control->Run(), S_OK);
    if (!seekFirst) {
      ASSERT_EQ(seek(), S_OK);
    }
    LONG code = 0;
    ASSERT_EQ(graph.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(graph.control->Stop(), S_OK);
  }
  for (TestRenderer* sink : sinks) EXPECT_GE(sink->EndOfStreams(), kRuns);
  seeking->Release();
}

// What the two pins of a program stream deliver in one run to the end, with a stop set
// on one pin's seeking object before it (none for a pin index of 0).
struct TwoPinRun {
  std::vector<SampleRecord> samples[2];
  int endOfStreams[2] = {};
};

// A stop set on one pin ends that pin's stream there: its last sample is the first
// that starts at or after the stop. The other pin still delivers every sample to its
// own end, whichever kind of stream stops.
TEST_F(SplitterFilter, AStopOnOnePinLeavesTheOtherPinToItsEnd) {
  const std::string file = Path("dvd.vob");
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=176x144:rate=25:duration=8 "
                          "-f lavfi -i sine=frequency=440:duration=8 "
                          "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                          file)
                   .empty());
  constexpr LONGLONG kStop = 2 * UNITS;
  const auto run = [&](int stoppedPin) {
    TwoPinRun result;
    Graph graph;
    MpegSplitterFilter* splitter = Open(graph, file);
    EXPECT_EQ(splitter->GetPinCount(), 3);
    TestRenderer* sinks[2];
    for (int pin = 1; pin <= 2; ++pin) {
      sinks[pin - 1] = TestRenderer::CreateRecordingSink();
      graph.Add(sinks[pin - 1]);
      EXPECT_EQ(
          graph.builder->ConnectDirect(splitter->GetPin(pin), sinks[pin - 1]->Input(), nullptr),
          S_OK);
    }
    if (stoppedPin > 0) {
      IMediaSeeking* seeking = nullptr;
      splitter->GetPin(stoppedPin)
          ->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
      LONGLONG stop = kStop;
      EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                      AM_SEEKING_AbsolutePositioning),
                S_OK);
      seeking->Release();
    }
    EXPECT_EQ(graph.RunToEnd(), S_OK);
    for (int i = 0; i < 2; ++i) {
      result.samples[i] = sinks[i]->Samples();
      result.endOfStreams[i] = sinks[i]->EndOfStreams();
    }
    return result;
  };
  const TwoPinRun whole = run(0);
  ASSERT_GT(whole.samples[0].size(), 150u);  // eight seconds of pictures
  ASSERT_GT(whole.samples[1].size(), 300u);  // and of 24 ms audio frames
  for (int stoppedPin : {1, 2}) {
    SCOPED_TRACE(stoppedPin == 1 ? "stop on the video pin" : "stop on the audio pin");
    const TwoPinRun cut = run(stoppedPin);
    const int stopped = stoppedPin - 1, other = 1 - stopped;
    // The stopped pin: every timed sample of the whole run that starts before the
    // stop, then the first one at or after it.
    std::vector<SampleRecord> expected;
    for (const SampleRecord& sample : whole.samples[stopped]) {
      expected.push_back(sample);
      if (sample.timeResult == S_OK && sample.start >= kStop) break;
    }
    ASSERT_EQ(cut.samples[stopped].size(), expected.size());
    EXPECT_GE(cut.samples[stopped].back().start, kStop);
    EXPECT_EQ(cut.samples[stopped].back().start, expected.back().start);
    // The other pin: all of it, to the same last sample.
    ASSERT_EQ(cut.samples[other].size(), whole.samples[other].size());
    EXPECT_EQ(cut.samples[other].back().stop, whole.samples[other].back().stop);
    EXPECT_EQ(cut.endOfStreams[0], 1);
    EXPECT_EQ(cut.endOfStreams[1], 1);
  }
}

// Recordings preallocated or copied in part: the last 40 % of the file is zeros.
struct TailCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* file;
};
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

constexpr char kTenSeconds[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=10 "
    "-f lavfi -i sine=frequency=440:duration=10 ";

const TailCase kTailCases[] = {
    {"dvd_program", std::string(kTenSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -f vob",
     "dvd.vob"},
    {"transport", std::string(kTenSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -f mpegts",
     "one.ts"},
    {"video_cd", std::string(kTenSeconds) + "-target pal-vcd -s 176x144", "vcd.mpg"},
    {"es_mpeg1_video", std::string(kTenSeconds) + "-map 0:v -c:v mpeg1video -f mpeg1video",
     "v.m1v"},
    {"es_mpeg2_video", std::string(kTenSeconds) + "-map 0:v -c:v mpeg2video -f mpeg2video",
     "v.m2v"},
    {"es_ac3", std::string(kTenSeconds) + "-map 1:a -c:a ac3 -f ac3", "a.ac3"},
    // More than a megabyte of zeros: the measuring pass near the end, and the one twenty
    // frames before it, meet no frame, so the measuring must step further back.
    {"es_ac3_megabyte_of_zeros",
     "-f lavfi -i sine=frequency=440:duration=40 -c:a ac3 -b:a 640k -f ac3", "long.ac3"},
};

// Runs `call` on a thread of its own; a call that never returns fails the test and ends
// the program, since what it holds can never be taken down.
template <class Call>
auto Bounded(const char* what, Call call) {
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never returned";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
  }
  return running.get();
}

class ZeroFilledTail : public SplitterFilter, public testing::WithParamInterface<TailCase> {
 protected:
  // Every case's file, made once for the program.
  static void SetUpTestSuite() {
    media_ = new venc::fixture::TempDir;
    for (const TailCase& c : kTailCases) {
      const std::string path = (*media_ / c.file).string();
      std::vector<uint8_t> bytes = MakeStream(c.arguments, path);
      if (bytes.empty()) continue;
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10), bytes.end(), 0);
      venc::fixture::WriteFile(path, bytes);
      files_[c.name] = path;
    }
  }
  static void TearDownTestSuite() {
    delete media_;
    files_.clear();
  }

  static venc::fixture::TempDir* media_;
  static std::map<std::string, std::string> files_;
};
venc::fixture::TempDir* ZeroFilledTail::media_ = nullptr;
std::map<std::string, std::string> ZeroFilledTail::files_;

// The guess for a time near the end of the data lands in the zeros; the search steps
// back halfway towards the start until it meets units, lands, and playback runs on.
TEST_P(ZeroFilledTail, ASeekWhoseGuessLandsInItSucceedsAndPlaybackGoesOn) {
  ASSERT_EQ(files_.count(GetParam().name), 1u) << "ffmpeg could not make " << GetParam().file;
  Graph graph;
  MpegSplitterFilter* splitter =
      Bounded("the connection", [&] { return Open(graph, files_[GetParam().name]); });
  ASSERT_GE(splitter->GetPinCount(), 2);
  for (int pin = 1; pin < splitter->GetPinCount(); ++pin) {
    TestRenderer* sink = TestRenderer::CreateNullRenderer();
    graph.Add(sink);
    ASSERT_EQ(graph.builder->ConnectDirect(splitter->GetPin(pin), sink->Input(), nullptr), S_OK);
  }
  IMediaSeeking* seeking = PinSeeking(splitter);
  ASSERT_NE(seeking, nullptr);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  LONGLONG target = duration * 9 / 10;
  EXPECT_EQ(Bounded("the seek",
                    [&] {
                      return seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning);
                    }),
            S_OK);
  seeking->Release();
  EXPECT_EQ(graph.RunToEnd(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZeroFilledTail, testing::ValuesIn(kTailCases),
                         [](const testing::TestParamInfo<TailCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
