// Shared by every fuzz program: "--write-seeds DIR" writes the seeds and ends
// the program. Outside the clang check tree this is also the program's main, which runs
// each input file (each file of a folder) once, or the seeds when given none, so a
// reproducer can be run under any compiler.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz_target.h"

namespace {

bool WriteSeeds(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const FuzzSeeds seeds = MakeFuzzSeeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()),
              static_cast<std::streamsize>(seeds[i].size()));
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
      return false;
    }
  }
  return true;
}

void WriteSeedsWhenAsked(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0)
    std::exit(WriteSeeds(argv[2]) ? 0 : 1);
}

}  // namespace

void FuzzCheck(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::vector<uint8_t> FuzzBytes(std::string_view text) { return {text.begin(), text.end()}; }

#ifdef KR4_FUZZ_REPLAY

namespace {

bool Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad() || !in.is_open()) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  WriteSeedsWhenAsked(argc, argv);
  if (argc == 1) {
    for (const std::vector<uint8_t>& seed : MakeFuzzSeeds())
      LLVMFuzzerTestOneInput(seed.data(), seed.size());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (!Replay(entry.path())) return 2;
    } else if (!Replay(path)) {
      return 2;
    }
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  WriteSeedsWhenAsked(*argc, *argv);
  return 0;
}

#endif
