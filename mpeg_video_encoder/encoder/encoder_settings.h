#pragma once

#include <cstdint>

namespace venc {

class LimitedChrono;

// The whole coding configuration of one run, as Open receives it.
struct EncoderSettings {
  int width = 0;
  int height = 0;
  bool adaptiveSize = false;
  bool mpeg2 = true;
  int coderVariant = 1;  // 1 rate-controlled, 0 fixed quantisers
  bool progressiveInput = false;
  bool topFieldFirst = true;
  int forcedSizeChoice = 0;  // 1 full, 2 half height, 3 half width, 4 half both; 0 from the presets
  bool nativeInput = true;   // the board's packed 4:2:2 layout, else planar 4:2:0
  bool chroma422 = false;
  std::int32_t fixedQuantisers[3] = {1, 2, 3};
  int bitRateControl = 0;
  std::int64_t bitRate = 0;
  std::int64_t maxBitRate = 0;
  float pictureRate = 25.0f;
  int gopSize = 12;
  int referenceDistance = 3;
  bool closedGroups = false;
  int rateArgument = 0;
  int encodedImageDistance = 1;
  int motionSettingA = 128;
  const std::uint8_t* macroblockMask = nullptr;
  int profile = 4;
  int level = 8;
  bool dvd = false;
  bool svcd = false;
  bool vcd = false;
  double aspectRatio = 4.0 / 3.0;
  bool preFilterOn = false;
  bool sceneDetection = false;
  bool callerSceneCuts = false;
  std::int32_t* deliveredWidth = nullptr;
  std::int32_t* deliveredHeight = nullptr;
  LimitedChrono* timer = nullptr;
};

}  // namespace venc
