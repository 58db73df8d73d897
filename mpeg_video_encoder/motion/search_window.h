#pragma once

#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/motion/analysis_picture.h"
#include "mpeg_video_encoder/motion/search_geometry.h"

#include <vector>

namespace venc {

// One search mode of the adaptive searcher: window limits and block offsets computed once per
// format, and the result arrays of the direction being searched.
class SearchWindow {
 public:
  void Init(const VideoFormat& format, int mode);
  // False for an unknown size code.
  bool Prepare(const PictureFacts& current, const PictureFacts& reference, int sizeCode,
               bool threshold);
  void SetBlock(int column, int row);

  int Mode() const { return mode; }
  const SearchGeometry& Geometry() const { return geometry; }
  int Index() const { return index; }
  int Columns() const { return columns; }
  const SearchLimits& Limits() const { return limits[index]; }
  const std::uint8_t* CurrentBlock() const { return currentBlock; }
  const std::uint8_t* ReferenceBlock() const { return referenceBlock; }
  int Stride() const { return stride; }
  SadDims Dims() const { return dims; }
  std::uint16_t Threshold() const { return threshold; }
  MotionVector* Vectors() const { return vectors; }
  std::uint16_t* Costs() const { return costs; }

 private:
  void Recompute(int sizeCode, int lumaStride);

  int mode = kFrameSearch;
  int columns = 0, rows = 0;
  std::vector<SearchLimits> limits;
  std::vector<int> offsets;
  SearchGeometry geometry;
  int geometryStride = -1;
  int stride = 0;
  SadDims dims{16, 16};
  bool useThreshold = false;
  std::uint16_t threshold = 0;
  const std::uint8_t* currentLuma = nullptr;
  const std::uint8_t* referenceLuma = nullptr;
  MotionVector* vectors = nullptr;
  std::uint16_t* costs = nullptr;

  int index = 0;
  const std::uint8_t* currentBlock = nullptr;
  const std::uint8_t* referenceBlock = nullptr;
};

}  // namespace venc
