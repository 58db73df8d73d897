// The audio null filter: MPEG audio through unchanged under the MPEG-1 payload subtype,
// samples keeping their times and flags, inputs longer than its buffers, registration.
#include "kalemaud/audio_null_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com.h"
#include "kalemdec/filter/tests/filter_graph_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/registry.h"
#include "registry/tests/temp_registry.h"
#include "win32/module.h"

namespace {

using dshowtest::SampleRecord;
using dshowtest::SampleSource;
using dshowtest::SampleToSend;
using dshowtest::TestRenderer;
using kalemtest::Graph;
using venc::fixture::TempDir;

// Queries the object itself for IBaseFilter. A new CUnknown starts with a count of zero, so the
// reference taken by this query is the only one, and it passes to the caller.
IBaseFilter* NewAudioNull() {
  HRESULT hr = S_OK;
  CUnknown* object = kalemaud::AudioNullFilter::CreateInstance(nullptr, &hr);
  IBaseFilter* filter = nullptr;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  return filter;
}

// What the sink saw, copied out so that it outlives the graph, which is destroyed when Pass
// returns.
struct PassRun {
  std::vector<SampleRecord> samples;
  std::vector<CMediaType> types;
  std::vector<uint8_t> bytes;
};

// source -> audio null -> recording sink, run to the end.
PassRun Pass(const TempDir& dir, const CMediaType& type, std::vector<SampleToSend> samples) {
  Graph graph;
  SampleSource* source = SampleSource::Create(type, std::move(samples));
  IBaseFilter* filter = NewAudioNull();
  const std::string file = (dir / "out.mp2").string();
  TestRenderer* sink = TestRenderer::CreateRecordingSink(file);
  graph.Add(source, u"source");
  graph.Add(filter, u"audio null");
  graph.Add(sink, u"sink");
  kalemtest::ConnectThrough(graph, source->Output(), filter, sink->Input());
  LONG code = 0;
  EXPECT_EQ(graph.RunToEnd(&code), S_OK);
  PassRun run{sink->Samples(), sink->Types(), {}};
  // Stop ends streaming before the file is read, so the bytes are compared only once nothing more
  // is being delivered.
  graph.control->Stop();
  run.bytes = kalemtest::ReadBytes(file);
  return run;
}

TEST(AudioNull, ProgramStreamAudioPassesByteForByteRelabelled) {
  TempDir dir;
  const std::string program = (dir / "in.vob").string(), audio = (dir / "ref.mp2").string();
  auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 1 -c:v mpeg2video -c:a mp2 -b:a 192k -ac 2 "
      "-f dvd " +
      program + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  // The expected bytes are demultiplexed with -c copy, not encoded again, so they are the very
  // frames stored in the program stream.
  made = venc::fixture::Run("ffmpeg -nostdin -v error -y -i " + program +
                            " -map 0:a -c copy -f mp2 " + audio + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::vector<uint8_t> expected = kalemtest::ReadBytes(audio);
  const CMediaType type = kalemtest::MpegAudioType(48000, 2, 192000);
  std::vector<SampleToSend> frames = kalemtest::CutAudioFrames(expected, 48000);
  // The count is taken before the vector is moved into Pass, since a moved-from vector can't be
  // relied on for its size.
  const size_t count = frames.size();
  const PassRun run = Pass(dir, type, std::move(frames));
  EXPECT_TRUE(run.bytes == expected);
  ASSERT_EQ(run.samples.size(), count);
  // 1152 / 48000 s is 24 ms, or 240000 units of 100 ns, the unit of DirectShow times.
  EXPECT_EQ(run.samples[1].start, 240000);  // 1152 samples at 48 kHz
  ASSERT_FALSE(run.types.empty());
  // Only the subtype of the copy is changed, so the comparison also requires the rest of the type,
  // format block included, to come through as it was sent.
  CMediaType relabelled(type);
  relabelled.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
  EXPECT_TRUE(run.types.front() == relabelled);
}

TEST(AudioNull, SamplesKeepTimesAndFlagsAndNeverOverrunTheBuffer) {
  TempDir dir;
  // One ordinary short sample, one of 40000 bytes that exceeds the 32768-byte buffer, and one
  // without times. The second clears flags that the first sets, which shows that flags don't carry
  // over from one sample to the next.
  std::vector<SampleToSend> samples{
      {{0x42}, true, 1000, 2000, true, true, true},
      {std::vector<BYTE>(40000, 7), true, 2000, 3000, true, false, false},
      {{1, 2, 3}, false, 0, 0, false, false, false},
  };
  const PassRun run = Pass(dir, kalemtest::MpegAudioType(44100, 1, 64000), samples);
  ASSERT_EQ(run.samples.size(), 3u);
  EXPECT_EQ(run.samples[0].length, 1);
  EXPECT_EQ(run.samples[0].start, 1000);
  EXPECT_EQ(run.samples[0].stop, 2000);
  EXPECT_TRUE(run.samples[0].flags & AM_SAMPLE_PREROLL);
  EXPECT_TRUE(run.samples[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  // The 40000 bytes are cut to 32768.
  EXPECT_EQ(run.samples[1].length, kalemaud::AudioNullFilter::kBufferSize);
  EXPECT_FALSE(run.samples[1].flags & AM_SAMPLE_PREROLL);
  EXPECT_EQ(run.samples[2].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  // 1 + 32768 + 3 = 32772 bytes in all: the 7232 bytes cut from the second sample are dropped, not
  // delivered with the third.
  EXPECT_EQ(run.bytes.size(), 1u + kalemaud::AudioNullFilter::kBufferSize + 3u);
}

TEST(AudioNull, OffersExactlyOneType) {
  TempDir dir;
  Graph graph;
  SampleSource* source =
      SampleSource::Create(kalemtest::MpegAudioType(48000, 2, 192000), std::vector<SampleToSend>{});
  IBaseFilter* filter = NewAudioNull();
  graph.Add(source, u"source");
  graph.Add(filter, u"audio null");
  IPin* in = nullptr;
  filter->FindPin(u"In", &in);
  // Only the input is connected. CTransformFilter's output pin offers types only once the input is
  // connected, so GetMediaType is called below in the state it is meant for.
  ASSERT_EQ(graph.builder->ConnectDirect(source->Output(), in, nullptr), S_OK);
  in->Release();
  // GetMediaType isn't part of IBaseFilter. The downcast holds because NewAudioNull creates
  // exactly this class.
  auto* null = static_cast<kalemaud::AudioNullFilter*>(filter);
  CMediaType type;
  EXPECT_EQ(null->GetMediaType(0, &type), S_OK);
  EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_MPEG1AudioPayload);
  EXPECT_EQ(*type.FormatType(), FORMAT_WaveFormatEx);
  EXPECT_EQ(null->GetMediaType(1, &type), E_INVALIDARG);
}

TEST(AudioNull, RegistersAbovePreferredMeritAndIsCreatedThroughTheRegistry) {
  // Declared first, so it is destroyed last and outlives each registration and lookup in the test.
  TempRegistry registry;
  HMODULE library = kalemtest::RegisterFilterLibrary("libKalemaud.so");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(kalemtest::RegisteredMerit(CLSID_KalemAudioNull), 0x00900000u);
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_KalemAudioNull, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  // The filter's code lives in the library, so its last reference has to go before COM is shut
  // down and the library is unloaded.
  if (filter) filter->Release();
  CoUninitialize();
  FreeLibrary(library);
}

}  // namespace
