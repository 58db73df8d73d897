#include "mpeg_video_encoder/input/input_converter.h"

#include <algorithm>
#include <cstring>

namespace venc {
namespace {

int RoundStride(int pixels, int extra) { return (pixels + extra) & ~31; }

}  // namespace

InputConverter::InputConverter() = default;

InputConverter::~InputConverter() {
  FreePlane(allocator, workLuma);
  FreePlane(allocator, workCb);
  FreePlane(allocator, workCr);
}

bool InputConverter::Configure(int width, int height, int codedChroma_, const InputRecord* input_,
                               KernelChoice choice) {
  if (input_ == nullptr || width <= 0 || height <= 0) return false;
  input = input_;
  codedWidth = width;
  codedHeight = height;
  interlacedInput = input->inputInterlace != 0;
  deliveredChroma = input->inputChromaFormat;
  codedChroma = codedChroma_;
  sizeCode = 0;
  offsetStage.reset();
  chromaConverter.reset();
  if (input->inputLayout == 0) offsetStage = std::make_unique<OffsetStage>(choice);
  if (deliveredChroma != codedChroma) {
    chromaConverter = std::make_unique<ChromaConverter>(deliveredChroma, codedChroma,
                                                        input->topFieldFirst != 0, choice);
  }
  statistics = std::make_unique<BlockStatistics>(choice);
  // The work planes are the first copy's destination whenever the pre-filter runs.
  if (input->preFilter != nullptr && workLuma == nullptr) {
    workLuma = AllocatePlane(allocator, LumaPlaneBytes(width, height));
    workCb = AllocatePlane(allocator, ChromaPlaneBytes(width, height));
    workCr = AllocatePlane(allocator, ChromaPlaneBytes(width, height));
    if (workLuma == nullptr || workCb == nullptr || workCr == nullptr) return false;
  }
  return true;
}

bool InputConverter::SetSizeCode(int sizeCode_, bool fieldFlag_) {
  if (input == nullptr) return false;
  if (sizeCode_ == sizeCode && fieldFlag_ == fieldFlag) return true;
  const bool halfWidth = sizeCode_ == 4 || sizeCode_ == 7;
  const bool halfHeight = sizeCode_ == 4 || sizeCode_ == 6;
  if (!halfWidth && !halfHeight && sizeCode_ != 8) return false;
  sizeCode = 0;  // until every stage has taken the new geometry
  pictureWidth = halfWidth ? codedWidth / 2 : codedWidth;
  pictureHeight = halfHeight ? codedHeight / 2 : codedHeight;
  interlaced = halfHeight ? false : interlacedInput;
  const int offset = std::max(input->lumaOffset, 0);
  const int extra = halfHeight ? 32 : 31;
  lumaStride = RoundStride(pictureWidth + offset, extra);
  chromaStride = RoundStride((pictureWidth + offset) / 2, extra);
  edges.width = pictureWidth;
  edges.height = pictureHeight;
  edges.interlaced = interlaced;
  edges.halfWidth = halfWidth;
  edges.halfHeight = halfHeight;
  edges.chromaCode = codedChroma;
  if (!ApplyGeometry(sizeCode_)) return false;
  sizeCode = sizeCode_;
  fieldFlag = fieldFlag_;
  return true;
}

bool InputConverter::ApplyGeometry(int code) {
  if (offsetStage && !offsetStage->Configure(pictureWidth, pictureHeight, input->lumaOffset,
                                             input->chromaOffset, interlaced))
    return false;
  if (chromaConverter &&
      !chromaConverter->SetGeometry(code, pictureWidth, pictureHeight, interlaced))
    return false;
  for (FrameFilter* filter : {input->preFilter, input->externalFilter}) {
    if (filter != nullptr && !filter->Reconfigure(code, pictureWidth, pictureHeight, interlaced))
      return false;
  }
  if (!statistics->Configure(code, pictureWidth, pictureHeight, lumaStride, false)) return false;
  edges.gridWidth = statistics->Columns() * statistics->BlockWidth();
  edges.gridHeight = statistics->Rows() * statistics->BlockHeight();
  return StridesFitPlanes();
}

// Every line the stages write, plus one for a shifted row's spill, must lie inside the planes.
bool InputConverter::StridesFitPlanes() const {
  const int lumaLines = std::max(edges.gridHeight, RepairedLumaLines(edges)) + 1;
  const int chromaGrid = codedChroma == 1 ? edges.gridHeight : edges.gridHeight / 2;
  const int chromaLines =
      std::max({chromaGrid, RepairedChromaLines(edges), DeliveredChromaRows()}) + 1;
  return static_cast<std::size_t>(lumaStride) * lumaLines <=
             LumaPlaneBytes(codedWidth, codedHeight) &&
         static_cast<std::size_t>(chromaStride) * chromaLines <=
             ChromaPlaneBytes(codedWidth, codedHeight);
}

int InputConverter::DeliveredChromaRows() const {
  return deliveredChroma == 1 ? pictureHeight : pictureHeight / 2;
}

Planes InputConverter::PlanarSource(const std::uint8_t* picture) const {
  auto* luma = const_cast<std::uint8_t*>(picture);  // only read
  const std::size_t lumaBytes = static_cast<std::size_t>(pictureWidth) * pictureHeight;
  const std::size_t chromaBytes =
      static_cast<std::size_t>(pictureWidth / 2) * DeliveredChromaRows();
  return {luma, luma + lumaBytes, luma + lumaBytes + chromaBytes, pictureWidth, pictureWidth / 2};
}

void InputConverter::CopyPlanar(const Planes& source, const Planes& destination) const {
  auto copy = [](const std::uint8_t* from, int fromStride, std::uint8_t* to, int toStride,
                 int width, int rows) {
    for (int y = 0; y < rows; ++y)
      std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride,
                  from + static_cast<std::ptrdiff_t>(y) * fromStride, width);
  };
  copy(source.luma, source.lumaStride, destination.luma, destination.lumaStride, pictureWidth,
       pictureHeight);
  copy(source.cb, source.chromaStride, destination.cb, destination.chromaStride, pictureWidth / 2,
       DeliveredChromaRows());
  copy(source.cr, source.chromaStride, destination.cr, destination.chromaStride, pictureWidth / 2,
       DeliveredChromaRows());
}

bool InputConverter::Convert(const std::uint8_t* picture, FrameRecord& record) {
  if (sizeCode == 0 || picture == nullptr || record.Luma() == nullptr) return false;
  FrameFilter* preFilter = input->preFilter;
  const Planes recordPlanes{record.Luma(), record.Cb(), record.Cr(), lumaStride, chromaStride};
  const Planes first = preFilter != nullptr
                           ? Planes{workLuma, workCb, workCr, lumaStride, chromaStride}
                           : recordPlanes;
  Planes filterSource = first;
  if (offsetStage) {
    offsetStage->Convert(picture, first);
  } else {
    const Planes delivered = PlanarSource(picture);
    const bool readInPlace = preFilter != nullptr && !chromaConverter &&
                             delivered.lumaStride == lumaStride &&
                             delivered.chromaStride == chromaStride;
    if (readInPlace) {
      filterSource = delivered;
    } else {
      CopyPlanar(delivered, first);
    }
  }
  if (chromaConverter) chromaConverter->Convert(first);
  if (preFilter != nullptr && !preFilter->Filter(filterSource, recordPlanes)) return false;
  if (input->externalFilter != nullptr) input->externalFilter->Filter(recordPlanes, recordPlanes);
  RepairEdges(recordPlanes, edges);
  statistics->Compute(record.Luma(), record.Means(), record.Activities());
  record.SetGeometry(lumaStride, chromaStride, RepairedLumaLines(edges), RepairedChromaLines(edges),
                     pictureWidth, pictureHeight);
  return true;
}

}  // namespace venc
