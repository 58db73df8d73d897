/*
 * Builds packets for the monitor tests and decodes the frames they draw on. All the frame code
 * relies on one layout: each 16 pixels take 32 bytes, 16 luma, then 8 Cb, then 8 Cr, so a line is
 * 2 * width bytes and the width should be a multiple of 16.
 */
#include "stream_components/tests/monitor_fixture.h"

#include <algorithm>
#include <cstring>

#include "stream_components/tests/osd_fixture.h"

CStreamPacket* MakeBoardFrame(int width, int height, LONGLONG start, LONGLONG stop,
                              LONGLONG mediaStart) {
  const std::size_t bytes = 2 * std::size_t(width) * height;
  CStreamPacket* packet = MakeVideoPacket(bytes, width, height);
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = i % 32 < 16 ? 16 : 128;
  packet->put_Time(&start, &stop);
  LONGLONG mediaStop = mediaStart + 1;
  packet->put_MediaTime(&mediaStart, &mediaStop);
  return packet;
}

CStreamPacket* MakeDataPacket(LONG formatId, const std::vector<std::uint8_t>& bytes) {
  // An empty packet still gets a one-byte buffer; its actual length is then set to 0.
  auto* packet = new CStreamPacket(LONG(std::max<std::size_t>(bytes.size(), 1)), nullptr);
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  std::copy(bytes.begin(), bytes.end(), data);
  packet->put_ActualDataLength(LONG(bytes.size()));
  packet->put_FormatID(formatId);
  return packet;
}

namespace {

bool CellIs(const monitor::ResourceBitmap& glyphs, std::uint32_t code, const std::uint8_t* frame,
            int width, int x, int y) {
  for (int row = 0; row < monitor::kGlyphHeight; ++row) {
    const std::uint8_t* line = frame + std::size_t(y + row) * 2 * width;
    const BYTE* bits = monitor::GlyphRow(glyphs, code, row);
    for (int col = 0; col < monitor::kGlyphWidth; ++col) {
      const int px = x + col;
      // Skips the chroma between luma runs: pixel 20 is at byte 32 + 4 = 36. One differing pixel
      // rejects the glyph.
      if (line[px / 16 * 32 + px % 16] != bits[col]) return false;
    }
  }
  return true;
}

}  // namespace

std::string ReadGlyphs(const monitor::ResourceBitmap& glyphs, const std::uint8_t* frame, int width,
                       int x, int y, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char found = '?';
    // The lowest matching code wins, so a blank cell reads as code 32, the space.
    for (std::uint32_t code = 32; code < 127 && found == '?'; ++code)
      if (CellIs(glyphs, code, frame, width, x + i * monitor::kGlyphWidth, y)) found = char(code);
    text += found;
  }
  return text;
}

std::vector<std::uint8_t> BoardToYuy2(const std::uint8_t* frame, int width, int height) {
  std::vector<std::uint8_t> yuy2(2 * std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; x += 2) {
      const std::uint8_t* group = frame + std::size_t(y) * 2 * width + x / 16 * 32;
      std::uint8_t* out = &yuy2[(std::size_t(y) * width + x) * 2];
      out[0] = group[x % 16];
      // One chroma sample serves two pixels: x = 18 takes Cb from byte 17 of the second group.
      out[1] = group[16 + x % 16 / 2];
      out[2] = group[x % 16 + 1];
      out[3] = group[24 + x % 16 / 2];
    }
  return yuy2;
}
