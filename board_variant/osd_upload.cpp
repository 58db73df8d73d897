// The OSD still image: a picture on input 0 converted into the OSD buffer the
// driver lends, in the board's own " KLM" layout (opaque) or the OSD canvas's
// "422A" layout (720x576 pixels, then an alpha plane).
#include <cstring>

#include "board_control/stream_formats.h"
#include "board_variant/kr4t9_device_control.h"
#include "board_variant/osd_buffer.h"
#include "win32/time.h"

namespace {

constexpr uint32_t FourCc(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}
constexpr uint32_t kKlm = FourCc(" KLM");
constexpr uint32_t k422A = FourCc("422A");

// The "422A" layout: two fields of pixel pairs (Cr, Y0, Cb, Y1), then two fields of alpha.
constexpr size_t k422AWidth = 720, k422AHeight = 576;
constexpr size_t k422AField2Pixels = 414720;
constexpr size_t k422AAlpha = 829440;
constexpr size_t k422AField2Alpha = 1036800;
constexpr size_t k422ABytes = 1244160;

constexpr int kTakeTries = 100;
constexpr DWORD kTakeRetryMs = 5;

struct OsdImage {
  uint8_t* data;
  size_t length;
  uint32_t fourcc;
  int32_t width, height;
};

bool ReadImage(IStreamPacket* packet, OsdImage* image) {
  const BYTE* format = boardctl::FormatOf(packet, sizeof(boardctl::VideoFormatBlock));
  BYTE* data = nullptr;
  LONG length = 0;
  if (!format || packet->get_Pointer(&data) != S_OK || !data ||
      packet->get_ActualDataLength(&length) != S_OK || length < 0)
    return false;
  boardctl::VideoFormatBlock block;
  std::memcpy(&block, format, sizeof block);
  *image = {data, size_t(length), block.bitmap.compression, block.bitmap.width,
            block.bitmap.height};
  return true;
}

// The cells of width/16 groups on each line of two fields of lines/2 lines.
size_t CellsOf(int32_t width, int32_t lines) { return size_t(width / 16) * size_t(lines / 2) * 2; }

bool BufferHolds(size_t cells, uint32_t capacity) {
  return variant::kOsdHeaderBytes + cells * variant::kOsdCellBytes + variant::kOsdTrailerBytes <=
         capacity;
}

// Board order of one cell's pixels from a 32-byte group: pair k takes Cb, Y0, Cr, Y1.
void KlmCellPixels(const uint8_t* group, uint8_t* pixels) {
  for (int k = 0; k < 8; ++k) {
    pixels[4 * k] = group[16 + k];
    pixels[4 * k + 1] = group[2 * k];
    pixels[4 * k + 2] = group[24 + k];
    pixels[4 * k + 3] = group[2 * k + 1];
  }
}

bool WriteKlm(const OsdImage& image, uint8_t* out, uint32_t capacity) {
  if (image.width <= 0 || image.height <= 0) return false;
  const size_t cells = CellsOf(image.width, image.height);
  if (!BufferHolds(cells, capacity) || cells * 32 > image.length) return false;
  static const uint8_t kOpaque[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  variant::OsdWriter writer(out);
  writer.Header();
  uint8_t pixels[32];
  for (size_t cell = 0; cell < cells; ++cell) {
    KlmCellPixels(image.data + 32 * cell, pixels);
    writer.Cell(kOpaque, pixels);
  }
  writer.Trailer();
  return true;
}

// One cell of the canvas: 16 alpha bytes to their high nibbles, two pixels a byte, and
// eight pixel pairs reordered. An all-zero pair, which the board would take for the end
// of its list, becomes 00 01 00 01 in the image too.
void CanvasCell(const uint8_t* alpha, uint8_t* group, uint8_t* cellAlpha, uint8_t* pixels) {
  static const uint8_t kNotZero[4] = {0x00, 0x01, 0x00, 0x01};
  for (int k = 0; k < 8; ++k) {
    cellAlpha[k] = uint8_t((alpha[2 * k + 1] & 0xF0) | (alpha[2 * k] >> 4));
    uint8_t* pair = group + 4 * k;
    if (!(pair[0] | pair[1] | pair[2] | pair[3])) std::memcpy(pair, kNotZero, 4);
    pixels[4 * k] = pair[2];
    pixels[4 * k + 1] = pair[1];
    pixels[4 * k + 2] = pair[0];
    pixels[4 * k + 3] = pair[3];
  }
}

// The canvas's lines are the capture's: the mirror's height, not the format's.
bool Write422A(const OsdImage& image, int32_t lines, uint8_t* out, uint32_t capacity) {
  if (image.width <= 0 || size_t(image.width) > k422AWidth || lines <= 0 ||
      size_t(lines) > k422AHeight || image.length < k422ABytes)
    return false;
  if (!BufferHolds(CellsOf(image.width, lines), capacity)) return false;
  const size_t groups = size_t(image.width / 16);
  variant::OsdWriter writer(out);
  writer.Header();
  uint8_t cellAlpha[8], pixels[32];
  for (size_t field = 0; field < 2; ++field) {
    uint8_t* group = image.data + (field ? k422AField2Pixels : 0);
    const uint8_t* alpha = image.data + (field ? k422AField2Alpha : k422AAlpha);
    for (size_t cell = 0; cell < groups * size_t(lines / 2); ++cell) {
      CanvasCell(alpha, group, cellAlpha, pixels);
      writer.Cell(cellAlpha, pixels);
      alpha += 16;
      group += 32;
    }
  }
  writer.Trailer();
  return true;
}

}  // namespace

HRESULT CKr4t9DeviceControl::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (!pPacket || lStreamId != 0) return S_OK;
  OsdImage image;
  if (m_Settings.OutputMode() == 1 && ReadImage(pPacket, &image)) FollowImageStandard(image.height);
  UploadOsdImage(pPacket);
  return S_OK;
}

// In Playback the board shows the image as it is: a 576- or 480-line image sets the
// standard of both chips.
void CKr4t9DeviceControl::FollowImageStandard(LONG height) {
  const LONG standard = height == 576 ? 0 : height == 480 ? 256 : m_Settings.videoOutput[1];
  if (m_Settings.videoOutput[1] == standard && m_Settings.InputStandard() == standard) return;
  if (IVideoOutputChip* output = SubInterface<IVideoOutputChip>(m_pVideoOutput)) {
    output->put_Standard(standard);
    output->Release();
  }
  if (IVideoInput* input = SubInterface<IVideoInput>(m_pVideoInput)) {
    input->put_Standard(standard);
    input->Release();
  }
}

HRESULT CKr4t9DeviceControl::UploadOsdImage(IStreamPacket* packet) {
  BufferDescriptor* descriptor = nullptr;
  for (int i = 0; i < kTakeTries && TakeOsdBuffer(&descriptor) != S_OK; ++i) Sleep(kTakeRetryMs);
  if (!descriptor) return S_OK;
  OsdImage image;
  if (ReadImage(packet, &image)) {
    auto* out = reinterpret_cast<uint8_t*>(uintptr_t(descriptor->dataAddress));
    if (image.fourcc == kKlm) WriteKlm(image, out, descriptor->capacity);
    else if (image.fourcc == k422A)
      Write422A(image, m_Settings.Height(), out, descriptor->capacity);
  }
  ReturnOsdBuffer();
  return S_OK;
}
