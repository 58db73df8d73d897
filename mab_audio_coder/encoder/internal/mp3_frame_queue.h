// LAME hands out coded bytes as they are ready, not one frame per call: the queue keeps them
// and gives them back cut at Layer III frame headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aenc {

// Bytes of the Layer III frame whose 4-byte header starts at header; 0 when it is not one.
size_t Mp3FrameBytes(const uint8_t* header);

class Mp3FrameQueue {
 public:
  void Append(const uint8_t* data, size_t size);
  // Moves the next `frames` frames to output once all of them are queued whole, setting
  // size to their bytes (0 while they are not); false when they do not fit in capacity.
  bool Pop(size_t frames, uint8_t* output, size_t capacity, size_t* size);
  size_t queuedBytes() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace aenc
