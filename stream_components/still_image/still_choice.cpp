// Which forms the conversions use: the widest at the processor's level (platform/cpu), or
// a process-wide override.
#include "cpu/cpu_features.h"
#include "stream_components/still_image/still_kernels.h"

namespace stillimg {
namespace {

Kr4FormChoice choice({0, 1, 1, 1, 2});

}  // namespace

StillIsa CurrentStillIsa() { return static_cast<StillIsa>(choice.Current()); }

void SetStillIsaOverride(int isa) { choice.SetOverride(isa); }

const StillKernels& StillKernelsFor(StillIsa isa) {
  switch (isa) {
    case StillIsa::Avx2:
      return Avx2Still();
    case StillIsa::Sse2:
      return kSse2Still;
    default:
      return kPlainStill;
  }
}

}  // namespace stillimg
