// The settings bus: the chips' settings packets kept in the mirror, the register
// appliers that program the board from it, and the output formats it implies.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "board_control/stream_formats.h"
#include "board_variant/kr4t9_device_control.h"
#include "board_variant/settings_packets.h"
#include "framework/stream_packet.h"
#include "kernel/registers.h"

namespace {

// Stands in when there is no audio input or its get_SampleRate gives anything but S_OK.
constexpr LONG kDefaultSampleRate = 48000;
// Ticks of 100 ns in one second.
constexpr LONGLONG kUnitsPerSecond = 10000000;
// Bit 16 of register 0x2054: set for Composite and RGB, cleared for S-Video.
constexpr ULONG kOutputSelect = 1u << 16;

// The video input resolution a proposed width asks for; -1 for a width it does not offer.
LONG ResolutionOfWidth(LONG width) {
  // Several widths share a code, so the code does not bring back the proposed width: 704 gives 0
  // just as 720 does. TryOutputFormat therefore asks the chip for its real size afterwards.
  if (width == 720 || width == 704) return 0;
  if (width == 480) return 1;
  if (width == 352 || width == 176) return 2;
  return -1;
}

}  // namespace

namespace variant {

HRESULT NotifyOwnerFormat(IUnknown* owner, IBaseComponent* sender, LONG id, const LONG* values,
                          int count) {
  if (!owner) return S_OK;
  IBaseComponent* component = nullptr;
  // The one failure that is returned: an owner without IBaseComponent.
  const HRESULT hr =
      owner->QueryInterface(IID_IBaseComponent, reinterpret_cast<void**>(&component));
  if (FAILED(hr)) return hr;
  auto* packet = new (std::nothrow) CStreamPacket();
  if (packet) {
    packet->put_OriginalStreamId(id);
    // The length is in bytes, so six values make a 24-byte format. The cast only drops const to
    // suit the parameter.
    packet->put_Format(reinterpret_cast<BYTE*>(const_cast<LONG*>(values)),
                       LONG(count * sizeof(LONG)));
    // The id stands at both ends of the connection. NotifyFormat picks its case by the output id,
    // and since the input id is not 0, a settings packet cannot pass for one from the OSD source.
    KLM_CONNECTION connection{id, sender, id};
    component->NotifyFormat(&connection, packet);
    packet->Release();
  }
  component->Release();
  return S_OK;
}

}  // namespace variant

LONG CKr4t9DeviceControl::SampleRate() const {
  LONG rate = kDefaultSampleRate;
  if (IAudioInput* audio = SubInterface<IAudioInput>(m_pAudioInput)) {
    // The default is stored again because a failing call may already have changed rate. S_FALSE
    // counts as a failure too.
    if (audio->get_SampleRate(&rate) != S_OK) rate = kDefaultSampleRate;
    audio->Release();
  }
  return rate;
}

STDMETHODIMP CKr4t9DeviceControl::NotifyFormat(KLM_CONNECTION* pConnection,
                                               IStreamPacket* pFormatPacket) {
  if (!pConnection || !pFormatPacket) return S_OK;
  // Held from the copy into the mirror to the last register write, so that another thread's
  // applier cannot run between the two. It is recursive because the appliers called here take it
  // again.
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  variant::SettingsMirror& s = m_Settings;
  switch (pConnection->lOutputStreamId) {
    case variant::kSettingsVideoInput:
      if (!boardctl::CopyFormat(pFormatPacket, s.videoInput, 6)) return S_OK;
      ApplyVideoStandard(s.InputStandard());
      // In mode 0 the output chip follows the input's standard, so a new input standard must reach
      // it as well.
      if (s.OutputMode() == 0) {
        if (IVideoOutputChip* output = SubInterface<IVideoOutputChip>(m_pVideoOutput)) {
          output->put_Standard(s.InputStandard());
          output->Release();
        }
      }
      ApplyOsd();
      return S_OK;
    case variant::kSettingsVideoOutput:
      if (boardctl::CopyFormat(pFormatPacket, s.videoOutput, 3)) ApplyOutputMode(s.OutputMode());
      return S_OK;
    case variant::kSettingsOsd:
      if (boardctl::CopyFormat(pFormatPacket, s.osd, 4)) ApplyOsd();
      return S_OK;
    case variant::kSettingsAudioInput:
      if (boardctl::CopyFormat(pFormatPacket, s.audio, 8)) ApplyAudioInput(s.audio[0]);
      return S_OK;
    default:
      break;
  }
  // An upstream component on input 0 (the OSD source) tells its run count and pause flag.
  LONG source[2];
  // Gets here for any output id outside the four settings ids; a format that cannot be copied
  // leaves the mirror as it was.
  if (pConnection->lInputStreamId != 0 || !boardctl::CopyFormat(pFormatPacket, source, 2))
    return S_OK;
  s.osdSource = source[0];
  s.osdSourceWord = source[1];
  // A source count of 0 holds back all three OSD settings, so a change of it alone can change the
  // register.
  ApplyOsd();
  return S_OK;
}

// The appliers: read-modify-writes of window 1 under their own lock, so that the
// host's settings and the capture thread's restarts never lose each other's bits.

void CKr4t9DeviceControl::ApplyAudioInput(LONG input) {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  // NotifyFormat has stored this value already; for a direct call this line keeps the mirror in
  // step with the register.
  m_Settings.audio[0] = input;
  if (input == 256) WriteRegister(1, 0x101C, 24);
  else if (input == 257) WriteRegister(1, 0x101C, m_Settings.audio[7] ? 20 : 4);
}

void CKr4t9DeviceControl::ApplyVideoStandard(LONG standard) {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  // Only 256 to 511 count as not 50 Hz: 0 and 512 give true, 256 gives false.
  const bool fiftyHz = standard < 256 || standard >= 512;
  // The bit is inverted: a gamma setting of 0 turns it on. With mode 1 and standard 0, register
  // 0x2088 then gets 16 | 15 = 31.
  const ULONG gamma = m_Settings.videoInput[5] == 0 ? 16 : 0;
  volatile ULONG* control = Register(1, 0x2090);
  // The two branches write in opposite order. Bit 3 of 0x2090 goes on before 14 or 15 is written
  // and goes off only after 0 or 1 has replaced it, so this method never leaves the mode 1 values
  // standing with the bit off.
  if (m_Settings.OutputMode() == 1) {
    WRITE_REGISTER_ULONG(control, READ_REGISTER_ULONG(control) | 8);
    WriteRegister(1, 0x2088, gamma | (fiftyHz ? 15 : 14));
  } else {
    WriteRegister(1, 0x2088, gamma | (fiftyHz ? 1 : 0));
    WRITE_REGISTER_ULONG(control, READ_REGISTER_ULONG(control) & ~8u);
  }
}

void CKr4t9DeviceControl::ApplyPassThroughOsd(LONG on) {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  volatile ULONG* control = Register(1, 0x2090);
  const ULONG value = READ_REGISTER_ULONG(control);
  // Touches bit 1 only. The setting takes effect only while the OSD source reports a count other
  // than 0.
  WRITE_REGISTER_ULONG(control, on && m_Settings.osdSource ? value | 2 : value & ~2u);
}

void CKr4t9DeviceControl::ApplyVideoOsd(LONG on) {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  volatile ULONG* control = Register(1, 0x2090);
  const ULONG value = READ_REGISTER_ULONG(control);
  // Bit 2 carries this setting, but bit 0 is turned on in both cases. ApplyStillImageOsd owns bit
  // 0 and has to run afterwards to give it its proper value.
  WRITE_REGISTER_ULONG(control, on && m_Settings.osdSource ? value | 5 : (value & ~4u) | 1);
}

void CKr4t9DeviceControl::ApplyStillImageOsd(LONG on) {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  volatile ULONG* control = Register(1, 0x2090);
  const ULONG value = READ_REGISTER_ULONG(control);
  WRITE_REGISTER_ULONG(control, on && m_Settings.osdSource ? value | 1 : value & ~1u);
}

// The order matters, as the video step always sets bit 0 and the still image step then decides it.
// With a source running, settings 1, 1, 0 and the three low bits at 0, the register goes 2, 7, 6;
// with the last two steps swapped it would end at 7.
void CKr4t9DeviceControl::ApplyOsd() {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  ApplyPassThroughOsd(m_Settings.osd[0]);
  ApplyVideoOsd(m_Settings.osd[1]);
  ApplyStillImageOsd(m_Settings.osd[2]);
}

// The argument only decides whether the output chip follows the input. The called appliers and the
// output choice below read the mirror, so the new settings must be stored there first.
void CKr4t9DeviceControl::ApplyOutputMode(LONG mode) {
  std::lock_guard<std::recursive_mutex> appliers(m_ApplierLock);
  if (mode == 0) {
    if (IVideoOutputChip* output = SubInterface<IVideoOutputChip>(m_pVideoOutput)) {
      output->put_Standard(m_Settings.InputStandard());
      output->Release();
    }
  }
  ApplyVideoStandard(m_Settings.InputStandard());
  ApplyOsd();
  // Read here and written back at the end; the lock covers the whole span, so no other applier's
  // change to the register is lost.
  ULONG select = READ_REGISTER_ULONG(Register(1, 0x2054));
  // The low byte is ignored: 513 is handled as 512.
  switch (m_Settings.videoOutput[0] & ~0xFF) {
    case 256:  // Composite
      select |= kOutputSelect;
      WriteRegister(1, 0x205C, 1);
      break;
    case 512:  // S-Video
      select &= ~kOutputSelect;
      WriteRegister(1, 0x205C, 1);
      break;
    case 1280:  // RGB
      select |= kOutputSelect;
      WriteRegister(1, 0x205C, 2);
      break;
    default:  // Off
      break;
  }
  // For an output of none of these kinds this writes back the value just read, and 0x205C keeps
  // its old one.
  WriteRegister(1, 0x2054, select);
}

// Goes the other way from NotifyFormat: the mirror's standard is handed back to the input chip.
// Without a chip nothing happens.
void CKr4t9DeviceControl::ApplyInputStandard() {
  if (IVideoInput* input = SubInterface<IVideoInput>(m_pVideoInput)) {
    input->put_Standard(m_Settings.InputStandard());
    input->Release();
  }
}

// Output formats.

STDMETHODIMP CKr4t9DeviceControl::QueryOutputFormat(KLM_CONNECTION* pConnection,
                                                    IStreamPacket** ppFormatPacket) {
  if (!pConnection || !ppFormatPacket) return E_FAIL;
  *ppFormatPacket = nullptr;
  const LONG stream = pConnection->lOutputStreamId;
  // Another stream, or one whose allocator is absent, still gets S_OK but a null packet, so a
  // caller must test the pointer and not just the result.
  if ((stream == 0 || stream == 4 || stream == 7) && VideoPacketAllocator) {
    const boardctl::VideoFormatBlock block =
        boardctl::MakeVideoFormat(m_Settings.Width(), m_Settings.Height());
    *ppFormatPacket = boardctl::NewFormatPacket(stream, boardctl::FramesToUnits(Rate(), 1000), 1000,
                                                &block, sizeof block);
  } else if (stream == 2 && AudioPacketAllocator) {
    // The packet pairs one second with the samples it holds: 10000000 to 48000 at the default
    // rate.
    const LONG rate = SampleRate();
    const boardctl::WaveFormatBlock block = boardctl::MakeWaveFormat(uint32_t(rate));
    *ppFormatPacket = boardctl::NewFormatPacket(2, kUnitsPerSecond, rate, &block, sizeof block);
  }
  return S_OK;
}

// Overwrites the proposal in the caller's packet with what the board will deliver, then passes the
// same packet to the connected component, whose answer becomes the result.
STDMETHODIMP CKr4t9DeviceControl::TryOutputFormat(KLM_CONNECTION* pConnection,
                                                  IStreamPacket* pFormatPacket) {
  if (!pConnection || !pFormatPacket) return E_FAIL;
  if (pConnection->lOutputStreamId == 0) {
    BYTE* format = boardctl::FormatOf(pFormatPacket, sizeof(boardctl::VideoFormatBlock));
    if (!format) return E_FAIL;
    // The block need not be aligned for its 64-bit field.
    boardctl::VideoFormatBlock block;
    std::memcpy(&block, format, sizeof block);
    // The mirror's size is the fallback for the capture size when the width is not offered or
    // there is no input chip.
    LONG width = m_Settings.Width(), height = m_Settings.Height();
    const LONG resolution = ResolutionOfWidth(block.bitmap.width);
    IVideoInput* input = SubInterface<IVideoInput>(m_pVideoInput);
    if (resolution >= 0 && input) {
      // Must come before the size is read, since the chip reports the size of the resolution now
      // set.
      input->put_Resolution(resolution);
      input->get_HSize(&width);
      input->get_VSize(&height);
      block.bitmap.width = width;
      block.bitmap.height = height;
      std::memcpy(format, &block, sizeof block);
    }
    if (input) input->Release();
    m_lCaptureSize[0] = width;
    m_lCaptureSize[1] = height;
    // Sent on each video proposal, before the connected component has answered; the result is not
    // checked.
    Control(IOCTL_KR4_SET_CAPTURE_SIZE, m_lCaptureSize, sizeof m_lCaptureSize, nullptr, 0);
  } else if (pConnection->lOutputStreamId == 2) {
    // Nothing of the audio proposal is kept: the block is rebuilt from the current sample rate.
    const boardctl::WaveFormatBlock block = boardctl::MakeWaveFormat(uint32_t(SampleRate()));
    BYTE* format = boardctl::FormatOf(pFormatPacket, sizeof block);
    if (!format) return E_FAIL;
    std::memcpy(format, &block, sizeof block);
  } else {
    // Other streams accept any format, and their component is not told.
    return S_OK;
  }
  return pConnection->pComponent ? pConnection->pComponent->NotifyFormat(pConnection, pFormatPacket)
                                 : S_OK;
}
