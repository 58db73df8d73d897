// The OSD buffer the driver lends: taking and returning it, and clearing it to
// the transparent pattern.
#include "board_variant/osd_buffer.h"

#include <cstring>

#include "board_variant/kr4t9_device_control.h"

namespace variant {

// No method of the writer checks a bound: the caller compares the capacity first, then calls
// Header once, Cell for each cell and Trailer last.
void OsdWriter::Header() {
  std::memset(at_, 0, kOsdHeaderBytes);
  at_ += kOsdHeaderBytes;
}

// Half 1 takes alpha bytes 4 to 7 and pixel bytes 16 to 31; each half advances 4 + 16 = 20 bytes.
void OsdWriter::Cell(const uint8_t* alpha, const uint8_t* pixels) {
  for (int half = 0; half < 2; ++half) {
    std::memcpy(at_, alpha + 4 * half, 4);
    std::memcpy(at_ + 4, pixels + 16 * half, 16);
    at_ += 20;
  }
}

void OsdWriter::Trailer() {
  uint32_t words[kOsdTrailerBytes / 4];
  words[0] = words[1] = 0;
  words[2] = 0x80000000u;
  // 88 bytes make 22 words, so this fills the last 19.
  for (size_t i = 3; i < std::size(words); ++i) words[i] = 0xFFFFFFFFu;
  std::memcpy(at_, words, sizeof words);
  at_ += sizeof words;
}

}  // namespace variant

HRESULT CKr4t9DeviceControl::TakeOsdBuffer(BufferDescriptor** descriptor) {
  *descriptor = nullptr;
  // On failure the caller's pointer stays null, which UploadOsdImage tests after its retries.
  if (!Control(IOCTL_KR4_TAKE_OSD_BUFFER, nullptr, 0, &m_OsdDescriptor, sizeof m_OsdDescriptor))
    return E_FAIL;
  *descriptor = &m_OsdDescriptor;
  return S_OK;
}

// Hands back the descriptor TakeOsdBuffer filled, so it must stay unchanged in between.
HRESULT CKr4t9DeviceControl::ReturnOsdBuffer() {
  return Control(IOCTL_KR4_RETURN_OSD_BUFFER, &m_OsdDescriptor, sizeof m_OsdDescriptor, nullptr, 0)
             ? S_OK
             : E_FAIL;
}

HRESULT CKr4t9DeviceControl::ClearOsd() {
  BufferDescriptor* descriptor = nullptr;
  if (TakeOsdBuffer(&descriptor) != S_OK) return S_OK;
  // A buffer too small for a whole picture goes back untouched.
  if (descriptor->capacity >= variant::kOsdBufferBytes) {
    static const uint8_t kClearAlpha[8] = {};
    uint8_t pixels[32];
    for (size_t i = 0; i < sizeof pixels; i += 4) std::memcpy(pixels + i, "\xF0\xC0\x20\x30", 4);
    variant::OsdWriter writer(reinterpret_cast<uint8_t*>(uintptr_t(descriptor->dataAddress)));
    writer.Header();
    // 45 groups on 576 lines make 25,920 cells, with header and trailer 1,036,900 bytes.
    for (size_t cell = 0; cell < variant::kOsdCells; ++cell) writer.Cell(kClearAlpha, pixels);
    writer.Trailer();
  }
  ReturnOsdBuffer();
  return S_OK;
}
