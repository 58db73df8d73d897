// Plain models of the input kernels.
#include <cstdlib>
#include <cstring>

#include "mpeg_video_encoder/input/input_forms.h"

namespace venc {
namespace {

// Only whole groups are unpacked, so a remainder of pixels below 16 would be left unwritten.
void UnpackRowPlain(const uint8_t* src, int pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  for (int group = 0; group < pixels / 16; ++group, src += 32) {
    std::memcpy(luma + 16 * group, src, 16);
    std::memcpy(cb + 8 * group, src + 16, 8);
    std::memcpy(cr + 8 * group, src + 24, 8);
  }
}

// Round decides odd sums: 3 and 4 average to 3 with Round 0 and to 4 with Round 1.
template <int Round>
void AverageRowPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + Round) >> 1);
}

// The largest sum, 3 * 255 + 255 = 1020, shifts down to 255, so the narrowing loses nothing.
void WeightedRowPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((3 * a[i] + b[i]) >> 2);
}

// The source and destination must be separate planes: row y reads source row y - 1 after
// destination row y - 1 has been written.
template <bool Mmx>
void PreFilterPlain(const uint8_t* src, uint8_t* dst, int width, int height, int32_t stride,
                    uint64_t strength) {
  const PreFilterStrength k = UnpackStrength(strength);
  PreFilterEdgeRows(src, dst, width, height, stride);
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * stride;
    uint8_t* d = dst + static_cast<intptr_t>(y) * stride;
    for (int x = 0; x < width; ++x) d[x] = PreFilterPixel<Mmx>(s, stride, x, width, k);
  }
}

uint32_t BlockSum(const uint8_t* p, int32_t stride, int w, int h) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y, p += stride)
    for (int x = 0; x < w; ++x) sum += p[x];
  return sum;
}

uint32_t BlockDeviation(const uint8_t* p, int32_t stride, int w, int h, int mean) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y, p += stride)
    for (int x = 0; x < w; ++x) sum += static_cast<uint32_t>(std::abs(p[x] - mean));
  return sum;
}

// The shift by sx + sy divides by the number of samples: a 16x16 block with sum 25727 gives 25727
// >> 8 = 100, the fraction dropped.
void BlockMeansPlain(const uint8_t* luma, int32_t stride, int columns, int rows, int sx, int sy,
                     uint16_t* means) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = luma + (static_cast<intptr_t>(r) << sy) * stride;
    for (int c = 0; c < columns; ++c)
      *means++ =
          static_cast<uint16_t>(BlockSum(row + (c << sx), stride, 1 << sx, 1 << sy) >> (sx + sy));
  }
}

// Means are consumed one per block in the order BlockMeansPlain writes them, so both calls need
// the same grid and block size.
void BlockActivitiesPlain(const uint8_t* luma, int32_t stride, int columns, int rows, int sx,
                          int sy, const uint16_t* means, uint16_t* activities) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = luma + (static_cast<intptr_t>(r) << sy) * stride;
    for (int c = 0; c < columns; ++c)
      *activities++ = static_cast<uint16_t>(
          BlockDeviation(row + (c << sx), stride, 1 << sx, 1 << sy, *means++));
  }
}

}  // namespace

void PreFilterEdgeRows(const uint8_t* src, uint8_t* dst, int width, int height, int32_t stride) {
  if (height <= 0 || width <= 0) return;
  std::memcpy(dst, src, width);
  const intptr_t last = static_cast<intptr_t>(height - 1) * stride;
  // With a single row the first and last rows coincide, and the copy above has already handled it.
  if (height > 1) std::memcpy(dst + last, src + last, width);
}

InputKernels InputKernelsPlain(int level) {
  // The table starts as level 2: truncating average and limited pre-filter. Level 1 replaces only
  // the filter and level 3 only the average; the other kernels are the same at every level.
  InputKernels k{UnpackRowPlain,       AverageRowPlain<0>, WeightedRowPlain,
                 PreFilterPlain<true>, BlockMeansPlain,    BlockActivitiesPlain};
  if (level == 1) k.preFilter = PreFilterPlain<false>;
  if (level == 3) k.average = AverageRowPlain<1>;
  return k;
}

}  // namespace venc
