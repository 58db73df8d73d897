#pragma once

#include "mpeg_video_encoder/coding/quantiser_picture.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <cstdint>
#include <vector>

namespace venc {

// Quantisers of the rate-controlled slice coder: finer for flat macroblocks,
// coarser for busy ones around the rate controller's value, raised a step for
// the rest of the picture whenever a row overdraws its share of the budget.
class AdaptiveQuantiser {
 public:
  bool Init(VideoBitWriter* writer, int mbColumns, int mbRows, bool qScaleType, bool mpeg2,
            int controlType);
  void BeginPicture(const QuantiserPicture& picture, float quantiser, int targetBytes,
                    int maxBytes);
  // The first macroblock's quantiser, without taking a macroblock.
  int GetQuantiserScale() const;
  // The quantiser of the next macroblock in raster order.
  int NextQuantiser();
  // What the picture was coded with, for the rate controller's model.
  float GetPictureQuantiser();

  int TargetBytes() const { return targetBytes_; }

 private:
  void SetRowBudgets(int codingType);
  void SetActivityQuantisers(const QuantiserPicture& picture);
  int ActivityClass(const QuantiserPicture& picture, int index) const;
  void MarkSensitive(const QuantiserPicture& picture);
  void CloseRow();
  int Limit(int q) const;

  int mbColumns_ = 0, mbRows_ = 0, mbCount_ = 0;
  std::vector<std::int32_t> quantisers_;
  std::vector<std::int32_t> classes_;
  std::vector<std::int32_t> rowBudget_;
  std::vector<std::uint8_t> sensitive_;
  bool qScaleType_ = false;
  VideoBitWriter* bitWriter_ = nullptr;
  bool mpeg2_ = true;
  int minimumQuantiser_ = 1;
  int controlType_ = 0;

  float startQuantiser_ = 0.0f;
  float baseQuantiser_ = 0.0f;
  int baseQ_ = 0;
  int activityShift_ = 8;
  int targetBytes_ = 0, maximumBytes_ = 0;
  int rowTarget_ = 0, rowThreshold_ = 0;
  int rowOffset_ = 0, offsetSum_ = 0;
  long long quantiserSum_ = 0;
  int startBytes_ = 0, bytesAtRowEnd_ = 0;
  int row_ = 0, column_ = 0, macroblockIndex_ = 0;
  int rowsClosed_ = 0;
};

}  // namespace venc
