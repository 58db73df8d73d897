#pragma once

#include <cstdint>

namespace venc {

// MacroblockInfo::motionType: frame_motion_type in a frame picture, field_motion_type in a field.
constexpr std::uint8_t kFieldMotion = 1;  // field prediction
constexpr std::uint8_t kFrameMotion = 2;  // frame prediction, also the frame picture's skip form

// Everything the macroblock writer needs of one coded macroblock besides its blocks.
struct MacroblockInfo {
  std::int32_t addressIncrement = 0;  // filled by the writer
  // Half-sample vectors {horizontal, vertical}: [first, forward], [first, backward],
  // [second, forward], [second, backward].
  std::int32_t vectors[4][2] = {};
  std::uint8_t skipCandidate = 0;
  std::uint8_t quantChanged = 0;
  std::uint8_t forward = 0;
  std::uint8_t backward = 0;
  std::uint8_t coded = 0;
  std::uint8_t intra = 0;
  std::int32_t quantiserCode = 0;
  std::uint8_t codedBlockPattern = 0;  // 4:2:0 six bits, 4:2:2 eight; first block in the top bit
  std::int32_t dualPrimeVectors[2] = {};
  std::uint8_t motionType = kFrameMotion;
  std::uint8_t dctType = 0;
  std::uint8_t vectorCount = 1;
  std::uint8_t frameVectorFormat = 1;  // 0: field vectors
  std::uint8_t dualPrime = 0;
  // motion_vertical_field_select [0][forward], [0][backward], [1][forward], [1][backward].
  std::uint8_t fieldSelect[4] = {0, 0, 1, 1};

  void Reset() { *this = MacroblockInfo{}; }
};

}  // namespace venc
