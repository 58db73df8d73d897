// Reads the VOBUs of a DVD VOB back for the tests that judge kr4mux's DVD kind.
#pragma once

#include <cstdint>
#include <vector>

namespace muxtools {

struct VobuScan {
  int vobus = 0;
  // Packs that are a VOBU's first video pack yet do not open with a sequence header.
  std::vector<int64_t> strayOpenings;
};

// Walks the packs: a navigation pack (the one with a system header) opens a VOBU.
VobuScan ScanVobus(const std::vector<uint8_t>& vob);

}  // namespace muxtools
