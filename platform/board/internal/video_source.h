// The board's analogue video input: pictures in display order as planar
// 4:2:2 (luma width x height, each chroma plane width/2 x height).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_files/board_layout.h"

namespace board {

using media::Picture422;

// Pictures a second, as a fraction.
struct PictureRate {
  uint64_t numerator = 25, denominator = 1;
  bool operator==(const PictureRate& other) const {
    return numerator * other.denominator == other.numerator * denominator;
  }
};

class VideoSource {
 public:
  virtual ~VideoSource() = default;
  // Fills the picture (already sized) for the given input frame.
  virtual void render(uint64_t frame, Picture422& picture) = 0;
  // The rate of a recorded input; none for one that shows a picture a frame, whatever the rate.
  virtual std::optional<PictureRate> rate() const { return std::nullopt; }
};

// Moving colour bars with the frame number burnt in as a 16-bit code: cells of
// 16 x 16 pixels from x = 32 in lines 16 to 31, most significant bit first,
// white for 1, black for 0.
std::unique_ptr<VideoSource> makeTestPattern();
// Pictures of a YUV4MPEG2 file (4:2:0, 4:2:2 or 4:4:4), looped, scaled to the
// capture size by the nearest sample, at the file's rate; null (message in *error) when
// unreadable.
std::unique_ptr<VideoSource> openY4m(const std::string& path, std::string* error);

constexpr int kCodeFirstLine = 16;
constexpr int kCodeLines = 16;
constexpr int kCodeFirstColumn = 32;
constexpr int kCodeCellWidth = 16;
constexpr int kCodeBits = 16;

// Reads the burnt-in frame code back from a luma plane (tests and tools).
uint32_t readFrameCode(const uint8_t* luma, int width);

}  // namespace board
