// The prediction operations of a reference picture: vector decomposition, the out-of-range
// fallback and the kernel calls of each prediction shape.
#include <cstring>

#include "kalemdec/decoder/internal/picture_buffer.h"

namespace kalem {

// Full-sample offsets and kernel indexes (before averaging) of a vector, for luma and chroma.
struct PictureBuffer::Offsets {
  // The cases index the plain forms; each prediction adds 1 to reach the averaging form.
  int lumaX, lumaY, lumaCase;
  int chromaX, chromaY, chromaCase;
};

namespace {

constexpr int kBlock = 64;

// Kernel index of a half-sample pair: 0 none, 1 vertical, 2 horizontal, 3 both.
int HalfCase(int horizontal, int vertical) { return vertical + 2 * horizontal; }

}  // namespace

// Field predictions take the vertical half-sample flag from bit 1 of a frame-unit vector and
// an even (whole field line) offset; frame predictions take bit 0.
PictureBuffer::Offsets PictureBuffer::Split(const Prediction& p, bool field, int refField,
                                            int limit) const {
  // The shifts round down, so the half flag adds to the offset for negative vectors too. As a
  // field vector, 6 gives offset 2 and half 1 (one and a half field lines down), and -6 gives
  // offset -4 and half 1 (one and a half up).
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
  // Division truncates where a shift would round down: a frame vector of -3 becomes -1, not -2. A
  // field vector of -6 is -3 in field units, halves to -1 and is doubled back to -2, the frame
  // units that the lambda expects.
  if (chromaFormat_ == kChroma420) cmy = field ? 2 * (p.mvy / 2 / 2) : p.mvy / 2;
  o.chromaX = cmx >> 1;
  const int chromaHalfY = vertical(cmy, &o.chromaY);
  o.chromaCase = McIndex(false, HalfCase(cmx & 1, chromaHalfY));
  // The row includes refField, so callers with a field add the same field to their limit. The luma
  // position alone decides, for chroma as well.
  const int column = p.x + o.lumaX, row = p.y + o.lumaY + refField;
  if (column < 0 || row < 0 || column > width_ - 16 || row > limit) {
    // Only the whole-sample offsets fall back to the block's own position; the half-sample cases
    // keep their values.
    o.lumaX = o.lumaY = o.chromaX = o.chromaY = 0;
  }
  return o;
}

// Cb and Cr of one chroma area: `chromaRow` in chroma lines of the frame.
void PictureBuffer::Chroma(const McFn* table, const Offsets& o, int chromaRow, int step,
                           uint8_t* dst, int dstStep, int rows) const {
  // The column comes from chromaX, to which callers have already added the macroblock's own;
  // chromaY is not read here, since the row argument contains it.
  const int offset = chromaRow * chromaStride_ + o.chromaX;
  table[o.chromaCase](cb_ + offset, cr_ + offset, step, dst, dstStep, rows);
}

void PictureBuffer::PredictFrame(const Prediction& p, bool fieldDct) const {
  // The last row at which sixteen frame lines still fit.
  const Offsets o = Split(p, false, 0, rows_ - 16);
  const int avg = p.averaging ? 1 : 0;
  const uint8_t* src = y_ + (p.y + o.lumaY) * stride_ + p.x + o.lumaX;
  const McFn luma = (fieldDct ? kernels_.fieldRows : kernels_.frameRows)[o.lumaCase + avg];
  const int lumaStep = fieldDct ? 2 * stride_ : stride_;
  const int second = fieldDct ? stride_ : 8 * stride_;
  luma(src, src + 8, lumaStep, p.area, 8, 8);
  luma(src + second, src + second + 8, lumaStep, p.area + 2 * kBlock, 8, 8);
  Offsets c = o;
  c.chromaCase += avg;
  c.chromaX += p.x / 2;
  if (chromaFormat_ == kChroma420) {
    // 4:2:0 has one block per chroma component, so its rows stay in frame order whatever fieldDct
    // says.
    Chroma(kernels_.frameRows, c, p.y / 2 + o.chromaY, chromaStride_, p.area + 4 * kBlock, 8, 8);
    return;
  }
  const int row = p.y + o.chromaY;
  if (fieldDct) {
    // stride_ serves as the step between chroma lines of one field, which relies on it being two
    // chroma lines.
    Chroma(kernels_.fieldRows, c, row, stride_, p.area + 4 * kBlock, 8, 8);
    Chroma(kernels_.fieldRows, c, row + 1, stride_, p.area + 6 * kBlock, 8, 8);
  } else {
    Chroma(kernels_.frameRows, c, row, chromaStride_, p.area + 4 * kBlock, 8, 8);
    Chroma(kernels_.frameRows, c, row + 8, chromaStride_, p.area + 6 * kBlock, 8, 8);
  }
}

// Copies the macroblock at the same position without interpolation. One set of strides and offsets
// addresses both buffers, so the target must have the same layout and chroma format.
void PictureBuffer::CopyMacroblock(int x, int y, PictureBuffer* target) const {
  const auto rows = [](const uint8_t* src, uint8_t* dst, int stride, int width, int count) {
    for (int row = 0; row < count; ++row, src += stride, dst += stride) {
      std::memcpy(dst, src, width);
    }
  };
  const int luma = y * stride_ + x;
  rows(y_ + luma, target->y_ + luma, stride_, 16, 16);
  const bool is422 = chromaFormat_ == kChroma422;
  // For x = 32 and y = 48 the chroma starts at column 16, in row 24 for 4:2:0 and row 48 for
  // 4:2:2.
  const int chroma = (is422 ? y : y / 2) * chromaStride_ + x / 2;
  rows(cb_ + chroma, target->cb_ + chroma, chromaStride_, 8, is422 ? 16 : 8);
  rows(cr_ + chroma, target->cr_ + chroma, chromaStride_, 8, is422 ? 16 : 8);
}

// Predicts the eight lines of one parity of a frame macroblock from the reference field `field`.
// topRows picks the destination lines and is independent of the source parity, so a full
// macroblock takes a call for each value.
void PictureBuffer::PredictFieldInFrame(const Prediction& p, bool topRows, int field,
                                        bool fieldDct) const {
  const Offsets o = Split(p, true, field, rows_ - 8 + field);
  const int avg = p.averaging ? 1 : 0;
  const McFn* table = kernels_.frameRows;
  const uint8_t* src = y_ + (p.y + o.lumaY + field) * stride_ + p.x + o.lumaX;
  const McFn luma = table[o.lumaCase + avg];
  const int parity = topRows ? 0 : 8;  // one destination row
  if (fieldDct) {
    // Field DCT blocks hold one parity each, so the eight lines fill one block pair without gaps.
    luma(src, src + 8, 2 * stride_, p.area + (topRows ? 0 : 2 * kBlock), 8, 8);
  } else {
    // A step of 16 bytes skips every other 8-byte row: four lines go to rows 0, 2, 4, 6 or, with
    // parity 8, to rows 1, 3, 5, 7. The next four, eight frame lines further down, go to the lower
    // pair.
    luma(src, src + 8, 2 * stride_, p.area + parity, 16, 4);
    const uint8_t* lower = src + 8 * stride_;
    luma(lower, lower + 8, 2 * stride_, p.area + 2 * kBlock + parity, 16, 4);
  }
  Offsets c = o;
  c.chromaCase += avg;
  c.chromaX += p.x / 2;
  if (chromaFormat_ == kChroma420) {
    Chroma(table, c, p.y / 2 + o.chromaY + field, stride_, p.area + 4 * kBlock + parity, 16, 4);
    return;
  }
  const int row = p.y + o.chromaY + field;
  if (fieldDct) {
    Chroma(table, c, row, stride_, p.area + (topRows ? 4 : 6) * kBlock, 8, 8);
  } else {
    Chroma(table, c, row, stride_, p.area + 4 * kBlock + parity, 16, 4);
    Chroma(table, c, row + 8, stride_, p.area + 6 * kBlock + parity, 16, 4);
  }
}

void PictureBuffer::PredictField(const Prediction& p, int field) const {
  // Sixteen lines of one field span 32 frame lines, hence the limit.
  const Offsets o = Split(p, true, field, rows_ - 32 + field);
  const int avg = p.averaging ? 1 : 0;
  const uint8_t* src = y_ + (p.y + o.lumaY + field) * stride_ + p.x + o.lumaX;
  const McFn luma = kernels_.frameRows[o.lumaCase + avg];
  luma(src, src + 8, 2 * stride_, p.area, 8, 8);
  // Sixteen frame lines down is eight lines further in the same field.
  const uint8_t* lower = src + 16 * stride_;
  luma(lower, lower + 8, 2 * stride_, p.area + 2 * kBlock, 8, 8);
  Offsets c = o;
  c.chromaCase += avg;
  c.chromaX += p.x / 2;
  if (chromaFormat_ == kChroma420) {
    Chroma(kernels_.frameRows, c, p.y / 2 + o.chromaY + field, stride_, p.area + 4 * kBlock, 8, 8);
    return;
  }
  const int row = p.y + o.chromaY + field;
  Chroma(kernels_.frameRows, c, row, stride_, p.area + 4 * kBlock, 8, 8);
  Chroma(kernels_.frameRows, c, row + 16, stride_, p.area + 6 * kBlock, 8, 8);
}

// Predicts one half of a field macroblock, eight luma lines, with a vector of its own; upperHalf
// only selects the destination, so p.y must already point at the half.
void PictureBuffer::PredictField16x8(const Prediction& p, bool upperHalf, int field) const {
  const Offsets o = Split(p, true, field, rows_ - 16 + field);
  const int avg = p.averaging ? 1 : 0;
  const uint8_t* src = y_ + (p.y + o.lumaY + field) * stride_ + p.x + o.lumaX;
  kernels_.frameRows[o.lumaCase + avg](src, src + 8, 2 * stride_,
                                       p.area + (upperHalf ? 0 : 2 * kBlock), 8, 8);
  Offsets c = o;
  c.chromaCase += avg;
  c.chromaX += p.x / 2;
  if (chromaFormat_ == kChroma420) {
    // In 4:2:0 both halves share one block per chroma component: four rows of 8 bytes each, so the
    // lower half starts at byte 32.
    Chroma(kernels_.frameRows, c, p.y / 2 + o.chromaY + field, stride_,
           p.area + 4 * kBlock + (upperHalf ? 0 : 32), 8, 4);
    return;
  }
  Chroma(kernels_.frameRows, c, p.y + o.chromaY + field, stride_,
         p.area + (upperHalf ? 4 : 6) * kBlock, 8, 8);
}

}  // namespace kalem
