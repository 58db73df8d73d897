// The IEEE 1180 accuracy figures of the video encoder's 8 x 8 inverse transform at each
// processor level. Prints the figures; fails when level 1 or 2 exceed the standard's limits or
// level 3 (a 16-bit fast transform that misses two of them) exceeds its own measured bounds.
#include <cmath>
#include <string>

#include "mpeg_video_encoder/kernels/transform_kernels.h"
#include "tests/kernels/ieee1180.h"

namespace {

bool WithinLevel3Bounds(const ieee1180::Figures& f) {
  return f.peak <= 1 && f.worstPixelMse <= 0.03 && f.overallMse <= 0.025 &&
         f.worstPixelMean <= 0.02 && std::abs(f.overallMean) <= 0.012;
}

ieee1180::Figures Measure(const venc::KernelChoice& choice, ieee1180::Range range, int sign) {
  const venc::TransformKernels kernels = venc::TransformKernelsFor(choice);
  int16_t table[64];
  venc::BuildIdctTable(table, choice.level == 2);
  return ieee1180::Measure(
      [&](int16_t coefficients[64], int16_t samples[64]) {
        int16_t input[64], scratch[64];
        for (int i = 0; i < 64; ++i) input[i] = coefficients[i];
        // Levels 1 and 2 take the coefficients transposed.
        if (choice.level < 3) venc::TransposeBlock8x8(input);
        kernels.inverse[3](input, samples, table, scratch);
      },
      range, sign);
}

}  // namespace

int main() {
  bool allWithinBounds = true;
  ieee1180::PrintHeader();
  for (int level = 1; level <= 3; ++level) {
    for (const ieee1180::Range& r : ieee1180::kRanges) {
      for (int sign : {1, -1}) {
        const ieee1180::Figures f = Measure({level, venc::Isa::Scalar}, r, sign);
        ieee1180::PrintRow(std::to_string(level).c_str(), r, sign, f);
        if (!(level < 3 ? f.Within1180() : WithinLevel3Bounds(f))) allWithinBounds = false;
      }
    }
  }
  return allWithinBounds ? 0 : 1;
}
