// Which forms the conversions use: chosen from CPUID once per process, lowered by
// KR4_STILL_ISA or a process-wide override.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "stream_components/image/still_kernels.h"

namespace stillimg {
namespace {

// Negative means no override.
std::atomic<int> isaOverride{-1};

StillIsa BestIsa() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return StillIsa::Avx2;
  return __builtin_cpu_supports("sse2") ? StillIsa::Sse2 : StillIsa::Scalar;
}

// Relies on the enumerators rising from Scalar through Sse2 to Avx2.
StillIsa Lowest(StillIsa a, StillIsa b) {
  return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

// Can only lower the choice: "sse2" on a scalar-only machine stays Scalar, and unknown text leaves
// the best form.
StillIsa IsaFromEnvironment(StillIsa best) {
  const char* text = std::getenv("KR4_STILL_ISA");
  if (text == nullptr) return best;
  if (std::strcmp(text, "scalar") == 0) return StillIsa::Scalar;
  if (std::strcmp(text, "sse2") == 0) return Lowest(best, StillIsa::Sse2);
  return best;
}

}  // namespace

StillIsa CurrentStillIsa() {
  static const StillIsa best = BestIsa();
  // Read once, at the first call; later changes to the environment have no effect.
  static const StillIsa chosen = IsaFromEnvironment(best);
  const int forced = isaOverride.load();
  if (forced < 0) return chosen;
  // Capped by the processor, not by the environment, so an Avx2 override wins over
  // KR4_STILL_ISA=scalar where the processor has AVX2.
  return Lowest(static_cast<StillIsa>(forced), best);
}

// A value outside Scalar to Avx2 removes the override.
void SetStillIsaOverride(int isa) {
  isaOverride = isa >= static_cast<int>(StillIsa::Scalar) && isa <= static_cast<int>(StillIsa::Avx2)
                    ? isa
                    : -1;
}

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
