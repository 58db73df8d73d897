// Helpers of the playback filters' tests: a graph released at the end of a test, MPEG
// video elementary streams cut into time-stamped pictures as the splitter delivers them,
// and the media types the splitter gives its video and audio pins.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dshow/dshow.h"
#include "dshow/tests/test_filters.h"
#include "dshow/tests/test_graph.h"

namespace venc::fixture {
class TempDir;
}

namespace kalemtest {

using Graph = dshowtest::TestGraph;

// A filter made through its class's CreateInstance: its IBaseFilter, one reference.
template <class Filter>
IBaseFilter* NewFilter() {
  HRESULT hr = S_OK;
  CUnknown* object = Filter::CreateInstance(nullptr, &hr);
  IBaseFilter* filter = nullptr;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  return filter;
}

// The decoder's output formats, a case each in the graph tests.
struct FormatCase {
  const char* name;
  const GUID* subtype;
};
void PrintTo(const FormatCase& c, std::ostream* os);
std::string FormatCaseName(const testing::TestParamInfo<FormatCase>& info);
extern const FormatCase kOutputFormats[3];

// Connects `upstream` to the filter's "In" pin and its "Out" pin to `downstream`.
void ConnectThrough(Graph& graph, IPin* upstream, IBaseFilter* filter, IPin* downstream);

// Loads a filter library from the library folder and registers it; null on failure.
HMODULE RegisterFilterLibrary(const std::string& name);
// The merit a registered filter class has in the filter category; 0 when missing.
DWORD RegisteredMerit(const CLSID& clsid);

std::vector<uint8_t> ReadBytes(const std::string& path);

// The coded pictures of an elementary stream in stream order, headers before a picture
// going with it; each stamped with its display time `first` + display index x `frame`.
std::vector<dshowtest::SampleToSend> CutPictures(const std::vector<uint8_t>& stream,
                                                 REFERENCE_TIME first, REFERENCE_TIME frame);

// MPEG2VIDEOINFO of the stream's first sequence header and extension, as the splitter's
// video pin offers it.
CMediaType Mpeg2VideoType(const std::vector<uint8_t>& stream, int width, int height);

// MEDIATYPE_Audio / MPEG2_AUDIO with an MPEG1WAVEFORMAT of Layer II at the given rate.
CMediaType MpegAudioType(int sampleRate, int channels, int bitRate);

// MPEG audio frames of a Layer I/II stream, one sample each with its time.
std::vector<dshowtest::SampleToSend> CutAudioFrames(const std::vector<uint8_t>& stream,
                                                    int sampleRate);

// An MPEG-2 video elementary stream of ffmpeg's testsrc2 pictures coded with `options`, written
// to `name` in `dir`; its bytes.
std::vector<uint8_t> EncodeTestPictures(const venc::fixture::TempDir& dir,
                                        const std::string& options, int width, int height,
                                        int frames, const std::string& name = "in.m2v");

// kdec's pictures of `stream` in one of its formats, written to `out` and read back.
std::vector<uint8_t> KdecPictures(const std::string& out, const std::string& stream,
                                  const std::string& format);
// I420 pictures with their chroma planes swapped: YV12.
std::vector<uint8_t> SwapChroma(std::vector<uint8_t> bytes, int width, int height);
// Pictures of `rows` rows of `row` bytes with their rows in the other order.
std::vector<uint8_t> TurnOver(const std::vector<uint8_t>& bytes, size_t row, size_t rows);
// ffprobe's video frame times of a file in 100-ns units; -1 where it gives none.
std::vector<REFERENCE_TIME> FfprobeTimes(const std::string& file);

}  // namespace kalemtest
