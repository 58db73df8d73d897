/*
 * Holds the state of one search mode while macroblocks are searched one after another. A searcher
 * prepares the window for a picture pair, moves it with SetBlock and reads blocks, limits and
 * stride through the accessors, then writes its results through the vector and cost pointers.
 * Those pointers, like the luma pointers, refer to buffers owned by the pictures.
 */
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
  // Needs a successful Prepare first, and column and row inside the picture, as neither is
  // checked.
  void SetBlock(int column, int row);

  int Mode() const { return mode_; }
  const SearchGeometry& Geometry() const { return geometry_; }
  int Index() const { return index_; }
  int Columns() const { return columns_; }
  const SearchLimits& Limits() const { return limits_[index_]; }
  const std::uint8_t* CurrentBlock() const { return currentBlock_; }
  const std::uint8_t* ReferenceBlock() const { return referenceBlock_; }
  int Stride() const { return stride_; }
  SadDims Dims() const { return dims_; }
  std::uint16_t Threshold() const { return threshold_; }
  // Start of the whole picture's array, not of the current block; Index() gives the entry.
  MotionVector* Vectors() const { return vectors_; }
  std::uint16_t* Costs() const { return costs_; }

 private:
  void Recompute(int sizeCode, int lumaStride);

  int mode_ = kFrameSearch;
  int columns_ = 0, rows_ = 0;
  std::vector<SearchLimits> limits_;
  std::vector<int> offsets_;
  SearchGeometry geometry_;
  // Luma stride the offsets were computed for, as opposed to stride_, which is doubled in field
  // modes.
  int geometryStride_ = -1;
  int stride_ = 0;
  SadDims dims_{16, 16};
  bool useThreshold_ = false;
  // Stays 0 when Prepare is called without threshold use.
  std::uint16_t threshold_ = 0;
  const std::uint8_t* currentLuma_ = nullptr;
  const std::uint8_t* referenceLuma_ = nullptr;
  MotionVector* vectors_ = nullptr;
  std::uint16_t* costs_ = nullptr;

  int index_ = 0;
  const std::uint8_t* currentBlock_ = nullptr;
  const std::uint8_t* referenceBlock_ = nullptr;
};

}  // namespace venc
