/*
 * Copies the format blocks carried by upstream packets into an UpstreamFormats and derives the
 * multiplexer's kind, stream records and rate from it. The two readers fill that record and the
 * other functions only read it, so the readers must run first. Until audio is read its flag stays
 * false, which rules out the VCD kind and keeps audio out of the rate.
 */
#include "board_control/multiplexing/mux_settings.h"

#include <cstring>

#include "board_control/stream_formats.h"
#include "framework/klm_enums.h"

namespace muxc {

namespace {

constexpr uint32_t kMpeg2Compression = 0x1000;
constexpr LONGLONG kPalPicturePeriod = 400000;

// The size check comes before the copy, so a short block leaves the output untouched; of a longer
// one only the leading part is taken.
template <class Block>
bool ReadBlock(IStreamPacket* format, Block& block) {
  BYTE* data = nullptr;
  LONG size = 0;
  if (!format || format->get_Format(&data) != S_OK || !data) return false;
  if (format->get_FormatSize(&size) != S_OK || size < LONG(sizeof block)) return false;
  std::memcpy(&block, data, sizeof block);
  return true;
}

// Both bounds are inclusive: 1152400 passes, 1152401 does not.
bool VcdRates(const UpstreamFormats& f) {
  const bool video =
      f.videoBitRate == 2304000 || (f.videoBitRate >= 1140000 && f.videoBitRate <= 1152400);
  return f.audio && video && f.audioBitRate == 224000 && f.sampleRate == 44100;
}

}  // namespace

bool ReadVideoFormat(IStreamPacket* format, UpstreamFormats& formats) {
  boardctl::VideoFormatBlock block{};
  if (!ReadBlock(format, block)) return false;
  formats.videoBitRate = block.bitRate;
  formats.mpeg2 = (block.bitmap.compression & kMpeg2Compression) != 0;
  // Zeros make the media span empty if the calls below write nothing. A packet lasting 1200000
  // units over 3 pictures gives a period of 400000.
  LONGLONG start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
  format->get_Time(&start, &stop);
  format->get_MediaTime(&mediaStart, &mediaStop);
  // A format without a media span tells no picture period: keep 25 a second.
  formats.picturePeriod =
      mediaStop > mediaStart ? (stop - start) / (mediaStop - mediaStart) : kPalPicturePeriod;
  return true;
}

bool ReadAudioFormat(IStreamPacket* format, UpstreamFormats& formats) {
  boardctl::WaveFormatBlock block{};
  if (!ReadBlock(format, block)) return false;
  formats.audio = true;
  formats.audioFormatTag = block.formatTag;
  formats.channels = block.channels;
  formats.sampleRate = block.samplesPerSec;
  // Bytes to bits: 28000 bytes a second become the 224000 that VcdRates compares with.
  formats.audioBitRate = block.avgBytesPerSec * 8;
  return true;
}

int32_t MuxKind(LONG streamFormat, const UpstreamFormats& formats) {
  switch (streamFormat) {
    case STF_SYSTEM_STREAM:
      return kMuxKindSystem;
    case STF_SYSTEM_STREAM_VCD:
    case STF_SYSTEM_STREAM_XVCD:
      return VcdRates(formats) ? kMuxKindVcd : kMuxKindSystem;
    case STF_PROGRAM_STREAM_SVCD:
      return kMuxKindSvcd;
    case STF_VOB:
      return kMuxKindDvd;
    default:
      return kMuxKindProgram;
  }
}

MuxVideoStreamInfo VideoStreamRecord(const UpstreamFormats& formats) {
  // The match is exact; an NTSC period such as 333666 gives 29.97.
  const float rate = formats.picturePeriod == kPalPicturePeriod ? 25.0f : 29.97f;
  return {rate, formats.videoBitRate, formats.mpeg2 ? 2 : 1, 1};
}

MuxAudioStreamInfo AudioStreamRecord(const UpstreamFormats& formats) {
  int32_t kind = 0;
  if (formats.audioFormatTag == AUD_MPEG_LAYER_1) kind = 16;
  if (formats.audioFormatTag == AUD_MPEG_LAYER_2) kind = 32;
  return {formats.audioBitRate, formats.sampleRate, formats.channels, kind, 1, {0, 0}};
}

uint32_t MuxRate(const UpstreamFormats& formats) {
  // Summed in 64 bits so that two large 32-bit rates cannot wrap.
  const uint64_t streams =
      uint64_t(formats.videoBitRate) + (formats.audio ? formats.audioBitRate : 0);
  // For 1150000 and 224000 the sum 1374000 grows by 34350 to 1408350, then rounds up to 1408400.
  const uint64_t rate = streams + streams / 40;
  return uint32_t((rate + 399) / 400 * 400);
}

}  // namespace muxc
