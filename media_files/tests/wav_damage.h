// WAV files that the simulated board and capture devices cannot play, as the tools' tests need
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_files/wav.h"

namespace media_test {

struct UnplayableWav {
  const char* name;
  std::string bytes;  // empty: no file at all
};

// A missing file, a damaged header, 24-bit samples, 0xFFFF channels and a rate of 8 Hz, each
// otherwise a tenth of a second of 48 kHz stereo silence.
inline std::vector<UnplayableWav> UnplayableWavs() {
  constexpr std::uint32_t kDataBytes = 4800 * 4;
  std::uint8_t header[media::kWavHeaderBytes];
  media::MakeWavHeader(48000, 2, kDataBytes, header);
  const std::string good = std::string(reinterpret_cast<const char*>(header), sizeof header) +
                           std::string(kDataBytes, '\0');
  const auto changed = [&good](std::size_t at, const std::string& bytes) {
    return std::string(good).replace(at, bytes.size(), bytes);
  };
  return {{"Missing", ""},
          {"DamagedHeader", changed(8, "WAXE")},
          {"TwentyFourBit", changed(34, std::string("\x18\0", 2))},
          {"ChannelsFFFF", changed(22, "\xFF\xFF")},
          {"EightHertz", changed(24, std::string("\x08\0\0\0", 4))}};
}

}  // namespace media_test
