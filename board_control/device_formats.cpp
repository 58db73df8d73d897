// The device control's output formats, the settings reports of its chips, its
// description and the parameter lists it passes on to the chips.
#include <algorithm>
#include <cstring>
#include <string>

#include "board_control/chips/audio_input_chip.h"
#include "board_control/chips/video_input_chip.h"
#include "board_control/device_control.h"
#include "board_control/stream_formats.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/x_enum.h"

namespace boardctl {

// Two bytes a pixel and a 4 by 3 picture whatever the size: 352 by 576 gives an image size of
// 405504 bytes.
VideoFormatBlock MakeVideoFormat(int32_t width, int32_t height) {
  VideoFormatBlock block{};
  block.source = block.target = {0, 0, width, height};
  block.pictAspectRatioX = 4;
  block.pictAspectRatioY = 3;
  block.bitmap = {40, width, height, 1, 16, 0, uint32_t(width * height * 2), 4, 3, 0, 0};
  return block;
}

// Two channels in 4-byte sample frames, so a rate of 48000 gives 192000 bytes a second.
WaveFormatBlock MakeWaveFormat(uint32_t rate) { return {1, 2, rate, 4 * rate, 4}; }

// The format block of a packet when it is at least size bytes long.
BYTE* FormatOf(IStreamPacket* packet, size_t size) {
  BYTE* format = nullptr;
  LONG formatSize = 0;
  if (packet->get_Format(&format) != S_OK || packet->get_FormatSize(&formatSize) != S_OK)
    return nullptr;
  // The Fit methods write through this pointer to change a proposal in place, so the size check
  // also guards their writes.
  return format && size_t(formatSize) >= size ? format : nullptr;
}

// The first count words of a packet's format block; false when it has fewer.
bool CopyFormat(IStreamPacket* packet, LONG* words, size_t count) {
  const BYTE* format = FormatOf(packet, count * sizeof(LONG));
  // With a block that is too short, words stays unfilled; callers test the result before they read
  // it.
  if (format) std::memcpy(words, format, count * sizeof(LONG));
  return format != nullptr;
}

// The packet carries a format and no data. Its two time spans both start at 0 and together express
// the rate: stop is in units of 1/10000000 second, mediaStop counts the frames or samples in that
// span.
IStreamPacket* NewFormatPacket(LONG stream, LONGLONG stop, LONGLONG mediaStop, const void* format,
                               LONG size) {
  auto* packet = new CStreamPacket();
  LONGLONG start = 0;
  packet->put_OriginalStreamId(stream);
  packet->put_ActualDataLength(0);
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&start, &mediaStop);
  packet->put_DiscontinuityFlag(0);
  packet->put_SyncPointFlag(0);
  packet->put_PreRollFlag(0);
  packet->put_Format(static_cast<BYTE*>(const_cast<void*>(format)), size);
  return packet;
}

}  // namespace boardctl

using boardctl::CopyFormat;
using boardctl::FormatOf;
using boardctl::NewFormatPacket;

namespace {

constexpr LONG kDefaultSampleRate = 48000;
constexpr LONGLONG kUnitsPerSecond = 10000000;

// The resolution of the proposed width; -1 for a width the decoder does not offer.
LONG ResolutionOf(LONG width, LONG height) {
  // The height matters only for the narrow widths: 352 by 288 gives 3, 352 by 480 gives 2.
  if (width == 720 || width == 704) return 0;
  if (width == 480) return 1;
  if (width == 352 || width == 176) return height <= 288 ? 3 : 2;
  return -1;
}

// The text of an enumeration's current entry, or "None" when it has none.
std::u16string CurrentText(const X_ENUM_PARAMETER& record) {
  X_ENUM parameter;
  parameter = record;
  CScopedBstr text;
  parameter.get_Text(&text);
  // A u16string cannot be built from a null pointer, so a missing text becomes an empty string.
  return text ? std::u16string(text) : std::u16string();
}

// The current entry of a sub-component's enumeration; empty without the sub-component.
template <class Interface>
std::u16string SubComponentText(IUnknown* sub, REFIID iid,
                                HRESULT (STDMETHODCALLTYPE Interface::*info)(X_ENUM_PARAMETER*)) {
  Interface* chip = nullptr;
  if (!sub || sub->QueryInterface(iid, reinterpret_cast<void**>(&chip)) != S_OK) return {};
  // Zeroed so that the clearing below finds defined contents even when the getter fills in
  // nothing.
  X_ENUM_PARAMETER record{};
  const HRESULT hr = (chip->*info)(&record);
  chip->Release();
  const std::u16string text = hr == S_OK ? CurrentText(record) : std::u16string();
  // Runs whether or not the getter succeeded, and only after the text has been taken from the
  // record.
  ClearParameterRecord(&record);
  return text;
}

}  // namespace

STDMETHODIMP CKR4DeviceControl::get_Info(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CScopedBstr name;
  get_Name(&name);
  // The labels and the comma are there even when a chip is missing; only its own text is then
  // empty. The string is a BSTR that the caller has to free.
  const std::u16string text =
      (name ? std::u16string(name) : std::u16string()) + u"\r\n\tVideo : " +
      SubComponentText(m_pVideoInput, IID_IVideoInput, &IVideoInput::get_InputInfo) + u", " +
      SubComponentText(m_pVideoInput, IID_IVideoInput, &IVideoInput::get_StandardInfo) +
      u"\r\n\tAudio : " +
      SubComponentText(m_pAudioInput, IID_IAudioInput, &IAudioInput::get_InputInfo);
  *pVal = SysAllocString(text.c_str());
  return S_OK;
}

LONG CKR4DeviceControl::SampleRate() const {
  IAudioInput* audio = nullptr;
  LONG rate = kDefaultSampleRate;
  if (m_pAudioInput &&
      m_pAudioInput->QueryInterface(IID_IAudioInput, reinterpret_cast<void**>(&audio)) == S_OK) {
    // A failed call may have changed rate, so the default is put back.
    if (audio->get_SampleRate(&rate) != S_OK) rate = kDefaultSampleRate;
    audio->Release();
  }
  return rate;
}

STDMETHODIMP CKR4DeviceControl::QueryOutputFormat(KLM_CONNECTION* pConnection,
                                                  IStreamPacket** ppFormatPacket) {
  if (!pConnection || !ppFormatPacket) return E_FAIL;
  const LONG stream = pConnection->lOutputStreamId;
  // Without its packet pool a stream has no format, and the query ends in E_FAIL.
  if ((stream == 0 || stream == 4 || stream == 7) && VideoPacketAllocator) {
    // A frame rate whose d is not 1 counts as a 60 Hz standard, which selects 480 lines instead of
    // 576 for streams 0 and 4.
    const bool sixtyHz = Rate().d != 1;
    // Words 3 and 4 are the size from the last video settings report that NotifyFormat kept, so
    // stream 7 follows the decoder while the other two keep a fixed width.
    const LONG width = stream == 7 ? m_VideoSettings[3] : 352;
    const LONG height = stream == 7 ? m_VideoSettings[4] : sixtyHz ? 480 : 576;
    // The packet made from this block spans 1000 frames; at 25 frames a second that would be
    // 400000000 time units.
    const boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(width, height);
    *ppFormatPacket =
        NewFormatPacket(stream, boardctl::FramesToUnits(Rate(), 1000), 1000, &block, sizeof block);
    return S_OK;
  }
  if (stream == 2 && AudioPacketAllocator) {
    // The audio packet spans one second, so its media stop equals the sample rate.
    const LONG rate = SampleRate();
    const boardctl::WaveFormatBlock block = boardctl::MakeWaveFormat(uint32_t(rate));
    *ppFormatPacket = NewFormatPacket(2, kUnitsPerSecond, rate, &block, sizeof block);
    return S_OK;
  }
  return E_FAIL;
}

STDMETHODIMP CKR4DeviceControl::TryOutputFormat(KLM_CONNECTION* pConnection,
                                                IStreamPacket* pFormatPacket) {
  if (!pConnection || !pFormatPacket) return E_FAIL;
  // The fit comes first, so the connected component is shown the adjusted format, not the one
  // proposed. Streams other than 0 and 2 are accepted as they are.
  HRESULT hr = S_OK;
  if (pConnection->lOutputStreamId == 0) hr = FitVideoFormat(pFormatPacket);
  else if (pConnection->lOutputStreamId == 2) hr = FitAudioFormat(pFormatPacket);
  else return S_OK;
  // S_FALSE from a fit means there was no usable format block: the proposal is accepted and the
  // connected component is not told.
  if (hr == S_FALSE) return S_OK;
  if (hr != S_OK || !pConnection->pComponent) return hr;
  return pConnection->pComponent->NotifyFormat(pConnection, pFormatPacket);
}

HRESULT CKR4DeviceControl::FitVideoFormat(IStreamPacket* packet) {
  BYTE* format = FormatOf(packet, sizeof(boardctl::VideoFormatBlock));
  if (!format) return S_FALSE;
  IVideoInput* chip = nullptr;
  if (!m_pVideoInput ||
      m_pVideoInput->QueryInterface(IID_IVideoInput, reinterpret_cast<void**>(&chip)) != S_OK)
    return E_FAIL;
  // The block need not be aligned for its 64-bit field.
  boardctl::VideoFormatBlock block;
  std::memcpy(&block, format, sizeof block);
  const LONG resolution = ResolutionOf(block.bitmap.width, block.bitmap.height);
  // A width that the decoder does not offer, such as 640, leaves both the chip and the proposal
  // unchanged, and the result is still S_OK.
  if (resolution >= 0) {
    LONG width = 0, height = 0;
    // This switches the chip itself, not just the proposal. The size is then read back from it, so
    // what goes into the block is what the chip reports and not the width asked for.
    chip->put_Resolution(resolution);
    chip->get_HSize(&width);
    chip->get_VSize(&height);
    block.bitmap.width = width;
    block.bitmap.height = height;
    std::memcpy(format, &block, sizeof block);
  }
  chip->Release();
  return S_OK;
}

HRESULT CKR4DeviceControl::FitAudioFormat(IStreamPacket* packet) {
  // Nothing of the proposed wave format is kept: it is overwritten with the block for the audio
  // input's current rate. Bytes beyond that block stay as they were.
  const boardctl::WaveFormatBlock block = boardctl::MakeWaveFormat(uint32_t(SampleRate()));
  BYTE* format = FormatOf(packet, sizeof block);
  if (!format) return S_FALSE;
  std::memcpy(format, &block, sizeof block);
  return S_OK;
}

STDMETHODIMP CKR4DeviceControl::NotifyFormat(KLM_CONNECTION* pConnection,
                                             IStreamPacket* pFormatPacket) {
  if (!pConnection || !pFormatPacket) return S_OK;
  // Sized for the longer video report; the audio levels use the first two words. A report that is
  // too short is ignored with S_OK and the earlier settings stay.
  LONG words[kVideoSettingsWords];
  if (pConnection->lInputStreamId == kSettingsVideoInput) {
    if (!CopyFormat(pFormatPacket, words, kVideoSettingsWords)) return S_OK;
    // Word 5 of the report is not kept.
    std::copy(words, words + 5, m_VideoSettings);
    // Words 6 to 9 move down one place to entries 5 to 8, which fills the nine kept settings.
    // Entry 1 selects the frame rate in Rate(), and entries 3 and 4 give the size of stream 7.
    std::copy(words + 6, words + 10, m_VideoSettings + 5);
  } else if (pConnection->lInputStreamId == kSettingsAudioLevels) {
    if (!CopyFormat(pFormatPacket, words, 2)) return S_OK;
    m_lVolumeLeft = words[0];
    m_lVolumeRight = words[1];
  }
  return S_OK;
}

template <class Call>
HRESULT CKR4DeviceControl::ForEachSubComponentParameters(Call call) {
  // S_OK stands when there is no sub-component. Otherwise each query overwrites hr, so a failure
  // at the audio input is hidden when the video output answers.
  HRESULT hr = S_OK;
  for (IUnknown* sub : {m_pVideoInput, m_pAudioInput, m_pVideoOutput}) {
    if (!sub) continue;
    IBaseParameter* parameters = nullptr;
    hr = sub->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters));
    if (hr != S_OK) continue;
    // What the call itself returns is dropped; only the interface query counts in the result.
    call(parameters);
    parameters->Release();
  }
  return hr;
}

STDMETHODIMP CKR4DeviceControl::get_ParametersList(BYTE* ParametersList, LONG lLevel) {
  // Each sub-component is handed the same ParametersList pointer and level, one after the other.
  return ForEachSubComponentParameters(
      [&](IBaseParameter* p) { p->get_ParametersList(ParametersList, lLevel); });
}

STDMETHODIMP CKR4DeviceControl::put_ParametersList(BYTE* ParametersList) {
  // The sub-components are visited in the same order as when the list was read.
  return ForEachSubComponentParameters(
      [&](IBaseParameter* p) { p->put_ParametersList(ParametersList); });
}

STDMETHODIMP CKR4DeviceControl::release_ParametersList(BYTE* ParametersList) {
  return ForEachSubComponentParameters(
      [&](IBaseParameter* p) { p->release_ParametersList(ParametersList); });
}
