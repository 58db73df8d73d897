/*
 * Picks hint-track frame counts out of ffprobe's text with a flag kept from line to line, which
 * relies on codec_tag_string coming before nb_frames in each stream.
 */
#include "general/auth/hint/tests/hint_test_helpers.h"

#include <sstream>

namespace hinttest {

std::vector<uint32_t> HintFrameCounts(const std::string& entries) {
  std::vector<uint32_t> counts;
  std::istringstream lines(entries);
  bool hint = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("codec_tag_string=", 0) == 0) hint = line == "codec_tag_string=rtp ";
    if (hint && line.rfind("nb_frames=", 0) == 0)
      counts.push_back(uint32_t(std::stoul(line.substr(10))));
  }
  return counts;
}

}  // namespace hinttest
