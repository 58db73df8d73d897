/*
 * Turns parsed stream headers into DirectShow media types and reads the sequence header back out
 * of a video type. Video formats are variable-length blocks with the raw header bytes at the end;
 * audio formats are fixed structures filled on the stack and copied into the type. The type's
 * GUIDs are set only once the format block has been obtained, so a failed allocation returns
 * before them.
 */
#include "kalemspl/splitter/internal/media_types.h"

#include <cstring>

namespace {

using kalem::VideoStreamInfo;

// In units of 100 ns: code 3, 25 pictures a second, is 10000000 / 25 = 400000. Code 0 gives 0, and
// codes from 9 up are taken as 25 pictures a second.
REFERENCE_TIME TimePerFrame(uint32_t frameRateCode) {
  static constexpr REFERENCE_TIME kTimes[9] = {0,      417083, 416666, 400000, 333667,
                                               333333, 200000, 166833, 166666};
  return frameRateCode < 9 ? kTimes[frameRateCode] : 400000;
}

// The part both video format blocks share.
template <class Header>
void FillVideoHeader(Header& header, const kalem::SequenceHeaderInfo& sequence) {
  header.rcSource = {0, 0, static_cast<LONG>(sequence.horizontal_size),
                     static_cast<LONG>(sequence.vertical_size)};
  // The field counts units of 400 bit/s. Even its largest 18-bit value gives 104857200, which fits
  // a DWORD.
  header.dwBitRate = sequence.bit_rate_value * 400;
  header.AvgTimePerFrame = TimePerFrame(sequence.frame_rate_code);
  // The size of a BITMAPINFOHEADER.
  header.bmiHeader.biSize = 40;
  header.bmiHeader.biWidth = static_cast<LONG>(sequence.horizontal_size);
  header.bmiHeader.biHeight = static_cast<LONG>(sequence.vertical_size);
}

// The stream numbers profiles downwards from High, DirectShow upwards from Simple, so the order is
// turned round: 0x48 has profile bits 4 and gives 2. The mask drops the escape bit; 0x85 therefore
// has profile bits 0 and gives 0.
DWORD Mpeg2Profile(uint32_t indication) {
  switch ((indication >> 4) & 7) {
    case 1:
      return 5;  // High
    case 2:
      return 4;  // Spatially scalable
    case 3:
      return 3;  // SNR scalable
    case 4:
      return 2;  // Main
    case 5:
      return 1;  // Simple
    default:
      return 0;
  }
}

// Takes the low four bits, where a smaller number is a higher level: 0x48 has 8 and gives 2.
// Values not listed give 0.
DWORD Mpeg2Level(uint32_t indication) {
  switch (indication & 15) {
    case 4:
      return 4;  // High
    case 6:
      return 3;  // High 1440
    case 8:
      return 2;  // Main
    case 10:
      return 1;  // Low
    default:
      return 0;
  }
}

HRESULT BuildMpeg1Video(CMediaType* type, const VideoStreamInfo& info) {
  const kalem::SequenceHeaderInfo& sequence = info.sequence;
  const uint32_t headerLength = std::min<uint32_t>(sequence.raw_length, sizeof sequence.raw);
  // The structure ends in a one-byte placeholder array, so the size is counted from that member's
  // offset and not with sizeof.
  BYTE* block = type->AllocFormatBuffer(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + headerLength);
  if (!block) return E_OUTOFMEMORY;
  // Fields that are not set below, such as the target rectangle, must read as zero.
  std::memset(block, 0, type->FormatLength());
  auto* format = reinterpret_cast<MPEG1VIDEOINFO*>(block);
  FillVideoHeader(format->hdr, sequence);
  format->dwStartTimeCode = 0xFFFFFFFF;
  format->cbSequenceHeader = headerLength;
  std::memcpy(format->bSequenceHeader, sequence.raw, headerLength);
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  type->SetFormatType(&FORMAT_MPEGVideo);
  return S_OK;
}

HRESULT BuildMpeg2Video(CMediaType* type, const VideoStreamInfo& info) {
  const kalem::SequenceHeaderInfo& sequence = info.sequence;
  const uint32_t headerLength = std::min<uint32_t>(sequence.raw_length, sizeof sequence.raw);
  const uint32_t extensionLength =
      std::min<uint32_t>(info.extension.raw_length, sizeof info.extension.raw);
  // The header is rounded up to whole DWORDs, then the sum as well, because dwSequenceHeader is a
  // DWORD array. A 140-byte header and a 10-byte extension give padded = 140 and a block of 152,
  // whose last two bytes stay zero.
  const uint32_t padded = (headerLength + 3) / 4 * 4;
  const uint32_t blockLength = (padded + extensionLength + 3) / 4 * 4;
  BYTE* block = type->AllocFormatBuffer(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + blockLength);
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, type->FormatLength());
  auto* format = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  FillVideoHeader(format->hdr, sequence);
  format->dwStartTimeCode = 0xFFFFFFFF;
  // The true byte count, 150 in that example, without the rounding.
  format->cbSequenceHeader = headerLength + extensionLength;
  format->dwProfile = Mpeg2Profile(info.extension.profile_and_level_indication);
  format->dwLevel = Mpeg2Level(info.extension.profile_and_level_indication);
  BYTE* bytes = MPEG2_SEQUENCE_INFO(format);
  std::memcpy(bytes, sequence.raw, headerLength);
  std::memcpy(bytes + padded, info.extension.raw, extensionLength);
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  type->SetFormatType(&FORMAT_MPEG2Video);
  return S_OK;
}

WORD HeadFlags(const kalem::MpegAudioFrameInfo& info) {
  WORD flags = 0;
  if (info.private_bit) flags |= 0x01;
  if (info.copyright) flags |= 0x02;
  if (info.original) flags |= 0x04;
  if (info.protection_bit) flags |= 0x08;
  // The ID bit of the audio header is 1 for MPEG-1 and 0 for the lower sampling rates of MPEG-2.
  if (info.id == 1) flags |= ACM_MPEG_ID_MPEG1;
  return flags;
}

}  // namespace

HRESULT BuildVideoMediaType(CMediaType* type, const VideoStreamInfo& info) {
  // Any version but 1 takes the MPEG-2 form, including 0 for a header that was not probed.
  return info.sequence.mpeg_version == 1 ? BuildMpeg1Video(type, info)
                                         : BuildMpeg2Video(type, info);
}

HRESULT BuildMpegAudioMediaType(CMediaType* type, const kalem::MpegAudioFrameInfo& info) {
  const bool adts = info.layer_index == 3;
  // Refused before the type is touched, so the caller's type is unchanged on S_FALSE.
  if (adts && info.channel_configuration > 2) return S_FALSE;
  MPEG1WAVEFORMAT format{};
  static constexpr WORD kLayers[3] = {ACM_MPEG_LAYER1, ACM_MPEG_LAYER2, ACM_MPEG_LAYER3};
  static constexpr WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                     ACM_MPEG_SINGLECHANNEL};
  if (adts) {
    format.wfx.wFormatTag = 0x1800;
    // LTP (profile 3) has no layer value of its own: 0 says none.
    format.fwHeadLayer = info.aac_profile < 3 ? kLayers[info.aac_profile] : 0;
    format.fwHeadMode = info.channel_configuration == 2 ? ACM_MPEG_STEREO : ACM_MPEG_SINGLECHANNEL;
  } else {
    format.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    format.fwHeadLayer = info.layer_index < 3 ? kLayers[info.layer_index] : 0;
    // The two mode bits index the table directly: 0 stereo, 1 joint stereo, 2 dual channel, 3
    // single channel.
    format.fwHeadMode = kModes[info.mode & 3];
  }
  // Derived from the mode chosen above, so the two fields cannot disagree; dual channel counts as
  // 2.
  format.wfx.nChannels = format.fwHeadMode == ACM_MPEG_SINGLECHANNEL ? 1 : 2;
  format.wfx.nSamplesPerSec = info.sampling_frequency;
  format.wfx.nAvgBytesPerSec = info.bit_rate / 8;
  format.wfx.nBlockAlign = static_cast<WORD>(info.frame_size);
  // The bytes that MPEG1WAVEFORMAT adds to WAVEFORMATEX: 40 - 18 = 22.
  format.wfx.cbSize = 22;
  format.dwHeadBitrate = info.bit_rate;
  format.fwHeadModeExt = static_cast<WORD>(info.mode_extension);
  // The header counts emphasis from 0, the format from 1: no emphasis is 0 there and 1 here.
  format.wHeadEmphasis = static_cast<WORD>(info.emphasis + 1);
  format.fwHeadFlags = HeadFlags(info);
  if (!type->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format)) return E_OUTOFMEMORY;
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(info.id == 1 ? &MEDIASUBTYPE_MPEG1AudioPayload : &MEDIASUBTYPE_MPEG2_AUDIO);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  return S_OK;
}

HRESULT BuildAc3MediaType(CMediaType* type, const kalem::Ac3FrameInfo& info) {
  WAVEFORMATEX format{};
  // The coding mode goes where the channel count would: what players of these files expect.
  format.nChannels = static_cast<WORD>(info.acmod);
  format.nSamplesPerSec = info.sampling_frequency;
  // Bits to bytes: 448000 bit/s gives 56000.
  format.nAvgBytesPerSec = static_cast<DWORD>(static_cast<int32_t>(info.bit_rate) / 8);
  format.nBlockAlign = static_cast<WORD>(info.frame_size);
  if (!type->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format)) return E_OUTOFMEMORY;
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  return S_OK;
}

// Returns a copy, so the result outlives the type. The length is tested twice: first that the
// fixed structure is there, so cbSequenceHeader can be read, then that the block holds as many
// bytes as it claims. A block that is too short gives an empty result, as a foreign format does.
std::vector<BYTE> SequenceHeaderOf(const CMediaType& type) {
  const BYTE* block = type.Format();
  const ULONG length = type.FormatLength();
  if (*type.FormatType() == FORMAT_MPEGVideo && length >= sizeof(MPEG1VIDEOINFO)) {
    const auto& info = *reinterpret_cast<const MPEG1VIDEOINFO*>(block);
    if (length >= SIZE_MPEG1VIDEOINFO(&info))
      return {info.bSequenceHeader, info.bSequenceHeader + info.cbSequenceHeader};
  }
  if (*type.FormatType() == FORMAT_MPEG2Video && length >= sizeof(MPEG2VIDEOINFO)) {
    // The header's length (12, 76 or 140 bytes) is a multiple of four: the extension
    // follows it without padding.
    const auto& info = *reinterpret_cast<const MPEG2VIDEOINFO*>(block);
    const auto* bytes = reinterpret_cast<const BYTE*>(info.dwSequenceHeader);
    if (length >= SIZE_MPEG2VIDEOINFO(&info)) return {bytes, bytes + info.cbSequenceHeader};
  }
  return {};
}
