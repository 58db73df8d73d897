// kernel_checker [--bench] [--filter TEXT] [--cases N] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/cpu_features.h"
#include "tests/kernels/checker.h"

namespace {

bool ParseArgs(int argc, char** argv, kcheck::Options* o) {
  for (int i = 1; i < argc; ++i) {
    // An option that needs a value but comes last matches no branch below and is refused as a
    // usage error, so argv[++i] stays below argc.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--bench") == 0) {
      o->bench = true;
    } else if (std::strcmp(argv[i], "--filter") == 0 && hasValue) {
      o->filter = argv[++i];
    } else if (std::strcmp(argv[i], "--cases") == 0 && hasValue) {
      o->cases = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
      o->seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return false;
    }
  }
  // atoi returns 0 for text that is no number, so this test refuses "--cases abc" as well as zero
  // and negative counts.
  return o->cases > 0;
}

}  // namespace

int main(int argc, char** argv) {
  kcheck::Options options;
  if (!ParseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: kernel_checker [--bench] [--filter TEXT] [--cases N] [--seed N]\n");
    return 2;
  }
  // Every form this processor runs is checked, whatever level KR4_CPU asks the tables for.
  unsetenv("KR4_CPU");
  kcheck::RegisterVideoEncoderKernels();
  kcheck::RegisterImageKernels();
  kcheck::RegisterDecoderKernels();
  kcheck::RegisterConverterKernels();
  kcheck::RegisterStillImageKernels();
  kcheck::RegisterOsdKernels();
  kcheck::RegisterPreviewKernels();
  kcheck::RegisterCaptureKernels();
  kcheck::RegisterQuintKernels();
  const bool avx2 = Kr4CpuDetected() >= Kr4Cpu::Avx2;
  int checked = 0, failed = 0;
  for (const kcheck::Role& role : kcheck::Registry()) {
    // The default empty filter is found at position 0 of every name, so without --filter every
    // role runs.
    if (role.name.find(options.filter) == std::string::npos) continue;
    for (int level = 1; level <= 3; ++level) {
      for (venc::Isa isa : {venc::Isa::Sse2, venc::Isa::Avx2}) {
        // Running an Avx2 form on a processor without AVX2 could stop the program with an illegal
        // instruction.
        if (isa == venc::Isa::Avx2 && !avx2) continue;
        std::string line;
        if (!role.run(options, level, isa, &line)) continue;
        // A pair of forms already met at a lower level is printed but not counted, since nothing
        // ran for it.
        if (line.rfind("same", 0) != 0) ++checked;
        if (line.rfind("MISMATCH", 0) == 0) ++failed;
        std::printf("%-32s level %d %-6s %s\n", role.name.c_str(), level, venc::IsaName(isa),
                    line.c_str());
      }
    }
  }
  std::printf("%d forms %s, %d mismatching (seed %u, %d cases each)\n", checked,
              options.bench ? "timed" : "checked", failed, options.seed, options.cases);
  // Only mismatches set the status to 1; a timing run compares nothing and ends with 0.
  return failed == 0 ? 0 : 1;
}
