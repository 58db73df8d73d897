// The IEEE 1180 accuracy figures of the video decoder's inverse transform at each processor
// level, through the routine the decoder runs. Fails when any run misses the standard's
// limits, or when a block of zeros does not give zeros.
#include <string>

#include "kalemdec/decoder/kernels/block_kernels.h"
#include "tests/kernels/ieee1180.h"

namespace {

bool ZeroGivesZero(const kalem::BlockKernels& kernels) {
  const int16_t zeros[64] = {};
  int16_t out[64];
  kernels.transform(zeros, out);
  for (int16_t v : out) {
    if (v != 0) return false;
  }
  return true;
}

}  // namespace

int main() {
  bool allMeet = true;
  ieee1180::PrintHeader();
  for (int level = 0; level <= kalem::kMaxDecoderLevel; ++level) {
    const kalem::BlockKernels& kernels = kalem::BlockKernelsFor(level, kalem::KernelForm::Vector);
    for (const ieee1180::Range& r : ieee1180::kRanges) {
      for (int sign : {1, -1}) {
        const ieee1180::Figures f = ieee1180::Measure(
            [&](int16_t coefficients[64], int16_t samples[64]) {
              kernels.transform(coefficients, samples);
            },
            r, sign);
        ieee1180::PrintRow(std::to_string(level).c_str(), r, sign, f);
        allMeet = allMeet && f.Within1180();
      }
    }
    allMeet = allMeet && ZeroGivesZero(kernels);
  }
  return allMeet ? 0 : 1;
}
