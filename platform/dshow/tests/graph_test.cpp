// Graphs of the test filters: pulling a file, a transform passing samples on,
// completion and failure, media-type refusal and reconnection.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dshow/dshow.h"
#include "dshow/tests/test_filters.h"
#include "dshow/tests/test_graph.h"

namespace {

using namespace dshowtest;

// Owns a fresh directory for one test and removes it with its contents when it goes out of scope.
// Declared before the graph in the tests, it is destroyed after it, once the filters have let go
// of their files.
class TempDir {
 public:
  TempDir() {
    // This must be a writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kr4dshow-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~TempDir() {
    // The overload with an error code does not throw on a file system error, which matters inside
    // a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

std::string Md5(const std::string& path) {
  FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
  if (!pipe) return "";
  // Room for the 32 hex digits and a terminator. md5sum prints the digest first and the path after
  // it, so reading 32 characters leaves the path out and digests of different files can be
  // compared.
  char digest[33] = {};
  size_t got = std::fread(digest, 1, 32, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

// The size is also the seed, so a given size produces the same bytes on each run.
void WriteNoise(const std::string& path, size_t size) {
  std::mt19937 random(size);
  std::vector<char> bytes(size);
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

using Graph = dshowtest::TestGraph;

// The puller reads the source in fixed steps and pushes copies to the sink. The source's request
// log, the sink's sample log and the written file are then checked against each other.
TEST(DShowGraph, PullsAFileInAlignedRequestsAndTheSinkHasItsBytes) {
  TempDir dir;
  // This makes 83154 bytes: five full steps up to offset 81920 and 1234 bytes left for a sixth.
  const size_t kSize = 5 * 16384 + 1234;  // a short last request
  WriteNoise(dir.Path("in.bin"), kSize);
  Graph graph;
  AsyncFileSource* source = AsyncFileSource::Create(dir.Path("in.bin"), MEDIASUBTYPE_MPEG1System);
  ASSERT_NE(source, nullptr);
  Puller* puller = Puller::Create(16384);
  TestRenderer* sink = TestRenderer::CreateRecordingSink(dir.Path("out.bin"));
  graph.Add(source, u"source");
  graph.Add(puller, u"puller");
  graph.Add(sink, u"sink");
  // The puller's input is connected first because its output pin offers no type until the input
  // has one.
  ASSERT_EQ(graph.builder->ConnectDirect(source->Output(), puller->Input(), nullptr), S_OK);
  ASSERT_EQ(graph.builder->ConnectDirect(puller->Output(), sink->Input(), nullptr), S_OK);

  LONG code = 0;
  ASSERT_EQ(graph.RunToEnd(&code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  std::vector<ReadRequest> requests = source->Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].aligned);
    EXPECT_EQ(requests[i].position, LONGLONG(i) * 16384);
    // The last request also asks for 16384 bytes although 1234 remain; the source reads short and
    // the sample's length tells the real count.
    EXPECT_EQ(requests[i].length, 16384);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.Path("out.bin")), kSize);
  EXPECT_EQ(Md5(dir.Path("out.bin")), Md5(dir.Path("in.bin")));
  std::vector<SampleRecord> samples = sink->Samples();
  ASSERT_EQ(samples.size(), 6u);
  EXPECT_EQ(samples.back().length, 1234);
  // The puller marks the sample from position 0 as a discontinuity.
  EXPECT_TRUE(samples.front().flags & AM_SAMPLE_DATADISCONTINUITY);
  EXPECT_EQ(sink->EndOfStreams(), 1);
}

// Creates the source with and without the progress option and checks that QueryInterface answers
// accordingly.
TEST(DShowGraph, OnlyTheStreamingVariantOffersOpenProgress) {
  TempDir dir;
  WriteNoise(dir.Path("in.bin"), 100);
  for (bool progress : {false, true}) {
    AsyncFileSource* source =
        AsyncFileSource::Create(dir.Path("in.bin"), MEDIASUBTYPE_MPEG2_PROGRAM, progress);
    ASSERT_NE(source, nullptr);
    IAMOpenProgress* open = nullptr;
    HRESULT hr = source->QueryInterface(IID_IAMOpenProgress, reinterpret_cast<void**>(&open));
    EXPECT_EQ(hr, progress ? S_OK : E_NOINTERFACE) << "variant " << progress;
    if (open) {
      LONGLONG total = 0, current = 0;
      EXPECT_EQ(open->QueryProgress(&total, &current), S_OK);
      EXPECT_EQ(total, 100);
      open->Release();
    }
    // This filter is in no graph, so the test itself gives back the reference from Create().
    source->Release();
  }
}

DEFINE_GUID(MEDIASUBTYPE_TestInverted, 0x6B0D1E31, 0x3C5A, 0x4F0E, 0x9A, 0x11, 0x52, 0x7E, 0x0C,
            0x44, 0x30, 0x01);

// Inverts every byte; the output type is the input's with its own subtype.
// With failAt, the transform of that sample fails.
class CInvertFilter : public CTransformFilter {
 public:
  // Returns the filter with one reference held. The default of -1 never equals the sample counter,
  // which starts at 0, so no transform fails.
  static CInvertFilter* Create(int failAt = -1) {
    auto* filter = new CInvertFilter(failAt);
    filter->NonDelegatingAddRef();
    return filter;
  }
  HRESULT CheckInputType(const CMediaType* in) override {
    return *in->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
    return *out->Subtype() == MEDIASUBTYPE_TestInverted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single type, derived from the input's current type, so the input pin must be
  // connected before the output can propose anything.
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = m_pInput->CurrentMediaType();
    type->SetSubtype(&MEDIASUBTYPE_TestInverted);
    return S_OK;
  }
  // Asks for two buffers of 4096 bytes. Transform writes without a size check, so input samples
  // must not be longer than that.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES wanted{2, 4096, 1, 0}, actual;
    return allocator->SetProperties(&wanted, &actual);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    // The counter is compared before it is raised, so failAt counts from 0: a value of 1 lets the
    // first sample through and fails the second.
    if (m_seen++ == m_failAt) return E_ACCESSDENIED;
    BYTE *from = nullptr, *to = nullptr;
    in->GetPointer(&from);
    out->GetPointer(&to);
    for (LONG i = 0; i < in->GetActualDataLength(); ++i) to[i] = static_cast<BYTE>(~from[i]);
    // The output buffer is larger than the data, so the length must be set for the sink to see the
    // right number of bytes.
    return out->SetActualDataLength(in->GetActualDataLength());
  }

 private:
  explicit CInvertFilter(int failAt)
      : CTransformFilter("invert", nullptr, GUID_NULL), m_failAt(failAt) {}
  int m_failAt;
  int m_seen = 0;
};

// The bytes run from 1 to 10 across the four samples, so a test can compute the expected output
// from the position alone. The third sample has no times, and the last one starts at 1200000 after
// a gap.
std::vector<SampleToSend> FourSamples() {
  return {
      {{1, 2, 3}, true, 0, 400000, true, true, false},
      {{4, 5}, true, 400000, 800000, false, false, false},
      {{6}, false, 0, 0, true, false, true},
      {{7, 8, 9, 10}, true, 1200000, 1600000, false, true, false},
  };
}

// Checks that the transform's base copies times and flags to each output sample, since
// CInvertFilter::Transform itself touches just the bytes and the length.
TEST(DShowGraph, TransformPassesSamplesWithTheirTimesAndFlags) {
  TempDir dir;
  Graph graph;
  SampleSource* source = SampleSource::Create(StreamType(MEDIASUBTYPE_MPEG1Payload), FourSamples());
  CInvertFilter* invert = CInvertFilter::Create();
  TestRenderer* sink = TestRenderer::CreateRecordingSink(dir.Path("out.bin"));
  graph.Add(source, u"source");
  graph.Add(invert, u"invert");
  graph.Add(sink, u"sink");
  // The input side goes first, because the filter builds its output type from the connected input
  // type.
  ASSERT_EQ(graph.builder->ConnectDirect(source->Output(), invert->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(graph.builder->ConnectDirect(invert->GetPin(1), sink->Input(), nullptr), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.RunToEnd(&code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  std::vector<SampleRecord> got = sink->Samples();
  std::vector<SampleToSend> sent = FourSamples();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(got[i].length, LONG(sent[i].bytes.size()));
    EXPECT_EQ(got[i].timeResult, sent[i].hasTime ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET);
    // For the untimed sample the failing result above is the whole check; its times have no
    // meaning.
    if (sent[i].hasTime) {
      EXPECT_EQ(got[i].start, sent[i].start);
      EXPECT_EQ(got[i].stop, sent[i].stop);
    }
    EXPECT_EQ((got[i].flags & AM_SAMPLE_SPLICEPOINT) != 0, sent[i].sync);
    EXPECT_EQ((got[i].flags & AM_SAMPLE_DATADISCONTINUITY) != 0, sent[i].discontinuity);
    EXPECT_EQ((got[i].flags & AM_SAMPLE_PREROLL) != 0, sent[i].preroll);
  }
  std::ifstream out(dir.Path("out.bin"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 10u);
  // Input byte i is i + 1, so the output is its complement: the first is ~1, which is 254. The
  // cast drops the high bits left by integer promotion.
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(BYTE(bytes[i]), BYTE(~(i + 1)));
  // One entry means that no sample carried a type change, as the sink would have logged that as
  // well.
  ASSERT_EQ(sink->Types().size(), 1u);
  EXPECT_EQ(*sink->Types()[0].Subtype(), MEDIASUBTYPE_TestInverted);
}

// The second sample's transform returns E_ACCESSDENIED. The test expects that very code as the
// result of the wait and EC_ERRORABORT as the event, so the cause is not lost on the way.
TEST(DShowGraph, AStreamErrorEndsTheWaitWithItsFailure) {
  Graph graph;
  SampleSource* source = SampleSource::Create(StreamType(MEDIASUBTYPE_MPEG1Payload), FourSamples());
  CInvertFilter* invert = CInvertFilter::Create(1);
  TestRenderer* sink = TestRenderer::CreateNullRenderer();
  graph.Add(source, u"source");
  graph.Add(invert, u"invert");
  graph.Add(sink, u"sink");
  ASSERT_EQ(graph.builder->Connect(source->Output(), invert->GetPin(0)), S_OK);
  ASSERT_EQ(graph.builder->Connect(invert->GetPin(1), sink->Input()), S_OK);
  LONG code = 0;
  EXPECT_EQ(graph.RunToEnd(&code), E_ACCESSDENIED);
  EXPECT_EQ(code, EC_ERRORABORT);
}

TEST(DShowGraph, WaitingOnAStoppedGraphIsAWrongState) {
  Graph graph;
  // Starts at 1 so that the 0 checked below must have been written by the failing call.
  LONG code = 1;
  EXPECT_EQ(graph.events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
  EXPECT_EQ(code, 0);
}

// Adds one to every byte where it lies.
class CIncrementFilter : public CTransInPlaceFilter {
 public:
  static CIncrementFilter* Create() {
    auto* filter = new CIncrementFilter();
    filter->NonDelegatingAddRef();
    return filter;
  }
  HRESULT CheckInputType(const CMediaType* in) override {
    return *in->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Input and output are the same buffer here, so the length, times and flags already on the
  // sample stay as they are.
  HRESULT Transform(IMediaSample* sample) override {
    BYTE* bytes = nullptr;
    sample->GetPointer(&bytes);
    for (LONG i = 0; i < sample->GetActualDataLength(); ++i) ++bytes[i];
    return S_OK;
  }

 private:
  CIncrementFilter() : CTransInPlaceFilter("increment", nullptr, GUID_NULL) {}
};

// Runs the same four samples through a filter that changes them in place, where both sides of the
// filter carry the same media type.
TEST(DShowGraph, InPlaceTransformKeepsTheTypeAndChangesTheBytes) {
  TempDir dir;
  Graph graph;
  SampleSource* source = SampleSource::Create(StreamType(MEDIASUBTYPE_MPEG1Payload), FourSamples());
  CIncrementFilter* increment = CIncrementFilter::Create();
  TestRenderer* sink = TestRenderer::CreateRecordingSink(dir.Path("out.bin"));
  graph.Add(source, u"source");
  graph.Add(increment, u"increment");
  graph.Add(sink, u"sink");
  ASSERT_EQ(graph.builder->Connect(source->Output(), increment->GetPin(0)), S_OK);
  ASSERT_EQ(graph.builder->Connect(increment->GetPin(1), sink->Input()), S_OK);
  LONG code = 0;
  ASSERT_EQ(graph.RunToEnd(&code), S_OK);
  ASSERT_EQ(sink->Types().size(), 1u);
  EXPECT_TRUE(sink->Types()[0] == StreamType(MEDIASUBTYPE_MPEG1Payload));
  std::ifstream out(dir.Path("out.bin"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 10u);
  // Input byte i is i + 1 and the filter adds one, so the first output byte is 2 and the last 11.
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(BYTE(bytes[i]), BYTE(i + 2));
  EXPECT_EQ(sink->Samples()[3].start, 1200000);
}

// Returns S_FALSE for a refusal, which is a success code to FAILED(); callers have to compare with
// S_OK.
HRESULT OnlySubtype(const CMediaType* type, const GUID& subtype) {
  return *type->Subtype() == subtype ? S_OK : S_FALSE;
}

// A failed connection must not leave one pin believing it is connected, so both ends are asked
// afterwards.
TEST(DShowConnection, ARefusedMediaTypeLeavesBothPinsFree) {
  Graph graph;
  // The sample list may stay empty, as this graph is never run.
  SampleSource* source = SampleSource::Create(StreamType(MEDIASUBTYPE_MPEG1Payload), {});
  TestRenderer* sink = TestRenderer::CreateRecordingSink(
      "", [](const CMediaType* type) { return OnlySubtype(type, MEDIASUBTYPE_MPEG2_VIDEO); });
  graph.Add(source, u"source");
  graph.Add(sink, u"sink");
  HRESULT hr = graph.builder->ConnectDirect(source->Output(), sink->Input(), nullptr);
  // Either code is accepted: when pins try several types themselves, the failure may name the
  // refused type or the lack of any usable one.
  EXPECT_TRUE(hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_NO_ACCEPTABLE_TYPES) << std::hex << hr;
  // Asked from the input side too, and with the type given.
  CMediaType offered = StreamType(MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(sink->Input()->Connect(source->Output(), &offered), VFW_E_TYPE_NOT_ACCEPTED);
  IPin* peer = nullptr;
  EXPECT_EQ(source->Output()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(sink->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  // QueryAccept passes on a plain S_FALSE, which is an answer and no error.
  EXPECT_EQ(sink->Input()->QueryAccept(&offered), S_FALSE);
}

// A connection may be started from either end; the output pin must learn of it just the same.
TEST(DShowConnection, ConnectWorksWhenCalledOnTheInputPin) {
  Graph graph;
  SampleSource* source = SampleSource::Create(StreamType(MEDIASUBTYPE_MPEG1Payload), {});
  TestRenderer* sink = TestRenderer::CreateRecordingSink();
  graph.Add(source, u"source");
  graph.Add(sink, u"sink");
  ASSERT_EQ(sink->Input()->Connect(source->Output(), nullptr), S_OK);
  EXPECT_EQ(sink->Input()->Connect(source->Output(), nullptr), VFW_E_ALREADY_CONNECTED);
  AM_MEDIA_TYPE type{};
  // The type is filled in for the caller, who frees its contents with FreeMediaType; it is kept
  // until the end because the direction check below offers it again.
  ASSERT_EQ(source->Output()->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG1Payload);
  // Two inputs do not connect.
  TestRenderer* first = TestRenderer::CreateNullRenderer();
  TestRenderer* second = TestRenderer::CreateNullRenderer();
  graph.Add(first, u"first");
  graph.Add(second, u"second");
  EXPECT_EQ(first->Input()->Connect(second->Input(), &type), VFW_E_INVALID_DIRECTION);
  FreeMediaType(type);
}

// Runs the graph, changes the source's type, reconnects and runs it again with the same sink,
// whose logs carry on from the first run.
TEST(DShowConnection, ReconnectAgreesTheNewFormatAndSamplesFollowIt) {
  Graph graph;
  SampleSource* source = SampleSource::Create(StreamType(MEDIASUBTYPE_MPEG1Payload), FourSamples());
  TestRenderer* sink = TestRenderer::CreateRecordingSink();
  graph.Add(source, u"source");
  graph.Add(sink, u"sink");
  ASSERT_EQ(graph.builder->ConnectDirect(source->Output(), sink->Input(), nullptr), S_OK);
  // While running the connection stays.
  LONG code = 0;
  ASSERT_EQ(graph.RunToEnd(&code), S_OK);
  // Reaching the end of the stream does not stop the graph, so Reconnect is still refused until
  // Stop() is called.
  EXPECT_EQ(graph.builder->Reconnect(sink->Input()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(graph.control->Stop(), S_OK);

  // From here on the source pin accepts just the new type, so the reconnection cannot settle on
  // the old one.
  source->SetOutputType(StreamType(MEDIASUBTYPE_MPEG2_PROGRAM));
  ASSERT_EQ(graph.builder->Reconnect(sink->Input()), S_OK);
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(sink->Input()->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  FreeMediaType(type);
  std::vector<CMediaType> types = sink->Types();
  // One entry for each connection made, in order.
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(*types[0].Subtype(), MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(*types[1].Subtype(), MEDIASUBTYPE_MPEG2_PROGRAM);

  ASSERT_EQ(graph.RunToEnd(&code), S_OK);
  // Four samples from each of the two runs, as the second run adds to the sink's logs.
  EXPECT_EQ(sink->Samples().size(), 8u);
  EXPECT_EQ(sink->EndOfStreams(), 2);
}

}  // namespace
