#pragma once

#include <cstdint>

namespace venc {

// The coding configuration as Open receives it, for the compliance check.
struct ComplianceRequest {
  bool mpeg2 = true;
  int bitRateControl = 0;  // 0 constant, 1 variable, 2 constant quality
  std::int64_t bitRate = 0;
  std::int64_t maxBitRate = 0;
  float pictureRate = 25.0f;
  int profile = 4;  // 1 High, 4 Main, 5 Simple, 0 the 4:2:2 profile
  int level = 8;    // 4 High, 8 Main, 10 Low; 5 the 4:2:2 profile's Main level
  int n = 12;
  int m = 3;
  bool dvd = false;
  bool svcd = false;
  bool vcd = false;
  double aspectRatio = 4.0 / 3.0;
  int chromaCode = 2;  // 2 4:2:0, 1 4:2:2
  int width = 720;
  int height = 576;
  bool progressiveInput = false;
};

// What an accepted configuration fixes for the headers and the rate control.
struct HeaderValues {
  int intraDcPrecision = 8;
  bool intraVlcFormat = false;
  bool qScaleType = false;
  bool progressiveSequence = false;
  bool progressiveFrame = false;
  bool framePredFrameDct = false;
  bool vbvModel = false;
  bool clearTopFieldFirst = false;  // progressive sequences carry top_field_first 0
  std::int64_t bitRate = 0;         // the request's, or the level's cap in constant quality
  std::int64_t headerBitRate = 0;   // kVariableBitRate marks an MPEG-1 variable rate
  std::int64_t vbvBufferSize = 0;
  bool constrainedParameters = false;
  int maxFCodes[4] = {1, 1, 1, 1};  // forward h, v, backward h, v
  bool lowDelay = false;
};

// Accepts or refuses the configuration for the form it asks for (DVD, SVCD,
// VCD, or MPEG-1 / MPEG-2 with a profile and level) and fills in the values.
bool CheckCompliance(const ComplianceRequest& request, HeaderValues& values);

}  // namespace venc
