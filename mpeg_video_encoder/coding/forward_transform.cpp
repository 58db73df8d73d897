#include "mpeg_video_encoder/coding/forward_transform.h"

namespace venc {

namespace {
// Per frequency along a line: what the unnormalised second pass leaves to the quantiser.
constexpr float kScale[8] = {0.17677669f, 0.04877258f, 0.09567086f, 0.04877258f,
                             0.17677669f, 0.04877258f, 0.09567086f, 0.04877258f};
}  // namespace

void ForwardTransform::Init(KernelChoice choice, bool chroma422) {
  kernels_ = TransformKernelsFor(choice);
  blockCount_ = chroma422 ? 8 : 6;
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) normalisation_[u * 8 + v] = kScale[u];
  sizeCode_ = 0;
  pairKernel_ = nullptr;
}

bool ForwardTransform::SetFormat(int code) {
  const int index = SizeCodeIndex(code);
  if (index < 0) return false;
  sizeCode_ = code;
  pairKernel_ = kernels_.forwardPairs[index];
  // Half-height blocks come as 5 stored lines.
  sourceAdvance_ = (code == 4 || code == 6) ? 40 : 64;
  return true;
}

void ForwardTransform::TransformAll(const std::int16_t* source, std::int16_t* destination) {
  // The block count is 6 or 8: pairs cover every block.
  for (int b = 0; b < blockCount_; b += 2)
    pairKernel_(source + b * sourceAdvance_, source + (b + 1) * sourceAdvance_,
                destination + b * 64, destination + (b + 1) * 64, scratch_);
}

}  // namespace venc
