#pragma once

#include "mpeg_video_encoder/coding/block_layout.h"
#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/common/macroblock_info.h"
#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/kernels/mc_kernels.h"

#include <cstdint>

namespace venc {

// The macroblock coder's first stage: intra samples, or the prediction error
// against one or two references at full or half sample precision, as 16-bit
// blocks ready for the forward transform. Works at the picture's stored
// resolution (size codes 4, 6, 7, 8).
class MotionCompensator {
 public:
  bool Init(const VideoFormat& format);
  bool PrepareIntra(int sizeCode, const FrameRecord& picture);
  // keepPrediction: the picture is reconstructed, so the prediction is kept too.
  bool PrepareP(int sizeCode, const FrameRecord& picture, const FrameRecord& reference,
                bool keepPrediction);
  bool PrepareB(int sizeCode, const FrameRecord& picture, const FrameRecord* forward,
                const FrameRecord* backward);

  // Phase F, V, H or B of a vector's half-sample bits.
  static int Phase(int horizontal, int vertical) { return 2 * (horizontal & 1) + (vertical & 1); }

  // Blocks lie LinesFetched() x 8 values apart; the prediction StoredBlockHeight() x 8.
  bool FetchIntra(int column, int row, std::int16_t* output, bool frameDct) const;
  // direction 0 forward, 1 backward; vectors, field selects and motion type from info.
  bool FetchPredicted(int column, int row, std::int16_t* prediction, std::int16_t* error,
                      bool frameDct, int direction, const MacroblockInfo& info) const;
  bool FetchBidirectional(int column, int row, std::int16_t* error, bool frameDct,
                          const MacroblockInfo& info) const;

  int LinesFetched() const { return linesFetched_; }
  int StoredBlockHeight() const { return geometry_.blockRows; }

 private:
  struct Vector {
    int x, y;    // half samples of the block's plane at stored resolution
    int select;  // reference field of field motion
  };
  // One direction's motion for the macroblock being fetched.
  struct Motion {
    const std::uint8_t* const* planes;
    const MacroblockInfo* info;
    int direction;
    bool field;
  };
  struct Row {
    const std::uint8_t* reference;
    int stride;  // between the rows a vertical half sample averages
    int phase;
  };

  bool SetGeometry(int sizeCode);
  void SetStrides(const FrameRecord& picture);
  Vector PlaneVector(const MacroblockInfo& info, int slot, int plane) const;
  Row ReferenceRow(const Motion& m, int plane, int x, int y) const;
  const std::uint8_t* Current(int plane, int x, int y) const;
  // Whole-block kernel calls serve blocks of one field under field motion and
  // frame blocks under frame motion; the other pairings go a row at a time.
  static bool WholeBlock(const BlockPlace& place, const Motion& m) {
    return m.field == (place.rowStep == 2);
  }
  void PredictBlock(const BlockPlace& place, const Motion& m, std::int16_t* prediction,
                    std::int16_t* error) const;
  void PredictBlockTwice(const BlockPlace& place, const Motion& first, const Motion& second,
                         std::int16_t* error) const;

  McKernels kernels_{};
  const McOneFn* oneReference_ = nullptr;
  int sizeCode_ = 0;
  int linesFetched_ = 8;
  int horizontalFactor_ = 1, verticalFactor_ = 1;
  BlockGeometry geometry_;
  int strides_[3] = {};
  const std::uint8_t* current_[3] = {};
  const std::uint8_t* forward_[3] = {};
  const std::uint8_t* backward_[3] = {};
};

}  // namespace venc
