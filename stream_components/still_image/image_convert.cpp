// The row loops of the conversions and the RGB24 scaler: halving steps, then linear
// resampling of what remains, every step from one work buffer into the other.
#include <algorithm>
#include <cstring>
#include <utility>

#include "stream_components/still_image/still_kernels.h"

namespace stillimg {
namespace {

// Linear resampling from `from` samples to `to`: the repeat count, the stepped count and the
// 15-bit step of each output, and the sample positions walked as the scaler always has. The
// sample after the last one stands for itself, so nothing past a row or picture is read.
template <class Emit>
void Resample(int from, int to, Emit emit) {
  const int repeats = to / from, stepped = to - repeats;
  const int step = static_cast<int>((static_cast<long long>(from % to) << 15) / to) & 0x7FFF;
  int position = 0, fraction = 0;
  auto at = [&](int p) { return std::min(p, from - 1); };
  for (int i = 0; i < stepped; ++i) {
    emit(i, at(position), at(position + 1), fraction);
    if (repeats == 0) ++position;
    fraction += step;
    if (fraction >= 32768) {
      ++position;
      fraction -= 32768;
    }
  }
  for (int i = stepped; i < to; ++i) emit(i, at(position), at(position), 0);
}

std::size_t Row(int width) { return 3 * static_cast<std::size_t>(width); }

// One row of `from` pixels resampled to `to` pixels.
void ResampleRow(const std::uint8_t* line, int from, std::uint8_t* out, int to) {
  Resample(from, to, [&](int i, int a, int b, int fraction) {
    for (int c = 0; c < 3; ++c) {
      const int pa = line[3 * a + c], pb = line[3 * b + c];
      out[3 * i + c] = static_cast<std::uint8_t>(pa + (((pb - pa) * fraction) >> 15));
    }
  });
}

// `from` rows of `width` pixels resampled to `to` rows, each blended from its two neighbours.
void ResampleRows(BlendRowsFn blend, const std::uint8_t* src, std::uint8_t* dst, int width,
                  int from, int to) {
  const std::size_t row = Row(width);
  Resample(from, to, [&](int i, int a, int b, int fraction) {
    blend(src + row * a, src + row * b, dst + row * i, row, fraction);
  });
}

}  // namespace

void Convert422ToRgb24(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                       int stride) {
  StillKernelsFor(CurrentStillIsa()).rgbRows(src, dst, width, rows, stride);
}

void Convert422ToGrey24(std::uint8_t* dst, const std::uint8_t* src, int width, int rows,
                        int stride) {
  StillKernelsFor(CurrentStillIsa()).greyRows(src, dst, width, rows, stride);
}

void RgbScaler::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  for (auto& buffer : work_) buffer.reset(new std::uint8_t[bytes]);
  capacity_ = bytes;
}

void RgbScaler::Resize(const std::uint8_t* src, std::uint8_t* dst, int srcWidth, int srcHeight,
                       int dstWidth, int dstHeight) {
  const StillKernels& kernels = StillKernelsFor(CurrentStillIsa());
  Reserve(3 * static_cast<std::size_t>(std::max(srcWidth, dstWidth)) *
          static_cast<std::size_t>(std::max(srcHeight, dstHeight)));
  // Each step reads `from` and writes the work buffer that does not hold it.
  const std::uint8_t* from = src;
  auto next = [&] { return work_[from == work_[0].get() ? 1 : 0].get(); };
  int w = srcWidth, h = srcHeight;
  for (; w >= 2 * dstWidth; w /= 2) {
    std::uint8_t* to = next();
    for (int r = 0; r < h; ++r) kernels.halveRow(from + Row(w) * r, w, to + Row(w / 2) * r);
    from = to;
  }
  for (; h >= 2 * dstHeight; h /= 2) {
    std::uint8_t* to = next();
    for (int r = 0; r < h / 2; ++r) {
      const std::uint8_t* centre = from + Row(w) * 2 * r;
      kernels.smoothRows(r == 0 ? centre : centre - Row(w), centre, centre + Row(w),
                         to + Row(w) * r, Row(w));
    }
    from = to;
  }
  if (w != dstWidth) {
    std::uint8_t* to = next();
    for (int r = 0; r < h; ++r) ResampleRow(from + Row(w) * r, w, to + Row(dstWidth) * r, dstWidth);
    from = to;
  }
  if (h != dstHeight) {
    std::uint8_t* to = next();
    ResampleRows(kernels.blendRows, from, to, dstWidth, h, dstHeight);
    from = to;
  }
  std::memmove(dst, from, Row(dstWidth) * static_cast<std::size_t>(dstHeight));
}

}  // namespace stillimg
