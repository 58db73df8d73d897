/*
 * Buffer fullness is carried from picture to picture in bits. An Init call sets the starting
 * level, BeginPicture adds one picture's worth of channel bits and derives the limits from the
 * result, and EndPicture subtracts the coded size from that same stored level. The two calls
 * therefore have to come in pairs and in that order.
 */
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
  enabled_ = on;
  bitrate_ = rate;
  size_ = bufferSize - kReserveBits;
  bitsPerPicture_ =
      static_cast<std::int32_t>(static_cast<double>(rate) / static_cast<double>(pictureRate));
}

void VbvModel::InitFixed(bool on, int rate, float pictureRate, int bufferSize) {
  InitCommon(on, rate, pictureRate, bufferSize);
  const auto threeQuarters = static_cast<std::int32_t>(std::int64_t{size_} * 6 / 8);
  // The cap leaves space for the refill that the first BeginPicture adds.
  fullness_ = enabled_ ? std::min(threeQuarters, size_ - bitsPerPicture_) : size_;
}

void VbvModel::InitTargeted(bool on, int rate, float pictureRate, int bufferSize,
                            int firstIntraBits) {
  InitCommon(on, rate, pictureRate, bufferSize);
  const std::int32_t excess = std::max(0, size_ - firstIntraBits - 48000);
  fullness_ = (enabled_ ? size_ - excess / 3 : size_) - bitsPerPicture_;
}

void VbvModel::BeginPicture(int headerBytes, int* maxBytes, int* vbvDelay) {
  std::int32_t before = fullness_ + bitsPerPicture_ - 8 * headerBytes;
  if (before > size_) before = size_ - 8 * headerBytes;
  fullnessBefore_ = before;
  // Multiplying by 15 and shifting by 7 converts bits to bytes and keeps 15/16 of them: a level of
  // 160000 gives 128000 * 15 >> 7 = 15000 bytes.
  const std::int64_t room = ((before - kMarginBits) * 15) >> 7;
  *maxBytes = room < 0 ? 0 : static_cast<int>(room);
  if (!enabled_) {
    *vbvDelay = kVariableRateDelay;
    return;
  }
  // A buffer already below empty has no meaningful delay; 0 keeps the field in range.
  const double delay = static_cast<double>(before) * 90000.0 / static_cast<double>(bitrate_);
  *vbvDelay = static_cast<int>(std::clamp(delay, 0.0, static_cast<double>(kLargestDelay)));
}

int VbvModel::EndPicture(int pictureBytes) {
  fullness_ = fullnessBefore_ - 8 * pictureBytes;
  if (!enabled_) return 0;
  const std::int32_t over = fullness_ + bitsPerPicture_ - size_;
  if (over < 0) return 0;
  // Rounds up to whole bytes so the next refill cannot pass the buffer size: 9 bits over costs 2
  // bytes.
  const int stuffing = (over + 7) >> 3;
  fullness_ -= 8 * stuffing;
  return stuffing;
}

}  // namespace venc
