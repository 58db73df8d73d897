// Y4M files damaged as the readers' tests need them.
#pragma once

#include <string>

namespace media_test {

// The Y4M file's bytes with its `number`-th FRAME marker (from 1) spelt "FRXME", which a reader
// refuses as a damaged marker rather than as a cut; unchanged with fewer markers.
inline std::string DamageY4mMarker(std::string y4m, int number) {
  std::size_t at = 0;
  for (int marker = 0; marker < number && at != std::string::npos; ++marker)
    at = y4m.find("FRAME", marker == 0 ? 0 : at + 1);
  return at == std::string::npos ? y4m : y4m.replace(at, 5, "FRXME");
}

}  // namespace media_test
