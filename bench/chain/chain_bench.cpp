// chain_bench FRAMES [GRAPH]: runs an example graph (the DVD chain by default)
// on a board stepped as fast as the chain takes frames, and prints the frames
// per second and the process's memory high-water mark.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/chain/stepped_chain.h"

namespace {

// Peak resident memory in KiB (VmHWM), or -1.
long HighWaterKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: chain_bench FRAMES [GRAPH]\n");
    return 2;
  }
  const int frames = std::atoi(argv[1]);
  const std::string graph =
      argc > 2 ? argv[2] : std::string(KR4_SOURCE_DIR) + "/host/examples/dvd.xml";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kr4chainbench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string error;
  double seconds = 0;
  {
    chain_test::SteppedChain chain(folder.string(), (folder / "out.mpg").string());
    if (!chain.Build(graph, &error)) {
      std::fprintf(stderr, "chain_bench: %s\n", error.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!chain.Run(frames, &error)) {
      std::fprintf(stderr, "chain_bench: %s\n", error.c_str());
      return 1;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto bytes = std::filesystem::file_size(folder / "out.mpg");
  std::filesystem::remove_all(folder);
  std::printf("chain: %d frames in %.2f s = %.1f frames/s; %ju bytes; high-water %ld KiB\n", frames,
              seconds, frames / seconds, static_cast<uintmax_t>(bytes), HighWaterKib());
  return 0;
}
