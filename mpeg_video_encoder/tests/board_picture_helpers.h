#pragma once

// Test pictures from ffmpeg and the board's packed 4:2:2 layout.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace venc::fixture {

// Planar picture; chroma planes are width / 2 wide and height or height / 2 high.
struct YuvPicture {
  int width = 0, height = 0, chromaHeight = 0;
  std::vector<std::uint8_t> y, cb, cr;
  int Y(int x, int row) const { return y[static_cast<std::size_t>(row) * width + x]; }
  int Cb(int x, int row) const { return cb[static_cast<std::size_t>(row) * (width / 2) + x]; }
  int Cr(int x, int row) const { return cr[static_cast<std::size_t>(row) * (width / 2) + x]; }
};

// First frame of ffmpeg's testsrc2 at the size: 4:2:2, and the 4:2:0 that ffmpeg derives from
// that same 4:2:2 frame (area scaling). False when ffmpeg fails.
bool MakeTestFrames(const std::filesystem::path& folder, int width, int height,
                    YuvPicture* frame422, YuvPicture* frame420);

// The board layout: 32-byte groups of 16 luma, 8 Cb, 8 Cr; with fields, the even rows first, then
// the odd rows.
std::vector<std::uint8_t> PackBoardLayout(const YuvPicture& frame422, bool fieldAfterField);

// Y, Cb, Cr planes one after the other, rows packed.
std::vector<std::uint8_t> PackPlanar(const YuvPicture& picture);

}  // namespace venc::fixture
