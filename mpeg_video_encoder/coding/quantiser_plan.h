#pragma once

#include "mpeg_video_encoder/coding/quantiser_picture.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <cstdint>
#include <vector>

namespace venc {

// Quantisers of the plain slice coder: one for the macroblocks that changed
// since the reference, one for those that did not, the first chosen from a
// model of bytes per macroblock that each picture's outcome refines.
class QuantiserPlan {
 public:
  bool Init(VideoBitWriter* writer, int mbColumns, int mbRows, bool qScaleType, bool mpeg2,
            int controlType);
  // packedQuantiser: unchanged quantiser x 32 + changed quantiser.
  void BeginPicture(const QuantiserPicture& picture, int targetBytes, int maxBytes,
                    int packedQuantiser);
  int GetFirstQuantiser();
  int NextQuantiser();
  void EndPicture();

  int ChangedQuantiser() const { return changedQ_; }
  int UnchangedQuantiser() const { return unchangedQ_; }

 private:
  struct Model {
    float bytes;
    int quantiser;
  };

  void Plan();
  void Account();
  void Refine(Model& model, long long bits, int count, int usedQuantiser) const;

  int mbColumns_ = 0, mbRows_ = 0, mbCount_ = 0;
  std::vector<std::int32_t> quantisers_;
  bool qScaleType_ = false;
  VideoBitWriter* bitWriter_ = nullptr;
  int minimumQuantiser_ = 1;
  int controlType_ = 0;
  Model changed_[3] = {};
  Model unchanged_[3] = {};
  int unchangedQ_ = 31, changedQ_ = 31;
  int targetBytes_ = 0;
  const std::uint8_t* changedFlags_ = nullptr;
  int changedCount_ = 0;
  int codingType_ = 1;
  int macroblockIndex_ = 0;
  long long changedBits_ = 0, unchangedBits_ = 0;
  float bytesPerChanged_ = 0.0f;
};

}  // namespace venc
