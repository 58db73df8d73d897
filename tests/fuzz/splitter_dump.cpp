// splitter_dump's own run on any file: the splitter filter in a graph with its media
// types, its pins, a seek when the first byte asks for one, and streaming mode, as the
// tool runs it; it ends, within libFuzzer's time limit, with one of the tool's exit codes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/mpeg_seeds.h"
#include "tools/splitter_dump/dump.h"

FuzzSeeds MakeFuzzSeeds() {
  FuzzSeeds seeds = OwnMpegStreams(), peer = PeerMpegStreams();
  seeds.insert(seeds.end(), peer.begin(), peer.end());
  // Played from the start, from 0.04 s, and from the start as a stream still arriving.
  const uint8_t kOptions[] = {0, 8, 1};
  for (size_t i = 0; i < seeds.size(); ++i) seeds[i].insert(seeds[i].begin(), kOptions[i % 3]);
  // Streams that once held the splitter, each with the seek that reached the fault.
  for (std::vector<uint8_t>& found : FoundMpegStreams()) {
    found.insert(found.begin(), 8);
    seeds.push_back(std::move(found));
  }
  return seeds;
}

// The first byte: bit 0 streaming mode, the others a seek in hundredths of a second
// (none for 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static FILE* const nowhere = std::fopen("/dev/null", "w");
  const std::filesystem::path input = FuzzInputFile(data + 1, size - 1);
  const std::filesystem::path folder = input.parent_path();
  // The splitter reads its settings from a registry of the program's own.
  static const bool privateRegistry = setenv("KR4_REGISTRY", (folder / "registry").c_str(), 1) == 0;
  FuzzCheck(privateRegistry, "a private registry");
  splitter_dump::Options options;
  options.streaming = data[0] & 1;
  if (data[0] >> 1) options.seekSeconds = (data[0] >> 1) / 100.0;
  std::error_code error;
  std::filesystem::remove_all(folder / "pins", error);
  std::filesystem::create_directory(folder / "pins", error);
  const int code = splitter_dump::Dump(input, folder / "pins", options, nowhere, nowhere);
  FuzzCheck(code == 0 || code == 1 || code == 2, "one of the tool's exit codes");
  return 0;
}
