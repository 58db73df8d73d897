// Closed-caption bytes read from the luma of a packed UYVY blanking line.
#pragma once

#include <cstdint>

#include "mab/engine/mab_engine.h"

// The byte pair of captionLine when the set holds it: at least two lines, the line inside
// its range and every sampled byte inside the set and inside the row (the row is width x 2
// bytes, so a frame narrower than 692 pixels gives no pair). False leaves pair untouched.
bool MAB_DecodeCaptionLine(const MAB_CaptionLines::Set& set, int32_t captionLine, int32_t width,
                           uint8_t pair[2]);
