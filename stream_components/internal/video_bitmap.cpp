/*
 * Copies the bitmap header out of a packet's format block, refusing a block that is absent or
 * shorter than VIDEOINFOHEADER2.
 */
#include "stream_components/internal/video_bitmap.h"

#include <cstddef>
#include <cstring>

#include "dshow/types.h"

bool VideoBitmapOf(IStreamPacket* packet, BITMAPINFOHEADER* bitmap) {
  LONG size = 0;
  BYTE* format = nullptr;
  packet->get_FormatSize(&size);
  packet->get_Format(&format);
  if (!format || size < static_cast<LONG>(sizeof(VIDEOINFOHEADER2))) return false;
  std::memcpy(bitmap, format + offsetof(VIDEOINFOHEADER2, bmiHeader), sizeof *bitmap);
  return true;
}
