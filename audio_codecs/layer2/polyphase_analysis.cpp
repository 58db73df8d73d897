#include "audio_codecs/layer2/polyphase_analysis.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "audio_codecs/layer2/analysis_window.h"

namespace audio {
namespace {

// Folded cosine matrix: subband k of a block is sum over n of cosine[k][n] * folded[n].
struct CosineMatrix {
  float m[32][32];
  CosineMatrix() {
    for (int k = 0; k < 32; ++k)
      for (int n = 0; n < 32; ++n)
        m[k][n] = static_cast<float>(std::cos((2 * k + 1) * n * M_PI / 64.0));
  }
};

const CosineMatrix& Cosines() {
  static const CosineMatrix matrix;
  return matrix;
}

// newest points at the newest sample of the block; older samples lie below it.
void FilterBlock(const float* newest, const float* window, const CosineMatrix& cosines,
                 float* subbands, int stride) {
  float partial[64];
  for (int i = 0; i < 64; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j) sum += window[i + 64 * j] * newest[-(i + 64 * j)];
    partial[i] = sum;
  }
  // The cosine of (2k+1)(i-16)pi/64 is even around i = 16 and odd around i = 48.
  float folded[32];
  folded[0] = partial[16];
  for (int n = 1; n <= 16; ++n) folded[n] = partial[16 + n] + partial[16 - n];
  for (int n = 17; n < 32; ++n) folded[n] = partial[16 + n] - partial[80 - n];
  for (int k = 0; k < 32; ++k) {
    float sum = 0.0f;
    for (int n = 0; n < 32; ++n) sum += cosines.m[k][n] * folded[n];
    subbands[k * stride] = sum;
  }
}

}  // namespace

bool PolyphaseAnalysis::Resize(int channels) {
  try {
    lines_.resize(channels, std::vector<float>(kHistory + kMaxSamples, 0.0f));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void PolyphaseAnalysis::Release() {
  lines_.clear();
  lines_.shrink_to_fit();
}

void PolyphaseAnalysis::Filter(int channel, const float* pcm, int blocks, float out[32][36]) {
  std::vector<float>& line = lines_[channel];
  const int count = blocks * 32;
  std::copy(pcm, pcm + count, line.begin() + kHistory);
  const float* window = AnalysisWindow();
  const CosineMatrix& cosines = Cosines();
  for (int b = 0; b < blocks; ++b)
    FilterBlock(line.data() + kHistory + 32 * b + 31, window, cosines, &out[0][b], 36);
  std::copy(line.begin() + count, line.begin() + count + kHistory, line.begin());
}

}  // namespace audio
