// splitter_dump's own run on any file: the splitter filter in a graph with its media
// types, its pins, a seek when the first byte asks for one, and streaming mode, as the
// tool runs it; it ends, within libFuzzer's time limit, with one of the tool's exit codes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/mpeg_seeds.h"
#include "tools/splitter_dump/dump.h"

namespace {

// Bytes from hex, "N*HH" standing for N bytes HH.
std::vector<uint8_t> FromHex(std::string_view text) {
  std::vector<uint8_t> bytes;
  auto hex = [](std::string_view two) {
    return static_cast<uint8_t>(std::stoi(std::string(two), nullptr, 16));
  };
  while (!text.empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    const std::string_view token = text.substr(0, end);
    if (const size_t star = token.find('*'); star != std::string_view::npos)
      bytes.insert(bytes.end(), std::stoul(std::string(token.substr(0, star))),
                   hex(token.substr(star + 1)));
    else
      for (size_t i = 0; i + 1 < token.size(); i += 2) bytes.push_back(hex(token.substr(i, 2)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return bytes;
}

// A damaged transport stream (a program map of a video and an audio stream, a sequence
// header, an audio packet) whose dispatcher asked for new places for ever, played from 0.04 s.
constexpr std::string_view kEndlessJumps =
    "08 474000000000 7*ff 474000100000b00d0569c100000001f0002ab104b2 32*ff 0200 133*ff "
    "475000100002b0170001c10000e100f00002e100f00003e101f000f64a0355 75*ff 0000 40*ff "
    "4741003007f481110007d861000001b304003023ff3e7ffe781f400607efff97e541fbffe07d00184741013001"
    "40000001c00488808005210007e9effffd4824ffffff359b3a0274fbefbbbbbbb6df2d 7*ff "
    "016db6db5f7df7777776dbe5b1b6f9f3e6db6df36db6db6befbeee00000004b636df3e7cdb6dbe6db6db6d00f9"
    "f3e6db6df36db6db6befbeeeeeeedb7cb636df3e7cdb6dbe6db6db6d00";

// A damaged system stream whose seek search, from 0.04 s, asked for new places for ever.
constexpr std::string_view kEndlessSearch =
    "080000110000000100ffffffff01ba2100010001bf21000001b30bffffff0000000000000100000ffff8"
    "000001e7e7ffffe7e7f8000001ffffff";

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  FuzzSeeds seeds = OwnMpegStreams(), peer = PeerMpegStreams();
  seeds.insert(seeds.end(), peer.begin(), peer.end());
  // Played from the start, from 0.04 s, and from the start as a stream still arriving.
  const uint8_t kOptions[] = {0, 8, 1};
  for (size_t i = 0; i < seeds.size(); ++i) seeds[i].insert(seeds[i].begin(), kOptions[i % 3]);
  seeds.push_back(FromHex(kEndlessJumps));
  seeds.push_back(FromHex(kEndlessSearch));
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
