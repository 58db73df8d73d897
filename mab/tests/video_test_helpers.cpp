#include "mab/tests/video_test_helpers.h"

#include <cstdlib>
#include <fstream>

#include "general/os/tests/os_test_helpers.h"

namespace mabtest {

std::vector<uint8_t> MovingPicture(int width, int height, int n) {
  std::vector<uint8_t> picture(size_t(width) * height * 3 / 2, 128);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture[size_t(y) * width + x] = uint8_t((x + y + 4 * n) & 0xFF);
  return picture;
}

int DecodedVideoFrames(const std::string& path, const std::vector<uint8_t>& header,
                       const std::vector<RecordingStream::Unit>& units) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  for (const RecordingStream::Unit& unit : units)
    out.write(reinterpret_cast<const char*>(unit.bytes.data()), unit.bytes.size());
  out.close();
  int status = 0;
  const std::string count = ostest::RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 -err_detect explode " +
          path + " 2>&1",
      &status);
  return status == 0 ? std::atoi(count.c_str()) : -1;
}

}  // namespace mabtest
