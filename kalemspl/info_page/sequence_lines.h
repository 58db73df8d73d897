// The lines of an MPEG video sequence, as both information pages show them below their
// heading.
#pragma once

#include <cstdint>

#include "kalemspl/info_page/info_page_text.h"

namespace kalem {

struct SequenceFacts {
  bool mpeg2 = false;  // adds the extension's lines and its frame-rate factor
  uint32_t horizontalSize = 0, verticalSize = 0;
  uint32_t aspectRatio = 0, frameRateCode = 0;
  uint32_t bitRateValue = 0, vbvBufferSize = 0, constrained = 0;
  uint32_t loadIntraMatrix = 0, loadNonIntraMatrix = 0;
  uint32_t profileAndLevel = 0, progressive = 0, chromaFormat = 0, lowDelay = 0;
  uint32_t frameRateN = 0, frameRateD = 0;
};

// Pictures a second by frame_rate_code, with the MPEG-2 extension's factor.
float PictureRate(const SequenceFacts& facts);
void DrawSequenceLines(InfoPageText& text, const SequenceFacts& facts);

}  // namespace kalem
