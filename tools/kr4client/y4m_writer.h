// Writes frames in the board's 4:2:2 layout as a YUV4MPEG2 4:2:2 stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kr4client {

class Y4mWriter {
 public:
  ~Y4mWriter();
  // false when the file cannot be made.
  bool open(const char *path, int width, int height);
  // One frame of width x height in the board layout; false on a write error.
  bool write(const uint8_t *frame);
  bool close();

 private:
  FILE *file_ = nullptr;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> planes_;
};

}  // namespace kr4client
