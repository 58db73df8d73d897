// One decoded picture: its planes, the record that leaves the decoder with it, and the
// motion-compensation operations that predict from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kalemdec/decoder/kernels/block_kernels.h"
#include "kalemdec/decoder/kernels/mc_kernels.h"
#include "kalemdec/decoder/picture_records.h"

namespace kalem {

inline constexpr int kChroma420 = 1;
inline constexpr int kChroma422 = 2;

// Where the blocks of a macroblock go in the current picture: one array, so that a block's
// place and line step are found by its number without a branch.
inline constexpr int kCbBlock = 4;
inline constexpr int kCrBlock = 5;
struct BlockAddresses {
  uint8_t* block[8];  // luma 0-3, then Cb, Cr, lower Cb, lower Cr (4:2:2)
  int step[2];        // luma, chroma
  int lumaStep() const { return step[0]; }
  int chromaStep() const { return step[1]; }
  // The line step of block b.
  int StepOf(int b) const { return step[b >> 2]; }
};

// A prediction request: macroblock position in luma samples of the frame, vector in half
// samples (vertical in frame-line units also for field predictions), and where the
// macroblock lies in the picture being decoded (frame-ordered lines: the addresses of a
// frame DCT macroblock). An averaging prediction averages with what is there.
struct Prediction {
  int x, y;
  int mvx, mvy;
  bool averaging;
  const BlockAddresses* dst;
};

class PictureBuffer {
 public:
  explicit PictureBuffer(int level);
  PictureBuffer(const PictureBuffer&) = delete;
  PictureBuffer& operator=(const PictureBuffer&) = delete;

  // Planes for a picture; false when they cannot be allocated (the buffer then has none).
  bool Configure(int chromaFormat, int width, int verticalSize, int extraLineBytes,
                 int reservedBytes);
  // Brightness and contrast (each clamped to -128..128) applied when the picture is copied
  // out; false when the copy block cannot be allocated.
  bool SetAdjust(int brightness, int contrast);
  // Fills the descriptor, building the output copy first when rows or adjustments need one.
  // A picture coded taller than it shows is handed out in its own planes: its chroma moves
  // up over the luma rows below the picture, which are kept aside until Reclaim.
  void CopyOut(PictureDescriptor* descriptor);
  // Puts back what the last CopyOut lent out, before the picture is read or written again.
  void Reclaim();

  // structure 1 top field, 2 bottom field, 3 frame; fieldDct 1 for field DCT.
  void GetBlockAddresses(int x, int y, int structure, int fieldDct, BlockAddresses* out) const;

  // Predictions from this picture as a reference.
  void PredictFrame(const Prediction& p) const;
  // One field's rows of a frame macroblock from reference field `field` (0 top, 1 bottom).
  void PredictFieldInFrame(const Prediction& p, bool topRows, int field) const;
  void PredictField(const Prediction& p, int field) const;
  void PredictField16x8(const Prediction& p, bool upperHalf, int field) const;
  // `count` frame macroblocks of one row from (x, y) copied into the same place of a picture of
  // the same layout: what a frame prediction without motion and without residual gives, in
  // bytes. Row by row across the whole run: the writes stream along each line.
  void CopyMacroblocks(int x, int y, int count, PictureBuffer* target) const;

  PictureDescriptor& head() { return head_; }
  const PictureDescriptor& head() const { return head_; }
  uint8_t* y() const { return y_; }
  uint8_t* cb() const { return cb_; }
  uint8_t* cr() const { return cr_; }
  int stride() const { return stride_; }
  int width() const { return width_; }  // of the planes: whole macroblocks
  int rows() const { return rows_; }
  int chromaFormat() const { return chromaFormat_; }
  // Bytes past the planes that the predictions may read: rows below the last plane, sized
  // from the width.
  int SpareBytes() const;

 private:
  struct Offsets;
  bool AllocatePlanes();
  bool AllocateCopy();
  bool NeedsCopy() const;
  bool LendsPlanes() const;
  // Bytes of the luma rows below the picture, and where they wait while lent.
  int HiddenBytes() const { return lumaBytes_ - verticalSize_ * stride_; }
  // The bytes of each chroma plane handed out with luma rows of `stride` bytes: its rows
  // packed one after another, so that an odd width or height puts the second plane where
  // a reader of the planar layout looks for it.
  int ShownChromaBytes(int stride) const {
    return stride / 2 * (chromaFormat_ == kChroma422 ? verticalSize_ : verticalSize_ / 2);
  }
  uint8_t* Stash() const;
  // Bytes below the luma plane that the predictions of a lending picture may read.
  int BelowBytes() const;
  Offsets Split(const Prediction& p, bool field, int refField, int limit) const;
  static Offsets ChromaOf(const Offsets& o, const Prediction& p);
  void Luma(const Offsets& o, const Prediction& p, const uint8_t* src, int step, uint8_t* dst,
            int dstStep, int rows) const;
  void Chroma(const Offsets& o, int chromaRow, int step, uint8_t* cb, uint8_t* cr, int dstStep,
              int rows) const;

  PictureDescriptor head_;
  McKernels kernels_;
  AdjustLumaFn adjustLuma_;
  int chromaFormat_ = kChroma420;
  int width_ = 0, outputWidth_ = 0, verticalSize_ = 0, rows_ = 0, addedRows_ = 0;
  int stride_ = 0, chromaStride_ = 0, extraLineBytes_ = 0, reservedBytes_ = 0;
  int lumaBytes_ = 0, chromaBytes_ = 0;
  int brightness_ = 0, contrast_ = 0;
  bool lent_ = false;
  bool cbInPlace_ = false;  // the Cb plane lies where the lent output's packed Cb goes
  // Planes and the output copy are mapped blocks of zero pages, on huge pages where the
  // system gives them: an HD picture then costs a few page faults instead of thousands, and
  // the predictions' scattered reads miss the TLB far less.
  class PageBlock {
   public:
    PageBlock() = default;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock() { Release(); }
    bool Allocate(size_t bytes);
    void Release();
    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

   private:
    void* mapping_ = nullptr;
    size_t mappedBytes_ = 0;
    uint8_t* data_ = nullptr;
  };
  PageBlock planes_;
  PageBlock copy_;
  uint8_t *y_ = nullptr, *cb_ = nullptr, *cr_ = nullptr;
};

// Inline: once per macroblock, and most callers pass constants.
inline void PictureBuffer::GetBlockAddresses(int x, int y, int structure, int fieldDct,
                                             BlockAddresses* out) const {
  const bool fieldPicture = structure != 3;
  const bool bottom = structure == 2;
  const bool is422 = chromaFormat_ == kChroma422;
  uint8_t* y0 = y_ + y * stride_ + x + (bottom ? stride_ : 0);
  out->step[0] = fieldPicture || fieldDct ? 2 * stride_ : stride_;
  out->block[0] = y0;
  out->block[1] = y0 + 8;
  out->block[2] = y0 + (fieldPicture ? 16 * stride_ : fieldDct ? stride_ : 8 * stride_);
  out->block[3] = out->block[2] + 8;
  int offset = (is422 ? y : y / 2) * chromaStride_ + x / 2;
  int lower = 8 * chromaStride_;
  out->step[1] = chromaStride_;
  if (fieldPicture) {
    offset += bottom ? chromaStride_ : 0;
    out->step[1] = stride_;
    lower = 16 * chromaStride_;
  } else if (fieldDct && is422) {
    out->step[1] = stride_;
    lower = chromaStride_;
  }
  out->block[kCbBlock] = cb_ + offset;
  out->block[kCrBlock] = cr_ + offset;
  out->block[6] = is422 ? out->block[kCbBlock] + lower : nullptr;
  out->block[7] = is422 ? out->block[kCrBlock] + lower : nullptr;
}

}  // namespace kalem
