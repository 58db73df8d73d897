// Plain pixel-store kernels.
#include <algorithm>

#include "mpeg_video_encoder/kernels/store_forms.h"

namespace venc {
namespace {

// The clamp must come before the cast: 300 becomes 255, whereas the cast alone would wrap it to
// 44.
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void StoreRows(const int16_t* src, int srcStride, uint8_t* dst, int width, int rows,
               int32_t dstStride) {
  for (int r = 0; r < rows; ++r, src += srcStride, dst += dstStride) {
    for (int x = 0; x < width; ++x) dst[x] = Clamp(src[x]);
  }
}

void AddRows(const int16_t* pred, uint8_t* dst, int width, int rows, int32_t dstStride,
             const int16_t* res) {
  for (int r = 0; r < rows; ++r, pred += 8, res += width, dst += dstStride) {
    // The two 16-bit values add as int, so the sum cannot overflow before it is clamped.
    for (int x = 0; x < width; ++x) dst[x] = Clamp(pred[x] + res[x]);
  }
}

template <bool Mmx>
void Store(const int16_t* src, uint8_t* dst, int width, int rows, int32_t dstStride) {
  // The replaced width also serves as the source stride: width 16 stores 4 pixels a row and reads
  // rows 4 values apart.
  if (Mmx) width = StoreWidthMmx(width);
  StoreRows(src, width, dst, width, rows, dstStride);
}

template <bool Mmx>
void StoreRows8(const int16_t* src, uint8_t* dst, int width, int rows, int32_t dstStride) {
  // Here the width only limits the pixels written; the source still advances by 8.
  StoreRows(src, 8, dst, Mmx ? StoreWidthMmx(width) : width, rows, dstStride);
}

template <bool Mmx>
void AddStore(const int16_t* pred, uint8_t* dst, int width, int rows, int32_t dstStride,
              const int16_t* res) {
  // AddRows steps the residual by the width it is given, so the replaced width changes that step
  // too.
  AddRows(pred, dst, Mmx ? StoreWidthMmx(width) : width, rows, dstStride, res);
}

}  // namespace

StoreKernels StoreKernelsPlain(int level) {
  if (level >= 2) return {Store<true>, StoreRows8<true>, AddStore<true>};
  return {Store<false>, StoreRows8<false>, AddStore<false>};
}

}  // namespace venc
