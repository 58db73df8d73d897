/*
 * Plays one sine tone, the same on both channels, from a table of a single period filled at
 * construction.
 */
#include <cmath>
#include <vector>

#include "board/internal/audio_source.h"
#include "board/kr4_registers.h"

namespace board {
namespace {

class Tone : public AudioSource {
 public:
  // The period is a whole number of samples, so the table repeats without a seam.
  Tone() : period_(kr4reg::kAudioRate / kToneHz) {
    for (int i = 0; i < period_; ++i) {
      table_.push_back(
          static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(2 * M_PI * i / period_))));
    }
  }
  void frame(uint64_t n, int16_t* left, int16_t* right) override {
    *left = *right = table_[n % period_];
  }

 private:
  int period_;
  std::vector<int16_t> table_;
};

}  // namespace

std::unique_ptr<AudioSource> makeTone() { return std::make_unique<Tone>(); }

}  // namespace board
