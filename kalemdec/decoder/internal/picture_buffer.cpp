#include "kalemdec/decoder/internal/picture_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace kalem {
namespace {

// Field macroblocks of the last row reach past the planes (the vertical limits of the
// predictions let the last reads leave the visible rows); at most 11 chroma rows of 4:2:2 do,
// so eight luma lines keep every width inside the block.
constexpr int kSpareLines = 8;

uint8_t* Aligned(uint8_t* block, int reserved) {
  const auto address = reinterpret_cast<uintptr_t>(block + reserved + 31) & ~uintptr_t{31};
  return reinterpret_cast<uint8_t*>(address);
}

void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rows) {
  if (dstStride == srcStride) {
    std::memcpy(dst, src, static_cast<size_t>(rows) * dstStride);
    return;
  }
  for (int row = 0; row < rows; ++row) {
    std::memcpy(dst + static_cast<size_t>(row) * dstStride,
                src + static_cast<size_t>(row) * srcStride, dstStride);
  }
}

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

bool PictureBuffer::PageBlock::Allocate(size_t bytes) {
  Release();
  // One huge page more than asked, so the block can start on a huge-page boundary.
  const size_t mapped = bytes + kHugePage;
  void* mapping =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  const auto start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
  ::madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);  // a hint: may be refused
  mapping_ = mapping;
  mappedBytes_ = mapped;
  data_ = reinterpret_cast<uint8_t*>(start);
  return true;
}

void PictureBuffer::PageBlock::Release() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
  mapping_ = nullptr;
  mappedBytes_ = 0;
  data_ = nullptr;
}

PictureBuffer::PictureBuffer(int level)
    : kernels_(McKernelsFor(level, KernelForm::Vector)),
      adjustLuma_(BlockKernelsFor(level, KernelForm::Vector).adjustLuma) {
  head_.format = kPlanar420;
  head_.fieldFlag = 1;
}

int PictureBuffer::SpareBytes() const { return 1024 + kSpareLines * stride_; }

// A field prediction of the last row reads at most ten lines and a sample past the luma plane.
int PictureBuffer::BelowBytes() const { return 12 * stride_; }

bool PictureBuffer::Configure(int chromaFormat, int width, int verticalSize, int extraLineBytes,
                              int reservedBytes) {
  head_.time = PictureTimeRecord{};
  head_.codingType = 0;
  head_.skipped = 0;
  head_.fieldFlag = 1;
  chromaFormat_ = chromaFormat;
  // Macroblocks cover the picture whole, so the planes hold whole macroblock columns.
  width_ = (width + 15) / 16 * 16;
  outputWidth_ = width;
  verticalSize_ = verticalSize;
  rows_ = (verticalSize + 31) / 32 * 32;
  addedRows_ = rows_ - verticalSize;
  extraLineBytes_ = extraLineBytes;
  reservedBytes_ = reservedBytes;
  stride_ = width_ + extraLineBytes;
  chromaStride_ = stride_ / 2;
  head_.format = chromaFormat == kChroma422 ? kPlanar422 : kPlanar420;
  return AllocatePlanes();
}

bool PictureBuffer::AllocatePlanes() {
  planes_.Release();
  copy_.Release();
  y_ = cb_ = cr_ = nullptr;
  head_.outputBase = nullptr;
  lumaBytes_ = rows_ * stride_;
  if (chromaFormat_ == kChroma420) {
    chromaBytes_ = lumaBytes_ / 4;
  } else if (chromaFormat_ == kChroma422) {
    chromaBytes_ = lumaBytes_ / 2;
  } else {
    head_.allocationSize = 0;
    return true;  // 4:4:4 gets no planes
  }
  head_.allocationSize = static_cast<uint32_t>(reservedBytes_ + lumaBytes_ + 2 * chromaBytes_);
  // Planes that can be lent keep their chroma past the shown picture's packed planes, so
  // that those can be put together in place. Where the luma plane and the rows below it end
  // before the packed Cb plane begins, Cb is decoded there, and only Cr is copied.
  const int shownLuma = verticalSize_ * stride_;
  const int shownChroma = ShownChromaBytes(stride_);
  const int shownBytes = shownLuma + 2 * shownChroma;
  const bool lendable = addedRows_ != 0 && width_ == outputWidth_;
  cbInPlace_ = lendable && shownLuma + shownChroma >= lumaBytes_ + BelowBytes();
  const int chromaOffset = cbInPlace_ ? shownLuma + shownChroma
                           : lendable
                               ? (std::max(lumaBytes_ + BelowBytes(), shownBytes) + 31) / 32 * 32
                               : lumaBytes_;
  const int stashBytes = lendable ? HiddenBytes() : 0;
  const size_t blockBytes =
      size_t{32} + reservedBytes_ + chromaOffset + 2 * chromaBytes_ + SpareBytes() + stashBytes;
  if (!planes_.Allocate(blockBytes)) return false;
  lent_ = false;
  y_ = Aligned(planes_.get(), reservedBytes_);
  uint8_t* const first = y_ + chromaOffset;
  cb_ = cbInPlace_ ? first : first + chromaBytes_;
  cr_ = cbInPlace_ ? first + chromaBytes_ : first;
  head_.outputBase = y_ - reservedBytes_;
  return NeedsCopy() ? AllocateCopy() : true;
}

bool PictureBuffer::AllocateCopy() {
  if (!copy_ && !copy_.Allocate(head_.allocationSize + SpareBytes())) return false;
  head_.outputBase = Aligned(copy_.get(), reservedBytes_) - reservedBytes_;
  return true;
}

bool PictureBuffer::SetAdjust(int brightness, int contrast) {
  brightness = std::clamp(brightness, -128, 128);
  contrast = std::clamp(contrast, -128, 128);
  if ((brightness != brightness_ || contrast != contrast_) && planes_) {
    if (!AllocateCopy()) return false;
  }
  brightness_ = brightness;
  contrast_ = contrast;
  if (planes_ && !NeedsCopy()) {
    head_.outputBase = y_ - reservedBytes_;
  }
  return true;
}

bool PictureBuffer::LendsPlanes() const {
  return addedRows_ != 0 && width_ == outputWidth_ && brightness_ == 0 && contrast_ == 0;
}

bool PictureBuffer::NeedsCopy() const {
  return (addedRows_ != 0 || width_ != outputWidth_ || brightness_ != 0 || contrast_ != 0) &&
         !LendsPlanes();
}

uint8_t* PictureBuffer::Stash() const { return std::max(cb_, cr_) + chromaBytes_ + SpareBytes(); }

void PictureBuffer::Reclaim() {
  if (!lent_) return;
  std::memcpy(y_ + verticalSize_ * stride_, Stash(), HiddenBytes());
  // Predictions at the bottom edge may read past the luma plane: they find zeros there, as
  // before the picture was first handed out, whatever the output left.
  std::memset(y_ + lumaBytes_, 0, BelowBytes());
  lent_ = false;
}

// The output keeps the coded size: rows of the coded width (plus the extra line bytes) and
// only the coded rows, Y then Cr then Cb, each chroma plane right after the rows before it.
void PictureBuffer::CopyOut(PictureDescriptor* descriptor) {
  Reclaim();
  if (planes_ && (NeedsCopy() || LendsPlanes())) {
    uint8_t* out = head_.outputBase + reservedBytes_;
    const int outStride = outputWidth_ + extraLineBytes_;
    const int luma = verticalSize_ * outStride;
    const int chroma = ShownChromaBytes(outStride);
    const int chromaRows = chromaFormat_ == kChroma422 ? verticalSize_ : verticalSize_ / 2;
    if (LendsPlanes()) {
      std::memcpy(Stash(), y_ + luma, HiddenBytes());
      lent_ = true;
    } else {
      CopyRows(out, outStride, y_, stride_, verticalSize_);
    }
    if (brightness_ != 0 || contrast_ != 0) adjustLuma_(out, luma, brightness_, contrast_);
    CopyRows(out + luma, outStride / 2, cr_, chromaStride_, chromaRows);
    if (!cbInPlace_ || !LendsPlanes())
      CopyRows(out + luma + chroma, outStride / 2, cb_, chromaStride_, chromaRows);
  }
  *descriptor = head_;
}

}  // namespace kalem
