#include "board_control/postprocess/logo_filter.h"

#include <cstdint>
#include <cstring>

#include "board_control/postprocess/post_processor.h"

namespace kr4pp {
namespace {

constexpr int kWhite = 235;
constexpr int kBlack = 16;

// Three quarters of the way from the picture's sample to the logo's.
std::uint8_t Blend(std::uint8_t sample, int target) {
  return std::uint8_t((sample + 3 * target + 2) / 4);
}

}  // namespace

bool LogoFilter::Reconfigure(int, int width, int height, bool) {
  width_ = width;
  height_ = height;
  return true;
}

bool LogoFilter::Filter(const venc::Planes& source, const venc::Planes& destination) {
  if (source.luma != destination.luma) {
    // Called in place by the encoder; a separate destination gets the picture first.
    std::memcpy(destination.luma, source.luma,
                std::size_t(source.lumaStride) * std::size_t(height_));
  }
  if (kLogoLeft + kLogoColumns * kLogoCell > width_ || kLogoTop + kLogoRows * kLogoCell > height_)
    return true;
  for (int y = 0; y < kLogoRows * kLogoCell; ++y) {
    std::uint8_t* line =
        destination.luma + std::size_t(kLogoTop + y) * std::size_t(destination.lumaStride);
    for (int x = 0; x < kLogoColumns * kLogoCell; ++x) {
      const int target = LogoCellLit(x / kLogoCell, y / kLogoCell) ? kWhite : kBlack;
      line[kLogoLeft + x] = Blend(line[kLogoLeft + x], target);
    }
  }
  return true;
}

}  // namespace kr4pp
