// The records a decoded picture travels in: from the frame store through the decoder's
// interface object to the colour converter and its queue.
#pragma once

#include <cstdint>

namespace kalem {

// Plane layouts of decoded pictures (the converter's source codes).
inline constexpr uint32_t kPlanar420 = 80;
inline constexpr uint32_t kPlanar422 = 81;

// Time of a picture as the caller stamped it; all ones means no time.
struct PictureTimeRecord {
  int64_t start = -1;          // 100-ns units, -1: none
  uint32_t reserved[12] = {};  // kept zero
};
static_assert(sizeof(PictureTimeRecord) == 56);

// The head every picture buffer and converted-picture record starts with.
struct PictureDescriptor {
  uint32_t format = 0;  // kPlanar420, kPlanar422 or a converter output code
  uint32_t reserved0 = 0;
  PictureTimeRecord time;
  uint32_t allocationSize = 0;  // bytes of the planes block (or of the converted picture)
  uint8_t* outputBase = nullptr;
  uint32_t codingType = 0;  // 1 I, 2 P, 3 B
  uint32_t skipped = 0;     // 1 when the picture was not decoded
  uint32_t fieldFlag = 0;   // top field first
  // How the picture is shown, for outputs of a fixed frame rate and shape: the fields
  // repeat_first_field shows past its two (1 in an interlaced sequence; 2 or 4, one or two
  // frames more, in a progressive one), whether it was coded as one instant
  // (progressive_frame), and the aspect_ratio_information of its sequence.
  uint8_t repeatedFields = 0;
  uint8_t progressiveFrame = 0;
  uint16_t aspectRatioInformation = 0;
};

}  // namespace kalem
