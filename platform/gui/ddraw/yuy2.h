// YUY2 pictures drawn onto BGRX surfaces (internal to the DirectDraw part).
#pragma once

#include <cstddef>

#include "gui/internal/surface.h"

namespace gui::ddraw {

// Bytes Y0 U Y1 V per pixel pair, rows `pitch` bytes apart.
struct Yuy2Picture {
  const BYTE* bits = nullptr;
  ptrdiff_t pitch = 0;
};

// Draws the picture's rectangle `from` onto the 32-bit target's rectangle `to`, stretched
// by the nearest sample (as StretchBlt places samples), converted by BT.601 studio range;
// only the pixels inside `clip` (target coordinates, inside the target) change.
void DrawYuy2(const Yuy2Picture& picture, const RECT& from, const Surface& target, const RECT& to,
              const RECT& clip);

// One pixel in 0x00RRGGBB from its luma and the chroma its pair shares.
uint32_t Yuy2ToBgrx(int y, int u, int v);

}  // namespace gui::ddraw
