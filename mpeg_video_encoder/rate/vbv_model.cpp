#include "mpeg_video_encoder/rate/vbv_model.h"

#include <algorithm>

namespace venc {

namespace {
// Bits kept back from the configured buffer, and the margin a picture may not eat into.
constexpr std::int32_t kReserveBits = 4000;
constexpr std::int64_t kMarginBits = 32000;
constexpr int kVariableRateDelay = 65535;
constexpr int kLargestDelay = 65534;
}  // namespace

void VbvModel::InitCommon(bool on, int rate, float pictureRate, int bufferSize) {
  enabled = on;
  bitrate = rate;
  size = bufferSize - kReserveBits;
  bitsPerPicture =
      static_cast<std::int32_t>(static_cast<double>(rate) / static_cast<double>(pictureRate));
}

void VbvModel::InitFixed(bool on, int rate, float pictureRate, int bufferSize) {
  InitCommon(on, rate, pictureRate, bufferSize);
  const auto threeQuarters = static_cast<std::int32_t>(std::int64_t{size} * 6 / 8);
  fullness = enabled ? std::min(threeQuarters, size - bitsPerPicture) : size;
}

void VbvModel::InitTargeted(bool on, int rate, float pictureRate, int bufferSize,
                            int firstIntraBits) {
  InitCommon(on, rate, pictureRate, bufferSize);
  const std::int32_t excess = std::max(0, size - firstIntraBits - 48000);
  fullness = (enabled ? size - excess / 3 : size) - bitsPerPicture;
}

void VbvModel::BeginPicture(int headerBytes, int* maxBytes, int* vbvDelay) {
  std::int32_t before = fullness + bitsPerPicture - 8 * headerBytes;
  if (before > size) before = size - 8 * headerBytes;
  fullnessBefore = before;
  const std::int64_t room = ((before - kMarginBits) * 15) >> 7;
  *maxBytes = room < 0 ? 0 : static_cast<int>(room);
  if (!enabled) {
    *vbvDelay = kVariableRateDelay;
    return;
  }
  // A buffer already below empty has no meaningful delay; 0 keeps the field in range.
  const double delay = static_cast<double>(before) * 90000.0 / static_cast<double>(bitrate);
  *vbvDelay = static_cast<int>(std::clamp(delay, 0.0, static_cast<double>(kLargestDelay)));
}

int VbvModel::EndPicture(int pictureBytes) {
  fullness = fullnessBefore - 8 * pictureBytes;
  if (!enabled) return 0;
  const std::int32_t over = fullness + bitsPerPicture - size;
  if (over < 0) return 0;
  const int stuffing = (over + 7) >> 3;
  fullness -= 8 * stuffing;
  return stuffing;
}

}  // namespace venc
