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

  int ChangedQuantiser() const { return changedQ; }
  int UnchangedQuantiser() const { return unchangedQ; }

 private:
  struct Model {
    float bytes;
    int quantiser;
  };

  void Plan();
  void Account();
  void Refine(Model& model, long long bits, int count, int usedQuantiser) const;

  int mbColumns = 0, mbRows = 0, mbCount = 0;
  std::vector<std::int32_t> quantisers;
  bool qScaleType = false;
  VideoBitWriter* bitWriter = nullptr;
  int minimumQuantiser = 1;
  int controlType = 0;
  Model changed[3] = {};
  Model unchanged[3] = {};
  int unchangedQ = 31, changedQ = 31;
  int targetBytes = 0;
  const std::uint8_t* changedFlags = nullptr;
  int changedCount = 0;
  int codingType = 1;
  int macroblockIndex = 0;
  long long changedBits = 0, unchangedBits = 0;
  float bytesPerChanged = 0.0f;
};

}  // namespace venc
