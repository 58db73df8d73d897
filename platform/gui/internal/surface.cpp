/*
 * Converts, mixes and copies pixels of 8, 24 or 32 bits, with 0x00RRGGBB as the common form
 * between depths. Read and Write do the conversion, and Blend, Fill and the general path of
 * Stretch go through them, while equal depths without a colour table can move whole runs of bytes.
 * Stretch cuts to both clip rectangles itself; the Surface methods check no coordinates, so their
 * callers must stay inside the surface. No lock is taken here.
 */
#include "gui/internal/surface.h"

#include <algorithm>
#include <cstring>

namespace gui {

namespace {

uint32_t FromQuad(const RGBQUAD& q) {
  return (DWORD(q.rgbRed) << 16) | (DWORD(q.rgbGreen) << 8) | q.rgbBlue;
}

// Squared distance, at most 3 * 255 * 255 = 195075, so it fits an int and stays below the 1 << 30
// that Nearest starts from.
int Distance(uint32_t a, uint32_t b) {
  int dr = int((a >> 16) & 255) - int((b >> 16) & 255);
  int dg = int((a >> 8) & 255) - int((b >> 8) & 255);
  int db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}

// The colour table entry nearest to the colour, as GDI maps colours into 8-bit bitmaps.
BYTE Nearest(const Surface& s, uint32_t rgb) {
  int best = 0;
  int bestDistance = 1 << 30;
  // The first of several equally near entries wins, an exact match ends the search, and an empty
  // table gives index 0.
  for (int i = 0; i < s.colorCount && bestDistance > 0; ++i) {
    int d = Distance(FromQuad(s.colors[i]), rgb);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return BYTE(best);
}

// Normalises a negative size to a positive one; true when that mirrors.
bool Normalise(int* start, int* size) {
  // Start 10 with size -4 becomes start 6 with size 4, covering pixels 6 to 9.
  if (*size >= 0) return false;
  *start += *size;
  *size = -*size;
  return true;
}

}  // namespace

uint32_t Surface::Read(int x, int y) const {
  const BYTE* p = Row(y);
  switch (bpp) {
    case 8:
      // An index past the end of the colour table reads as black.
      return p[x] < colorCount ? FromQuad(colors[p[x]]) : 0;
    case 24:
      p += x * 3;
      return (DWORD(p[2]) << 16) | (DWORD(p[1]) << 8) | p[0];
    default:
      return reinterpret_cast<const uint32_t*>(p)[x] & 0xFFFFFFu;
  }
}

void Surface::Write(int x, int y, uint32_t rgb) const {
  BYTE* p = Row(y);
  switch (bpp) {
    case 8:
      p[x] = Nearest(*this, rgb);
      break;
    case 24:
      p += x * 3;
      p[0] = BYTE(rgb), p[1] = BYTE(rgb >> 8), p[2] = BYTE(rgb >> 16);
      break;
    default:
      reinterpret_cast<uint32_t*>(p)[x] = rgb & 0xFFFFFFu;
  }
}

void Surface::Blend(int x, int y, uint32_t rgb, int alpha) const {
  if (alpha <= 0) return;
  if (alpha >= 255) return Write(x, y, rgb);
  uint32_t old = Read(x, y);
  uint32_t mixed = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    int a = int((old >> shift) & 255), b = int((rgb >> shift) & 255);
    // Adding 127 rounds to the nearest value: old 0, new 255 and alpha 128 give 32767 / 255 = 128.
    // The result never exceeds 255, so no channel spills into the next.
    mixed |= uint32_t((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
  }
  Write(x, y, mixed);
}

void Surface::Fill(const RECT& area, uint32_t rgb) const {
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) Write(x, y, rgb);
}

void Stretch(const Target& dst, int x, int y, int width, int height, const Target& src, int sx,
             int sy, int sw, int sh) {
  // Mirroring both rectangles cancels out, hence the comparison. Both calls always run, so all
  // sizes are positive or zero afterwards.
  bool flipX = Normalise(&x, &width) != Normalise(&sx, &sw);
  bool flipY = Normalise(&y, &height) != Normalise(&sy, &sh);
  if (width == 0 || height == 0 || sw == 0 || sh == 0) return;
  const Surface& from = src.surface;
  // 8-bit surfaces are left out because the same index can mean different colours in two tables.
  // Vertical flips and stretches may still copy rows, as the source row is chosen per line.
  const bool copyRows = !flipX && width == sw && from.bpp == dst.surface.bpp && from.bpp != 8;
  for (int j = 0; j < height; ++j) {
    int dy = dst.origin.y + y + j;
    if (dy < dst.clip.top || dy >= dst.clip.bottom) continue;
    int fj = flipY ? height - 1 - j : j;
    // Samples at pixel centres: 4 source rows onto 2 give rows 1 and 3. The 64-bit product avoids
    // overflow, and the result stays below sh.
    int srcY = src.origin.y + sy + int((2LL * fj + 1) * sh / (2LL * height));
    if (srcY < src.clip.top || srcY >= src.clip.bottom) continue;
    // first and last are offsets into the destination width, limited to the clip, so no pixel
    // outside it is visited.
    int first = std::max(0, int(dst.clip.left) - (dst.origin.x + x));
    int last = std::min(width, int(dst.clip.right) - (dst.origin.x + x));
    if (copyRows) {  // the common case of BitBlt: whole runs of pixels
      int srcFirst = std::max(first, int(src.clip.left) - (src.origin.x + sx));
      int srcLast = std::min(last, int(src.clip.right) - (src.origin.x + sx));
      if (srcFirst < srcLast) {
        int bytes = from.bpp / 8;
        // memmove, since source and destination may overlap within a row when both are the same
        // surface.
        std::memmove(dst.surface.Row(dy) + (dst.origin.x + x + srcFirst) * bytes,
                     from.Row(srcY) + (src.origin.x + sx + srcFirst) * bytes,
                     size_t(srcLast - srcFirst) * bytes);
      }
      continue;
    }
    for (int i = first; i < last; ++i) {
      int fi = flipX ? width - 1 - i : i;
      int srcX = src.origin.x + sx + int((2LL * fi + 1) * sw / (2LL * width));
      if (srcX < src.clip.left || srcX >= src.clip.right) continue;
      dst.surface.Write(dst.origin.x + x + i, dy, from.Read(srcX, srcY));
    }
  }
}

}  // namespace gui
