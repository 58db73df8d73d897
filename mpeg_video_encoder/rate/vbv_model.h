#pragma once

#include <cstdint>

namespace venc {

// The decoder's video buffer as the rate controllers see it, counted in bits:
// how much a picture may take without emptying it, the vbv_delay that tells a
// decoder when to start, and the zero bytes that keep it from overfilling.
class VbvModel {
 public:
  virtual ~VbvModel() = default;

  // Starts three quarters full, or one picture below full when that is lower.
  void InitFixed(bool enabled, int bitrate, float pictureRate, int bufferSize);
  // Starts fuller the smaller the first intra picture is expected to be.
  void InitTargeted(bool enabled, int bitrate, float pictureRate, int bufferSize,
                    int firstIntraBits);

  // headerBytes: sequence and group headers already written before the picture.
  void BeginPicture(int headerBytes, int* maxBytes, int* vbvDelay);
  // pictureBytes: the picture after those headers. Returns the stuffing bytes due.
  int EndPicture(int pictureBytes);

  int GetFullnessBytes() const { return fullness_ >> 3; }
  int GetSizeBytes() const { return size_ >> 3; }

 private:
  void InitCommon(bool enabled, int bitrate, float pictureRate, int bufferSize);

  std::int32_t bitsPerPicture_ = 0;
  std::int32_t fullnessBefore_ = 0;
  std::int32_t bitrate_ = 0;
  std::int32_t fullness_ = 0;
  std::int32_t size_ = 0;
  bool enabled_ = false;
};

}  // namespace venc
