/*
 * Runs the audio and video grabbers and the null filter against small test graphs. Samples pass
 * from a test source through a grabber, whose callback decides by its return value whether the
 * renderer gets them, and the callback's record is then compared with what the sink kept. Other
 * tests check which types the input pin accepts, how a caller's own memory becomes the input's
 * allocator, and how error texts are cut. The graph is connected from source to sink, run until
 * completion and stopped before it is taken apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com/activation.h"
#include "dshow/tests/test_filters.h"
#include "dshow/tests/test_graph.h"
#include "mab/capture/internal/cap_ds_utils.h"
#include "mab/capture/internal/cap_filter.h"

using dshowtest::SampleSource;
using dshowtest::SampleToSend;
using dshowtest::TestRenderer;

namespace {

struct Graph : dshowtest::TestGraph {
  Graph() : TestGraph(CLSID_FilterGraph) {}
};

CMediaType AudioType() {
  CMediaType type;
  setMediaTypeAudioPCM(&type, 48000, 2);
  return type;
}

// Sample i holds 16 bytes of value i and lasts from i * 1000 to (i + 1) * 1000, so a start time
// alone identifies a sample in the checks.
std::vector<SampleToSend> Samples(int count) {
  std::vector<SampleToSend> samples;
  for (int i = 0; i < count; ++i)
    samples.push_back(
        {std::vector<BYTE>(16, BYTE(i)), true, i * 1000, (i + 1) * 1000, true, false, false});
  return samples;
}

// Filled by KeepEven through its context pointer, so it must outlive the running graph.
struct Seen {
  std::vector<REFERENCE_TIME> starts;
  int ends = 0;
  int changed = 0;
};

// Keeps even samples, holds back odd ones.
HRESULT KeepEven(void* context, IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME*,
                 BOOL changed) {
  auto* seen = static_cast<Seen*>(context);
  // A null sample marks the end of the stream. It must be handled first, because the start pointer
  // is read below.
  if (!sample) {
    ++seen->ends;
    return S_OK;
  }
  seen->changed += changed ? 1 : 0;
  seen->starts.push_back(*start);
  // The size is taken after the push: the first sample makes it 1, odd, and passes; the second
  // makes it 2 and is held back. So starts 0, 2000 and 4000 go on.
  return seen->starts.size() % 2 ? S_OK : S_FALSE;
}

TEST(CaptureGrabber, AcceptsOnlyItsMajorType) {
  CAP_AudioGrabber audio;
  ASSERT_TRUE(audio.init());
  CMediaType video;
  setMediaTypeVideoFormat(&video, 64, 48, 25.0f, cap::kFormatI420);
  EXPECT_NE(audio.inputPin()->QueryAccept(&video), S_OK);
  CMediaType pcm = AudioType();
  EXPECT_EQ(audio.inputPin()->QueryAccept(&pcm), S_OK);
  CMediaType otherAudio(&MEDIATYPE_Audio);
  // A compressed subtype is accepted as well, so the pin judges by major type alone.
  otherAudio.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(audio.inputPin()->QueryAccept(&otherAudio), S_OK);

  CAP_VideoGrabber videoGrabber;
  ASSERT_TRUE(videoGrabber.init());
  EXPECT_EQ(videoGrabber.inputPin()->QueryAccept(&video), S_OK);
  EXPECT_NE(videoGrabber.inputPin()->QueryAccept(&pcm), S_OK);
  AM_MEDIA_TYPE connected{};
  EXPECT_FALSE(videoGrabber.getConnectedMediaType(&connected));
  EXPECT_EQ(videoGrabber.grabber()->getConnectedType(&connected), VFW_E_NOT_CONNECTED);
}

TEST(CaptureGrabber, SFalseKeepsTheSampleFromTheRenderer) {
  Graph graph;
  SampleSource* source = SampleSource::Create(AudioType(), Samples(6));
  ASSERT_EQ(graph.builder->AddFilter(source, u"source"), S_OK);
  CAP_Filter capture(source);
  // The graph took its own reference in AddFilter, so the one from Create can be dropped here.
  source->Release();
  IPin* out = capture.getPin(PINDIR_OUTPUT);
  ASSERT_NE(out, nullptr);
  out->Release();
  TestRenderer* sink = TestRenderer::CreateRecordingSink();
  ASSERT_EQ(graph.builder->AddFilter(sink, u"sink"), S_OK);
  CAP_Filter renderer(sink);
  sink->Release();

  CAP_AudioGrabber grabber;
  ASSERT_EQ(graph.builder->AddFilter(grabber.filter(), u"audioGrabber"), S_OK);
  ASSERT_TRUE(grabber.init());
  Seen seen;
  ASSERT_TRUE(grabber.setCallback(KeepEven, &seen));

  // A wrapper of the source and of the sink with their pins, as the capture manager keeps them.
  struct Wrapped : CAP_Filter {
    // The direction picks which pin the wrapper stores, so one struct serves both ends of the
    // chain.
    Wrapped(IBaseFilter* f, PIN_DIRECTION d) : CAP_Filter(f) {
      if (d == PINDIR_OUTPUT) setOutputPin(getPin(d));
      else setInputPin(getPin(d));
    }
  } from(capture.filter(), PINDIR_OUTPUT), to(renderer.filter(), PINDIR_INPUT);
  ASSERT_TRUE(from.connectTo(graph.builder, &grabber));
  ASSERT_TRUE(grabber.connectTo(graph.builder, &to));
  AM_MEDIA_TYPE connected{};
  ASSERT_TRUE(grabber.getConnectedMediaType(&connected));
  EXPECT_EQ(connected.majortype, MEDIATYPE_Audio);
  // The type struct is on the stack, so just its format block is freed, not the struct.
  FreeMediaType(connected);

  ASSERT_EQ(graph.control->Run(), S_OK);
  LONG code = 0;
  // Completion arrives after the sink has seen the end of the stream, so the records below are
  // final. The limit is two minutes.
  ASSERT_EQ(graph.events->WaitForCompletion(120000, &code), S_OK);
  // The callback sees all six samples, also those it holds back, while the sink gets three.
  EXPECT_EQ(seen.starts, (std::vector<REFERENCE_TIME>{0, 1000, 2000, 3000, 4000, 5000}));
  EXPECT_EQ(seen.ends, 1);
  EXPECT_EQ(seen.changed, 1);
  std::vector<dshowtest::SampleRecord> kept = sink->Samples();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].start, 2000);
  // Pins can't be disconnected while their filters run, so the stop has to come first.
  graph.control->Stop();
  EXPECT_TRUE(from.disconnect(graph.builder));
  EXPECT_TRUE(grabber.disconnect(graph.builder));
}

TEST(CaptureGrabber, OutputBufferArguments) {
  CAP_VideoGrabber grabber;
  ASSERT_TRUE(grabber.init());
  std::vector<BYTE> buffer(4096);
  struct Case {
    LONG buffers;
    BYTE* data;
    // Exactly one buffer with a non-null address is accepted. The valid case stands last because
    // the allocator checks below need the buffer to be set.
    HRESULT expected;
  } cases[] = {{2, buffer.data(), E_INVALIDARG}, {1, nullptr, E_POINTER}, {1, buffer.data(), S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffers);
    ALLOCATOR_PROPERTIES props{c.buffers, 4096, 1, 0};
    EXPECT_EQ(grabber.grabber()->setOutputBuffer(&props, c.data), c.expected);
  }
  // With the buffer set, the input offers only its own allocator.
  IMemInputPin* input = nullptr;
  ASSERT_EQ(grabber.inputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)),
            S_OK);
  IMemAllocator* offered = nullptr;
  ASSERT_EQ(input->GetAllocator(&offered), S_OK);
  IMemAllocator* other = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&other), S_OK);
  EXPECT_EQ(input->NotifyAllocator(other, FALSE), E_FAIL);
  // Even its own allocator is refused when the upstream pin announces read-only samples.
  EXPECT_EQ(input->NotifyAllocator(offered, TRUE), E_FAIL);
  EXPECT_EQ(input->NotifyAllocator(offered, FALSE), S_OK);
  IMediaSample* sample = nullptr;
  // An allocator hands out no buffers before Commit.
  ASSERT_EQ(offered->Commit(), S_OK);
  ASSERT_EQ(offered->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The sample's memory is the caller's buffer itself, so incoming data lands there without
  // another copy.
  EXPECT_EQ(data, buffer.data());
  sample->Release();
  offered->Decommit();
  other->Release();
  offered->Release();
  input->Release();
}

TEST(CaptureGrabber, NullRendererAndGraphByClass) {
  CAP_NullFilter null;
  ASSERT_NE(null.filter(), nullptr);
  EXPECT_TRUE(null.init());
  CLSID clsid{};
  null.filter()->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_NullRenderer);
  char text[MAX_ERROR_TEXT_LEN];
  EXPECT_GT(AMGetErrorText(VFW_E_NOT_CONNECTED, text, sizeof text), 0u);
  EXPECT_GT(AMGetErrorText(HRESULT(0x80041234u), text, 8), 0u);
  // A buffer of 8 characters keeps 7 and the terminating zero: a long text is cut, not refused.
  EXPECT_EQ(strlen(text), 7u);
}

}  // namespace
