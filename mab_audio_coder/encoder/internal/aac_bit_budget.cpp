/*
 * Works out how many bits the next AAC frame may take and remembers how far earlier frames
 * overspent. FrameBudget is called before a frame and Account after it; the level that Account
 * leaves behind shrinks the budgets that follow.
 */
#include "mab_audio_coder/encoder/internal/aac_bit_budget.h"

#include <algorithm>

namespace aenc {

namespace {
constexpr int kChannelBits = 6144;  // the decoder's input buffer per channel
}

// Starting from a fresh object drops the level and overshoot of an earlier set-up.
void AacBitBudget::Configure(int channels, int frameLength, int samplingRate, float peakRatio,
                             bool constantRate, bool reservoirControl) {
  *this = AacBitBudget();
  channels_ = channels;
  frameLength_ = frameLength;
  samplingRate_ = samplingRate;
  peakRatio_ = peakRatio;
  constantRate_ = constantRate;
  reservoirControl_ = reservoirControl;
}

int AacBitBudget::FrameBudget(uint32_t bitRate) {
  const int bufferBits = channels_ * kChannelBits;
  // The product is formed in 64 bits. 1024 samples at 128000 bit/s and 48000 Hz give 2730 bits,
  // which the next line cuts to whole bytes, 2728.
  const int64_t frameBits = static_cast<int64_t>(frameLength_) * bitRate / samplingRate_;
  meanBits_ = 8 * static_cast<int>(static_cast<double>(frameBits) * 0.125);
  peakBits_ = 8 * static_cast<int>(meanBits_ * peakRatio_ * 0.125);
  if (peakBits_ > bufferBits) {
    peakBits_ = bufferBits;
    // Lowers the mean so that mean times peak ratio just fills the decoder's buffer.
    meanBits_ = static_cast<int>(bufferBits / peakRatio_);
  }
  reservoirMax_ = bufferBits - meanBits_;
  peakBits_ = bufferBits - reservoirLevel_;
  // Stays set until the next Configure.
  if (reservoirControl_ && reservoirLevel_ < meanBits_) constantRate_ = true;
  const bool aboveMark = reservoirLevel_ > CorrectionMark();
  if (aboveMark) meanBits_ -= channels_ * 64;
  if ((reservoirControl_ || aboveMark) && overshootCount_ > 10 && !constantRate_) {
    // Takes off the average overshoot plus one byte, once more than ten frames have been counted.
    meanBits_ -= static_cast<int>(overshootSum_ / overshootCount_ + 8.0);
  }
  budget_ = std::min(meanBits_, peakBits_);
  return budget_;
}

void AacBitBudget::Account(int bitsUsed) {
  if ((reservoirControl_ || reservoirLevel_ > reservoirMax_ / 4) && !constantRate_) {
    ++overshootCount_;
    overshootSum_ += static_cast<float>(bitsUsed - budget_);
  }
  // A core that does not keep to the budget (libavcodec takes only the bit rate) would
  // drive the level past the decoder's buffer and the next budgets below zero.
  const int64_t level = int64_t{reservoirLevel_} + bitsUsed - budget_;
  reservoirLevel_ = static_cast<int>(std::min<int64_t>(level, channels_ * kChannelBits));
  // Underspending pays the level back but saves up no credit below zero.
  if (reservoirLevel_ < 1) reservoirLevel_ = 0;
}

}  // namespace aenc
