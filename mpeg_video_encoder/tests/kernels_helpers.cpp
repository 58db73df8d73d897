/*
 * Builds the level and instruction set pairs that parameterised kernel tests run over, and names
 * them for test output.
 */
#include "mpeg_video_encoder/tests/kernels_helpers.h"

namespace venc {

std::vector<KernelChoice> AllKernelChoices() {
  __builtin_cpu_init();
  std::vector<KernelChoice> choices;
  for (int level = 1; level <= 3; ++level) {
    choices.push_back({level, Isa::Scalar});
    choices.push_back({level, Isa::Sse2});
    // Avx2 kernels would fault on a processor without them, so they are listed only on request.
    if (__builtin_cpu_supports("avx2")) choices.push_back({level, Isa::Avx2});
  }
  return choices;
}

std::string ChoiceName(const KernelChoice& choice) {
  return "level" + std::to_string(choice.level) + "_" + IsaName(choice.isa);
}

void PrintTo(const KernelChoice& choice, std::ostream* os) { *os << ChoiceName(choice); }

}  // namespace venc
