/*
 * Prepares input, wiring and reference results for the filter tests. One group of functions makes
 * streams with ffmpeg, cuts them into time-stamped samples and builds the matching media types for
 * a scripted source. Another registers filter libraries and connects pins. The rest run kdec or
 * ffprobe and rearrange picture bytes, so that what a sink recorded can be compared byte for byte.
 * The command runners report a failed ffmpeg or kdec as a test failure and still return what they
 * read.
 */
#include "kalemdec/filter/tests/filter_graph_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/registry.h"
#include "win32/guid.h"
#include "win32/module.h"

namespace kalemtest {
namespace {

// The bound covers the byte after the 00 00 01 prefix as well, so callers may read s[i + 3] once
// this returns true.
bool StartCodeAt(const std::vector<uint8_t>& s, size_t i) {
  return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
}

}  // namespace

void ConnectThrough(Graph& graph, IPin* upstream, IBaseFilter* filter, IPin* downstream) {
  IPin* in = nullptr;
  IPin* out = nullptr;
  filter->FindPin(u"In", &in);
  filter->FindPin(u"Out", &out);
  ASSERT_TRUE(in != nullptr && out != nullptr);
  // The input goes first: a transform filter derives the types it offers on its output from the
  // type its input was given.
  EXPECT_EQ(graph.builder->ConnectDirect(upstream, in, nullptr), S_OK);
  EXPECT_EQ(graph.builder->ConnectDirect(out, downstream, nullptr), S_OK);
  // FindPin returned both pins with a reference, which is given back here; the connections hold
  // their own.
  in->Release();
  out->Release();
}

// On success the library stays loaded and the handle is the caller's. A library without the entry
// point, or one whose registration gives anything but S_OK, is unloaded again.
HMODULE RegisterFilterLibrary(const std::string& name) {
  HMODULE library = LoadLibraryA((std::string(KR4_LIB_DIR) + "/" + name).c_str());
  if (library == nullptr) return nullptr;
  auto registerServer =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllRegisterServer"));
  if (registerServer == nullptr || registerServer() != S_OK) {
    FreeLibrary(library);
    return nullptr;
  }
  return library;
}

DWORD RegisteredMerit(const CLSID& clsid) {
  const std::string path = "CLSID\\" + Kr4GuidToString(CLSID_LegacyAmFilterCategory) +
                           "\\Instance\\" + Kr4GuidToString(clsid);
  HKEY instance = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &instance) != ERROR_SUCCESS) return 0;
  // Merit starts at 0, so a key without a "Merit" value gives the same answer as a missing key.
  DWORD merit = 0, size = sizeof merit;
  RegQueryValueExA(instance, "Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size);
  RegCloseKey(instance);
  return merit;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Display time is rebuilt from the temporal reference, which counts from 0 in each GOP. With
// `first` 0 and `frame` 400000, pictures coded with references 2, 0, 1 start at 800000, 0 and
// 400000; after those three the next GOP counts from 3.
std::vector<dshowtest::SampleToSend> CutPictures(const std::vector<uint8_t>& stream,
                                                 REFERENCE_TIME first, REFERENCE_TIME frame) {
  std::vector<dshowtest::SampleToSend> pictures;
  size_t begin = 0;
  int gopBase = 0, gopCount = 0, temporalReference = -1;
  const auto close = [&](size_t end) {
    // With no picture header since the last cut nothing is emitted and `begin` stays put. That is
    // how sequence and GOP headers end up at the front of the picture after them.
    if (temporalReference < 0) return;
    const REFERENCE_TIME start = first + (gopBase + temporalReference) * frame;
    pictures.push_back(
        {{stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(end)},
         true,
         start,
         start + frame,
         true,
         pictures.empty(),
         false});
    begin = end;
    temporalReference = -1;
  };
  for (size_t i = 0; i < stream.size(); ++i) {
    if (!StartCodeAt(stream, i)) continue;
    const uint8_t code = stream[i + 3];
    // The cut comes before the updates below, because the finished picture still needs the old GOP
    // base and its own temporal reference.
    if (code == 0xB3 || code == 0xB8 || code == 0x00) close(i);
    if (code == 0xB8) {
      gopBase += gopCount;
      gopCount = 0;
    }
    if (code == 0x00 && i + 5 < stream.size()) {
      // The reference is 10 bits long: eight from the first byte and the top two of the next.
      // Bytes 00 80 give 0 << 2 | 2, which is 2.
      temporalReference = stream[i + 4] << 2 | stream[i + 5] >> 6;
      ++gopCount;
    }
  }
  // No start code follows the last picture, so the end of the stream closes it; a sequence end
  // code stays with it.
  close(stream.size());
  return pictures;
}

CMediaType Mpeg2VideoType(const std::vector<uint8_t>& stream, int width, int height) {
  // The sequence header and its extensions: up to the first GOP or picture start code.
  size_t end = 4;
  while (end < stream.size() &&
         !(StartCodeAt(stream, end) && (stream[end + 3] == 0xB8 || stream[end + 3] == 0x00))) {
    ++end;
  }
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  type.SetFormatType(&FORMAT_MPEG2Video);
  // dwSequenceHeader is a one-element array at the end of the structure, so the size is its offset
  // plus the header bytes; sizeof would count that element in addition.
  const ULONG length = static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + end);
  BYTE* block = type.AllocFormatBuffer(length);
  std::memset(block, 0, length);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = width;
  info->hdr.bmiHeader.biHeight = height;
  info->hdr.AvgTimePerFrame = 400000;
  info->cbSequenceHeader = static_cast<DWORD>(end);
  std::memcpy(MPEG2_SEQUENCE_INFO(info), stream.data(), end);
  return type;
}

CMediaType MpegAudioType(int sampleRate, int channels, int bitRate) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  BYTE* block = type.AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT));
  std::memset(block, 0, sizeof(MPEG1WAVEFORMAT));
  auto* format = reinterpret_cast<MPEG1WAVEFORMAT*>(block);
  format->wfx.wFormatTag = WAVE_FORMAT_MPEG;
  format->wfx.nChannels = static_cast<WORD>(channels);
  format->wfx.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  format->wfx.nAvgBytesPerSec = static_cast<DWORD>(bitRate / 8);
  format->wfx.nBlockAlign = 1;
  // cbSize counts just the bytes that follow the WAVEFORMATEX part.
  format->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  format->fwHeadLayer = ACM_MPEG_LAYER2;
  format->dwHeadBitrate = static_cast<DWORD>(bitRate);
  format->fwHeadMode = channels == 1 ? ACM_MPEG_SINGLECHANNEL : ACM_MPEG_STEREO;
  format->fwHeadFlags = ACM_MPEG_ID_MPEG1;
  return type;
}

std::vector<dshowtest::SampleToSend> CutAudioFrames(const std::vector<uint8_t>& stream,
                                                    int sampleRate) {
  static const int kLayer2Rates[16] = {0,   32,  48,  56,  64,  80,  96,  112,
                                       128, 160, 192, 224, 256, 320, 384, 0};
  std::vector<dshowtest::SampleToSend> frames;
  // A Layer II frame holds 1152 samples: at 48000 Hz that is 240000 units, or 24 ms.
  const REFERENCE_TIME duration = 1152LL * 10000000 / sampleRate;
  for (size_t at = 0; at + 4 <= stream.size();) {
    const int rate = kLayer2Rates[stream[at + 2] >> 4];
    const int padding = (stream[at + 2] >> 1) & 1;
    // At 192 kbit/s and 48000 Hz a frame is 144 * 192 * 1000 / 48000 = 576 bytes, plus one if
    // padded. A rate entry of 0 gives no length, so the rest of the stream becomes one sample and
    // the loop ends.
    size_t length = rate == 0 ? stream.size() - at
                              : static_cast<size_t>(144 * rate * 1000 / sampleRate + padding);
    length = std::min(length, stream.size() - at);
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(frames.size()) * duration;
    frames.push_back(
        {{stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + length)},
         true,
         start,
         start + duration,
         true,
         frames.empty(),
         false});
    at += length;
  }
  return frames;
}

std::vector<uint8_t> EncodeTestPictures(const venc::fixture::TempDir& dir,
                                        const std::string& options, int width, int height,
                                        int frames, const std::string& name) {
  const std::string out = (dir / name).string();
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
      std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
      " -c:v mpeg2video " + options + " " + out + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  return ReadBytes(out);
}

std::vector<uint8_t> KdecPictures(const std::string& out, const std::string& stream,
                                  const std::string& format) {
  const auto run = venc::fixture::Run(std::string(KR4_BIN_DIR) + "/kdec --format " + format + " " +
                                      stream + " " + out + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  return ReadBytes(out);
}

std::vector<uint8_t> SwapChroma(std::vector<uint8_t> bytes, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  // A 352x288 picture is 101376 luma bytes and two chroma planes of 25344, so the step is 152064.
  // An incomplete picture at the end is left as it is.
  for (size_t at = 0; at + luma + 2 * chroma <= bytes.size(); at += luma + 2 * chroma) {
    std::swap_ranges(bytes.begin() + static_cast<long>(at + luma),
                     bytes.begin() + static_cast<long>(at + luma + chroma),
                     bytes.begin() + static_cast<long>(at + luma + chroma));
  }
  return bytes;
}

std::vector<uint8_t> TurnOver(const std::vector<uint8_t>& bytes, size_t row, size_t rows) {
  std::vector<uint8_t> turned(bytes.size());
  // Bytes after the last whole picture are not copied and stay zero in the result.
  for (size_t at = 0; at + row * rows <= bytes.size(); at += row * rows) {
    for (size_t r = 0; r < rows; ++r) {
      std::memcpy(&turned[at + r * row], &bytes[at + (rows - 1 - r) * row], row);
    }
  }
  return turned;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
std::string FormatCaseName(const testing::TestParamInfo<FormatCase>& info) {
  return info.param.name;
}
const FormatCase kOutputFormats[3] = {
    {"yv12", &MEDIASUBTYPE_YV12}, {"yuy2", &MEDIASUBTYPE_YUY2}, {"rgb32", &MEDIASUBTYPE_RGB32}};

std::vector<REFERENCE_TIME> FfprobeTimes(const std::string& file) {
  const auto run = venc::fixture::Run(
      "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of "
      "default=noprint_wrappers=1:nokey=1 " +
      file);
  std::vector<REFERENCE_TIME> times;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // ffmpeg's decoder prints its own notes on damaged streams ("overread 3") there too.
    if (line == "N/A") {
      // The placeholder keeps the list in step with the pictures, so index i still means picture
      // i.
      times.push_back(-1);
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      // Rounding matters because the decimal seconds are not exact in binary: 0.04 has to become
      // 400000 and not 399999.
      times.push_back(std::llround(std::stod(line) * 1e7));
    }
  }
  return times;
}

}  // namespace kalemtest
