// The prediction operations of a reference picture: vector decomposition, the out-of-range
// fallback and the kernel calls of each prediction shape, written straight into the picture
// being decoded.
#include <cstring>

#include "kalemdec/decoder/internal/picture_buffer.h"

namespace kalem {

// Full-sample offsets and kernel indexes (before averaging) of a vector, for luma and chroma.
struct PictureBuffer::Offsets {
  int lumaX, lumaY, lumaCase;
  int chromaX, chromaY, chromaCase;
};

namespace {

// Kernel index of a half-sample pair: 0 none, 1 vertical, 2 horizontal, 3 both.
int HalfCase(int horizontal, int vertical) { return vertical + 2 * horizontal; }

}  // namespace

// The helpers are forced inline into each prediction shape: run for every macroblock, their
// calls cost more than their work.

// Field predictions take the vertical half-sample flag from bit 1 of a frame-unit vector and
// an even (whole field line) offset; frame predictions take bit 0.
[[gnu::always_inline]] inline PictureBuffer::Offsets PictureBuffer::Split(const Prediction& p,
                                                                          bool field, int refField,
                                                                          int limit) const {
  const auto vertical = [field](int v, int* offset) {
    *offset = field ? (v >> 1) & ~1 : v >> 1;
    return field ? (v >> 1) & 1 : v & 1;
  };
  Offsets o;
  o.lumaX = p.mvx >> 1;
  const int lumaHalfY = vertical(p.mvy, &o.lumaY);
  o.lumaCase = McIndex(false, HalfCase(p.mvx & 1, lumaHalfY));
  // 4:2:0 chroma halves both components toward zero (a field vector in field units);
  // 4:2:2 chroma keeps the vertical one.
  const int cmx = p.mvx / 2;
  int cmy = p.mvy;
  if (chromaFormat_ == kChroma420) cmy = field ? 2 * (p.mvy / 2 / 2) : p.mvy / 2;
  o.chromaX = cmx >> 1;
  const int chromaHalfY = vertical(cmy, &o.chromaY);
  o.chromaCase = McIndex(false, HalfCase(cmx & 1, chromaHalfY));
  const int column = p.x + o.lumaX, row = p.y + o.lumaY + refField;
  if (column < 0 || row < 0 || column > width_ - 16 || row > limit) {
    o.lumaX = o.lumaY = o.chromaX = o.chromaY = 0;
  }
  return o;
}

// Cb and Cr of one chroma area: `chromaRow` in chroma lines of the frame.
[[gnu::always_inline]] inline void PictureBuffer::Chroma(const Offsets& o, int chromaRow, int step,
                                                         uint8_t* cb, uint8_t* cr, int dstStep,
                                                         int rows) const {
  const int offset = chromaRow * chromaStride_ + o.chromaX;
  kernels_.predict[o.chromaCase](cb_ + offset, cr_ + offset, step, cb, cr, dstStep, rows);
}

// The chroma part of a vector's offsets for the averaging or first prediction at column x.
[[gnu::always_inline]] inline PictureBuffer::Offsets PictureBuffer::ChromaOf(const Offsets& o,
                                                                             const Prediction& p) {
  Offsets c = o;
  c.chromaCase += p.averaging ? 1 : 0;
  c.chromaX += p.x / 2;
  return c;
}

[[gnu::always_inline]] inline void PictureBuffer::Luma(const Offsets& o, const Prediction& p,
                                                       const uint8_t* src, int step, uint8_t* dst,
                                                       int dstStep, int rows) const {
  kernels_.predict[o.lumaCase + (p.averaging ? 1 : 0)](src, src + 8, step, dst, dst + 8, dstStep,
                                                       rows);
}

void PictureBuffer::PredictFrame(const Prediction& p) const {
  // No motion, as most of a still scene's macroblocks: no half samples, and in range.
  const Offsets o = (p.mvx | p.mvy) == 0 ? Offsets{} : Split(p, false, 0, rows_ - 16);
  const BlockAddresses& d = *p.dst;
  Luma(o, p, y_ + (p.y + o.lumaY) * stride_ + p.x + o.lumaX, stride_, d.block[0], d.lumaStep(), 16);
  const bool is420 = chromaFormat_ == kChroma420;
  Chroma(ChromaOf(o, p), (is420 ? p.y / 2 : p.y) + o.chromaY, chromaStride_, d.block[kCbBlock],
         d.block[kCrBlock], d.chromaStep(), is420 ? 8 : 16);
}

void PictureBuffer::CopyMacroblocks(int x, int y, int count, PictureBuffer* target) const {
  // Lines of a few macroblocks move inline, sixteen and eight bytes at a time: a call to
  // memcpy costs more than its moves below a cache line.
  const auto rows = [](const uint8_t* src, uint8_t* dst, int stride, int width, int lines) {
    for (int line = 0; line < lines; ++line, src += stride, dst += stride) {
      if (width >= 64) {
        std::memcpy(dst, src, width);
        continue;
      }
      int k = 0;
      for (; k + 16 <= width; k += 16) std::memcpy(dst + k, src + k, 16);
      if (k < width) std::memcpy(dst + k, src + k, 8);
    }
  };
  const int luma = y * stride_ + x;
  rows(y_ + luma, target->y_ + luma, stride_, 16 * count, 16);
  const bool is422 = chromaFormat_ == kChroma422;
  const int chroma = (is422 ? y : y / 2) * chromaStride_ + x / 2;
  rows(cb_ + chroma, target->cb_ + chroma, chromaStride_, 8 * count, is422 ? 16 : 8);
  rows(cr_ + chroma, target->cr_ + chroma, chromaStride_, 8 * count, is422 ? 16 : 8);
}

void PictureBuffer::PredictFieldInFrame(const Prediction& p, bool topRows, int field) const {
  const Offsets o = Split(p, true, field, rows_ - 8 + field);
  const BlockAddresses& d = *p.dst;
  const uint8_t* src = y_ + (p.y + o.lumaY + field) * stride_ + p.x + o.lumaX;
  Luma(o, p, src, 2 * stride_, d.block[0] + (topRows ? 0 : d.lumaStep()), 2 * d.lumaStep(), 8);
  const bool is420 = chromaFormat_ == kChroma420;
  const int parity = topRows ? 0 : d.chromaStep();
  Chroma(ChromaOf(o, p), (is420 ? p.y / 2 : p.y) + o.chromaY + field, stride_,
         d.block[kCbBlock] + parity, d.block[kCrBlock] + parity, 2 * d.chromaStep(), is420 ? 4 : 8);
}

void PictureBuffer::PredictField(const Prediction& p, int field) const {
  const Offsets o = Split(p, true, field, rows_ - 32 + field);
  const BlockAddresses& d = *p.dst;
  const uint8_t* src = y_ + (p.y + o.lumaY + field) * stride_ + p.x + o.lumaX;
  Luma(o, p, src, 2 * stride_, d.block[0], d.lumaStep(), 16);
  const bool is420 = chromaFormat_ == kChroma420;
  Chroma(ChromaOf(o, p), (is420 ? p.y / 2 : p.y) + o.chromaY + field, stride_, d.block[kCbBlock],
         d.block[kCrBlock], d.chromaStep(), is420 ? 8 : 16);
}

void PictureBuffer::PredictField16x8(const Prediction& p, bool upperHalf, int field) const {
  const Offsets o = Split(p, true, field, rows_ - 16 + field);
  const BlockAddresses& d = *p.dst;
  const uint8_t* src = y_ + (p.y + o.lumaY + field) * stride_ + p.x + o.lumaX;
  Luma(o, p, src, 2 * stride_, d.block[0] + (upperHalf ? 0 : 8 * d.lumaStep()), d.lumaStep(), 8);
  const bool is420 = chromaFormat_ == kChroma420;
  const int rows = is420 ? 4 : 8;
  const int lower = upperHalf ? 0 : rows * d.chromaStep();
  Chroma(ChromaOf(o, p), (is420 ? p.y / 2 : p.y) + o.chromaY + field, stride_,
         d.block[kCbBlock] + lower, d.block[kCrBlock] + lower, d.chromaStep(), rows);
}

}  // namespace kalem
