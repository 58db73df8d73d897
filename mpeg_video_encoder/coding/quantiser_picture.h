#pragma once

#include <cstdint>

namespace venc {

// What the quantiser controls read of a picture and its frame record; the
// per-macroblock arrays are indexed columns x row + column.
struct QuantiserPicture {
  int codingType = 1;  // 1 I, 2 P, 3 B
  int sizeCode = 8;
  const std::uint8_t* changeFlags = nullptr;
  int changedCount = 0;
  const std::uint16_t* activities = nullptr;
  const std::int32_t* predictionModes = nullptr;  // 0 intra
  const std::uint16_t* chosenCosts = nullptr;
};

}  // namespace venc
