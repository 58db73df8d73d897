// Board-layout test pictures for the resizer's tests, built through media_files' layout helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_control/image_scaling/image_resizer.h"
#include "media_files/board_layout.h"

namespace boardimg::testing {

std::vector<std::uint8_t> Pack(const media::Picture422& picture);
media::Picture422 Unpack(const std::vector<std::uint8_t>& board, int width, int height);
// Every luma sample y, every Cb cb, every Cr cr.
media::Picture422 Flat(int width, int height, int y, int cb, int cr);

// Runs the test with the given form forced, and restores the choice afterwards.
class ForcedIsa {
 public:
  explicit ForcedIsa(ImageIsa isa) { SetImageIsaOverride(static_cast<int>(isa)); }
  ~ForcedIsa() { SetImageIsaOverride(-1); }
};

std::string IsaCaseName(ImageIsa isa);

}  // namespace boardimg::testing
