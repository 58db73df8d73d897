// What the hint-track tests read back from outside tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hinttest {

// nb_frames of each stream tagged "rtp ", in stream order, from ffprobe's key=value lines.
std::vector<uint32_t> HintFrameCounts(const std::string& entries);

}  // namespace hinttest
