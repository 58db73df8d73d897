// BMP files into DIB sections (internal).
#pragma once

#include "gui/types.h"

namespace gui {

// A DIB section of the file's depth (8, 24 or 32 bits, uncompressed) holding its
// pixels, or with `compatible` a 32-bit one; 0 when the bytes are no such file.
HBITMAP BitmapFromBmp(const BYTE* bytes, size_t size, bool compatible);

}  // namespace gui
