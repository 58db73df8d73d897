/*
 * Builds the description in one pass over the media type. DescribeMediaType adds the three GUIDs
 * and the format length, then DescribeFormat adds the fields of the format block when its GUID and
 * length fit a layout it knows. With any other block the text ends after those first four lines.
 * All lines are gathered in one Lines object, so their order is the order of the Add calls.
 */
#include "media_type_text.h"

#include <cinttypes>
#include <cstdio>

#include "win32/guid.h"

namespace {

struct Name {
  const GUID* guid;
  const char* text;
};

// Searched from the top by GUID. "mpeg2_video" stands for both a subtype and a format, which the
// name at the start of the line tells apart.
const Name kNames[] = {
    {&MEDIATYPE_Video, "video"},
    {&MEDIATYPE_Audio, "audio"},
    {&MEDIASUBTYPE_MPEG1Payload, "mpeg1_payload"},
    {&MEDIASUBTYPE_MPEG2_VIDEO, "mpeg2_video"},
    {&MEDIASUBTYPE_MPEG1AudioPayload, "mpeg1_audio_payload"},
    {&MEDIASUBTYPE_MPEG2_AUDIO, "mpeg2_audio"},
    {&MEDIASUBTYPE_DOLBY_AC3, "dolby_ac3"},
    {&FORMAT_MPEGVideo, "mpeg_video"},
    {&FORMAT_MPEG2Video, "mpeg2_video"},
    {&FORMAT_WaveFormatEx, "wave_format_ex"},
};

std::string NameOf(const GUID& guid) {
  for (const Name& name : kNames)
    if (*name.guid == guid) return name.text;
  // A GUID outside the table is still shown, in its text form.
  return Kr4GuidToString(guid);
}

class Lines {
 public:
  void Add(const char* name, long long value) {
    text_ += name;
    text_ += ' ' + std::to_string(value) + '\n';
  }
  void Add(const char* name, const std::string& value) {
    text_ += name;
    text_ += ' ' + value + '\n';
  }
  // Moves the text out, so it is called once, after the last Add.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Two digits per byte with leading zeros kept: 00 00 01 b3 gives "000001b3". A length of 0 gives
// an empty string.
std::string Hex(const BYTE* bytes, DWORD length) {
  std::string text;
  char digits[3];
  for (DWORD i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// A template because the MPEG-1 and MPEG-2 blocks start with different header structs that share
// these field names.
template <class Header>
void DescribeVideoHeader(Lines& lines, const Header& header) {
  lines.Add("width", header.bmiHeader.biWidth);
  lines.Add("height", header.bmiHeader.biHeight);
  lines.Add("bit_rate", header.dwBitRate);
  lines.Add("avg_time_per_frame", header.AvgTimePerFrame);
}

void DescribeFormat(Lines& lines, const CMediaType& type) {
  const BYTE* block = type.Format();
  const ULONG length = type.FormatLength();
  if (*type.FormatType() == FORMAT_MPEGVideo && length >= sizeof(MPEG1VIDEOINFO) - 1) {
    const auto& info = *reinterpret_cast<const MPEG1VIDEOINFO*>(block);
    DescribeVideoHeader(lines, info.hdr);
    lines.Add("sequence_header", Hex(info.bSequenceHeader, info.cbSequenceHeader));
  } else if (*type.FormatType() == FORMAT_MPEG2Video && length >= sizeof(MPEG2VIDEOINFO) - 4) {
    // The 4 bytes taken off the size are the struct's one-element sequence header array, so a
    // block without a sequence header gets here too.
    const auto& info = *reinterpret_cast<const MPEG2VIDEOINFO*>(block);
    DescribeVideoHeader(lines, info.hdr);
    lines.Add("profile", info.dwProfile);
    lines.Add("level", info.dwLevel);
    lines.Add("sequence_header", Hex(MPEG2_SEQUENCE_INFO(&info), info.cbSequenceHeader));
  } else if (*type.FormatType() == FORMAT_WaveFormatEx && length >= sizeof(WAVEFORMATEX)) {
    const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(block);
    lines.Add("format_tag", wave.wFormatTag);
    lines.Add("channels", wave.nChannels);
    lines.Add("sample_rate", wave.nSamplesPerSec);
    lines.Add("avg_bytes_per_sec", wave.nAvgBytesPerSec);
    lines.Add("block_align", wave.nBlockAlign);
    // A bare WAVEFORMATEX ends here; the fields below exist only in the longer MPEG-1 audio block.
    if (length < sizeof(MPEG1WAVEFORMAT)) return;
    const auto& mpeg = *reinterpret_cast<const MPEG1WAVEFORMAT*>(block);
    lines.Add("head_layer", mpeg.fwHeadLayer);
    lines.Add("head_bit_rate", mpeg.dwHeadBitrate);
    lines.Add("head_mode", mpeg.fwHeadMode);
    lines.Add("head_flags", mpeg.fwHeadFlags);
  }
}

}  // namespace

std::string DescribeMediaType(const CMediaType& type) {
  Lines lines;
  lines.Add("major", NameOf(*type.Type()));
  lines.Add("subtype", NameOf(*type.Subtype()));
  lines.Add("format", NameOf(*type.FormatType()));
  lines.Add("format_length", type.FormatLength());
  DescribeFormat(lines, type);
  return lines.Take();
}
