// mpegscan's own loop on any file: detection, the measuring passes that follow the
// dispatcher's jumps, and the listing pass, as the tool runs them; it ends with one of
// the tool's exit codes.
#include <cstdio>

#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/mpeg_seeds.h"
#include "tools/mpegscan/scan.h"

FuzzSeeds MakeFuzzSeeds() {
  FuzzSeeds seeds = OwnMpegStreams(), peer = PeerMpegStreams(), found = FoundMpegStreams();
  seeds.insert(seeds.end(), peer.begin(), peer.end());
  seeds.insert(seeds.end(), found.begin(), found.end());
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* const nowhere = std::fopen("/dev/null", "w");
  const int code = mpegscan::Scan(FuzzInputFile(data, size).c_str(), nowhere, nowhere);
  FuzzCheck(code == 0 || code == 1 || code == 2, "one of the tool's exit codes");
  return 0;
}
