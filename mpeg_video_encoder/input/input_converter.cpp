/*
 * Turns a delivered picture into the planes, block statistics and geometry of a frame record.
 * Configure decides which stages exist, SetSizeCode derives the picture size and strides and hands
 * them to the stages, and Convert refuses to run until that has succeeded. With a pre-filter the
 * picture is normally unpacked or copied into the work planes and filtered from there into the
 * record; otherwise it goes straight into the record. The input record is held by pointer and read
 * again in later calls, so it must stay alive between them.
 */
#include "mpeg_video_encoder/input/input_converter.h"

#include <algorithm>
#include <cstring>

namespace venc {
namespace {

// The result is a multiple of 32. With extra 31 a width of 704 stays 704, while extra 32 moves it
// up to 736; 720 gives 736 with either.
int RoundStride(int pixels, int extra) { return (pixels + extra) & ~31; }

}  // namespace

InputConverter::InputConverter() = default;

InputConverter::~InputConverter() {
  FreePlane(allocator_, workLuma_);
  FreePlane(allocator_, workCb_);
  FreePlane(allocator_, workCr_);
}

bool InputConverter::Configure(int width, int height, int codedChroma, const InputRecord* input,
                               KernelChoice choice) {
  if (input == nullptr || width <= 0 || height <= 0) return false;
  input_ = input;
  codedWidth_ = width;
  codedHeight_ = height;
  interlacedInput_ = input_->inputInterlace != 0;
  deliveredChroma_ = input_->inputChromaFormat;
  codedChroma_ = codedChroma;
  sizeCode_ = 0;
  offsetStage_.reset();
  chromaConverter_.reset();
  if (input_->inputLayout == 0) offsetStage_ = std::make_unique<OffsetStage>(choice);
  if (deliveredChroma_ != codedChroma_) {
    chromaConverter_ = std::make_unique<ChromaConverter>(deliveredChroma_, codedChroma_,
                                                         input_->topFieldFirst != 0, choice);
  }
  statistics_ = std::make_unique<BlockStatistics>(choice);
  // The work planes are the first copy's destination whenever the pre-filter runs.
  if (input_->preFilter != nullptr && workLuma_ == nullptr) {
    workLuma_ = AllocatePlane(allocator_, LumaPlaneBytes(width, height));
    workCb_ = AllocatePlane(allocator_, ChromaPlaneBytes(width, height));
    workCr_ = AllocatePlane(allocator_, ChromaPlaneBytes(width, height));
    if (workLuma_ == nullptr || workCb_ == nullptr || workCr_ == nullptr) return false;
  }
  return true;
}

bool InputConverter::SetSizeCode(int sizeCode, bool fieldFlag) {
  if (input_ == nullptr) return false;
  if (sizeCode == sizeCode_ && fieldFlag == fieldFlag_) return true;
  // Code 4 halves both directions, 6 the height, 7 the width and 8 neither.
  const bool halfWidth = sizeCode == 4 || sizeCode == 7;
  const bool halfHeight = sizeCode == 4 || sizeCode == 6;
  if (!halfWidth && !halfHeight && sizeCode != 8) return false;
  sizeCode_ = 0;  // until every stage has taken the new geometry
  pictureWidth_ = halfWidth ? codedWidth_ / 2 : codedWidth_;
  pictureHeight_ = halfHeight ? codedHeight_ / 2 : codedHeight_;
  // A half-height picture is treated as progressive even when the input is interlaced.
  interlaced_ = halfHeight ? false : interlacedInput_;
  // A negative offset does not shorten the stride, which still has to hold the full picture width.
  const int offset = std::max(input_->lumaOffset, 0);
  const int extra = halfHeight ? 32 : 31;
  // For a coded width of 720 without offset, code 4 gives luma (360 + 32) & ~31 = 384 and chroma
  // (180 + 32) & ~31 = 192. Chroma is rounded on its own and need not be half of luma: code 8
  // gives 736 and 384.
  lumaStride_ = RoundStride(pictureWidth_ + offset, extra);
  chromaStride_ = RoundStride((pictureWidth_ + offset) / 2, extra);
  edges_.width = pictureWidth_;
  edges_.height = pictureHeight_;
  edges_.interlaced = interlaced_;
  edges_.halfWidth = halfWidth;
  edges_.halfHeight = halfHeight;
  edges_.chromaCode = codedChroma_;
  if (!ApplyGeometry(sizeCode)) return false;
  sizeCode_ = sizeCode;
  fieldFlag_ = fieldFlag;
  return true;
}

bool InputConverter::ApplyGeometry(int code) {
  if (offsetStage_ && !offsetStage_->Configure(pictureWidth_, pictureHeight_, input_->lumaOffset,
                                               input_->chromaOffset, interlaced_))
    return false;
  if (chromaConverter_ &&
      !chromaConverter_->SetGeometry(code, pictureWidth_, pictureHeight_, interlaced_))
    return false;
  for (FrameFilter* filter : {input_->preFilter, input_->externalFilter}) {
    if (filter != nullptr && !filter->Reconfigure(code, pictureWidth_, pictureHeight_, interlaced_))
      return false;
  }
  if (!statistics_->Configure(code, pictureWidth_, pictureHeight_, lumaStride_, false))
    return false;
  // The block grid in pixels, available once the statistics stage is configured; the plane check
  // below depends on it.
  edges_.gridWidth = statistics_->Columns() * statistics_->BlockWidth();
  edges_.gridHeight = statistics_->Rows() * statistics_->BlockHeight();
  return StridesFitPlanes();
}

// Every line the stages write, plus one for a shifted row's spill, must lie inside the planes.
bool InputConverter::StridesFitPlanes() const {
  const int lumaLines = std::max(edges_.gridHeight, RepairedLumaLines(edges_)) + 1;
  const int chromaGrid = codedChroma_ == 1 ? edges_.gridHeight : edges_.gridHeight / 2;
  const int chromaLines =
      std::max({chromaGrid, RepairedChromaLines(edges_), DeliveredChromaRows()}) + 1;
  return static_cast<std::size_t>(lumaStride_) * lumaLines <=
             LumaPlaneBytes(codedWidth_, codedHeight_) &&
         static_cast<std::size_t>(chromaStride_) * chromaLines <=
             ChromaPlaneBytes(codedWidth_, codedHeight_);
}

int InputConverter::DeliveredChromaRows() const {
  return deliveredChroma_ == 1 ? pictureHeight_ : pictureHeight_ / 2;
}

Planes InputConverter::PlanarSource(const std::uint8_t* picture) const {
  auto* luma = const_cast<std::uint8_t*>(picture);  // only read
  const std::size_t lumaBytes = static_cast<std::size_t>(pictureWidth_) * pictureHeight_;
  // A 720x576 4:2:2 picture has 414720 luma bytes and 207360 in each chroma plane, which puts Cr
  // at byte 622080.
  const std::size_t chromaBytes =
      static_cast<std::size_t>(pictureWidth_ / 2) * DeliveredChromaRows();
  return {luma, luma + lumaBytes, luma + lumaBytes + chromaBytes, pictureWidth_, pictureWidth_ / 2};
}

void InputConverter::CopyPlanar(const Planes& source, const Planes& destination) const {
  auto copy = [](const std::uint8_t* from, int fromStride, std::uint8_t* to, int toStride,
                 int width, int rows) {
    // Rows are copied one at a time because the two strides may differ; destination bytes beyond
    // the picture width keep their old values.
    for (int y = 0; y < rows; ++y)
      std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride,
                  from + static_cast<std::ptrdiff_t>(y) * fromStride, width);
  };
  copy(source.luma, source.lumaStride, destination.luma, destination.lumaStride, pictureWidth_,
       pictureHeight_);
  copy(source.cb, source.chromaStride, destination.cb, destination.chromaStride, pictureWidth_ / 2,
       DeliveredChromaRows());
  copy(source.cr, source.chromaStride, destination.cr, destination.chromaStride, pictureWidth_ / 2,
       DeliveredChromaRows());
}

bool InputConverter::Convert(const std::uint8_t* picture, FrameRecord& record) {
  if (sizeCode_ == 0 || picture == nullptr || record.Luma() == nullptr) return false;
  FrameFilter* preFilter = input_->preFilter;
  const Planes recordPlanes{record.Luma(), record.Cb(), record.Cr(), lumaStride_, chromaStride_};
  const Planes first = preFilter != nullptr
                           ? Planes{workLuma_, workCb_, workCr_, lumaStride_, chromaStride_}
                           : recordPlanes;
  Planes filterSource = first;
  if (offsetStage_) {
    offsetStage_->Convert(picture, first);
  } else {
    const Planes delivered = PlanarSource(picture);
    // The copy is skipped only if no chroma conversion has to modify the source and both strides
    // match. At code 8 without offset a 704-wide picture is filtered where it lies, while a
    // 720-wide one is copied because its stride here is 736.
    const bool readInPlace = preFilter != nullptr && !chromaConverter_ &&
                             delivered.lumaStride == lumaStride_ &&
                             delivered.chromaStride == chromaStride_;
    if (readInPlace) {
      filterSource = delivered;
    } else {
      CopyPlanar(delivered, first);
    }
  }
  if (chromaConverter_) chromaConverter_->Convert(first);
  // A failed filter ends the call before the statistics and geometry of the record are updated.
  if (preFilter != nullptr && !preFilter->Filter(filterSource, recordPlanes)) return false;
  if (input_->externalFilter != nullptr) input_->externalFilter->Filter(recordPlanes, recordPlanes);
  // Repair follows both filters, since they write the record planes, and precedes the statistics,
  // which read luma over whole blocks.
  RepairEdges(recordPlanes, edges_);
  statistics_->Compute(record.Luma(), record.Means(), record.Activities());
  record.SetGeometry(lumaStride_, chromaStride_, RepairedLumaLines(edges_),
                     RepairedChromaLines(edges_), pictureWidth_, pictureHeight_);
  return true;
}

}  // namespace venc
