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

  int TargetBytes() const { return targetBytes; }
  int MaximumBytes() const { return maximumBytes; }
  int RowBudget(int row) const { return rowBudget[static_cast<std::size_t>(row)]; }

 private:
  void SetRowBudgets(int codingType);
  void SetActivityQuantisers(const QuantiserPicture& picture);
  int ActivityClass(const QuantiserPicture& picture, int index) const;
  void MarkSensitive(const QuantiserPicture& picture);
  void CloseRow();
  int Limit(int q) const;

  int mbColumns = 0, mbRows = 0, mbCount = 0;
  std::vector<std::int32_t> quantisers;
  std::vector<std::int32_t> classes;
  std::vector<std::int32_t> rowBudget;
  std::vector<std::uint8_t> sensitive;
  bool qScaleType = false;
  VideoBitWriter* bitWriter = nullptr;
  bool mpeg2 = true;
  int minimumQuantiser = 1;
  int controlType = 0;

  float startQuantiser = 0.0f;
  float baseQuantiser = 0.0f;
  int baseQ = 0;
  int activityShift = 8;
  int targetBytes = 0, maximumBytes = 0;
  int rowTarget = 0, rowThreshold = 0;
  int rowOffset = 0, offsetSum = 0;
  long long quantiserSum = 0;
  int startBytes = 0, bytesAtRowEnd = 0;
  int row = 0, column = 0, macroblockIndex = 0;
  int rowsClosed = 0;
};

}  // namespace venc
