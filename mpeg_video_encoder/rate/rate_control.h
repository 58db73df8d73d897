#pragma once

#include "mpeg_video_encoder/rate/vbv_model.h"

#include <memory>
#include <vector>

namespace venc {

// Bit-rate control types of the encoder's configuration.
enum BitrateControlType : int { BCT_CBR = 0, BCT_VBR = 1, BCT_VBR_Q = 2 };

// What every controller is set up from, once per encoder opening.
struct RateControlSettings {
  bool qScaleType = false;
  bool mpeg2 = true;
  int vbvBufferSize = 0;        // bits
  int fixedQuantisers[3] = {};  // I, P, B
  int width = 0;
  int height = 0;
  int gopSize = 1;            // N
  int referenceDistance = 0;  // M
  bool uniformGroups = false;
  float pictureRate = 25.0f;
  int bitRate = 0;     // average, bits per second
  int maxBitRate = 0;  // bits per second
  bool vbv = true;
  int encodedImageDistance = 1;
};

// The picture being coded, as far as rate control cares.
struct RatePicture {
  int codingType = 1;        // 1 I, 2 P, 3 B
  bool bypass = false;       // a repeated picture between encoded images
  bool patternFlag = false;  // made progressive by rebuilding one field
};

// The controller's word on one picture before it is coded.
struct RateDecision {
  float quantiser = 31.0f;  // where the slice coder's quantiser control starts
  int vbvDelay = 65535;
  int targetBytes = 0;
  int maxBytes = 0;
};

// The group budget and buffer model the four controllers share.
class VideoRateControlBase {
 public:
  VideoRateControlBase();
  virtual ~VideoRateControlBase() = default;

  virtual bool Init(const RateControlSettings& settings) = 0;
  // headerBytes: sequence and group headers written in front of the picture.
  virtual RateDecision BeginPicture(const RatePicture& picture, int headerBytes) = 0;
  // pictureBytes: the picture header and slices. Returns the zero bytes to write after it.
  virtual int EndPicture(int pictureBytes, float quantiser) = 0;

  int TypeTarget(int codingType) const { return typeTarget[codingType - 1]; }
  double PlannedBytes(int position) const {
    return picturePlan[static_cast<std::size_t>(position)];
  }

 protected:
  // Spreads the rate over one steady group by picture type; seeds the complexities.
  void InitGop(const RateControlSettings& settings, int bitRate);
  void Latch(const RatePicture& picture);
  static int Index(int codingType) { return codingType - 1; }

  std::vector<double> picturePlan;
  float typeWeight[3];
  int typeTarget[3] = {};
  VbvModel vbv;
  int pictureCounter = 0;
  int gopSize = 1;
  double complexity[3] = {};
  bool bypass = false;
  bool patternFlag = false;
  int codingType = 1;
  bool qScaleType = false;
};

// The controller for the coder variant and bit-rate control type: the fixed-quantiser
// one for the plain coder, else by the type.
std::unique_ptr<VideoRateControlBase> CreateRateControl(bool adaptiveCoder, int controlType);

}  // namespace venc
