/*
 * Writes the header field by field through a pointer that Tag and Put move forward, so the order
 * of the calls is the layout of the bytes.
 */
#include "wav_header.h"

#include <cstring>

namespace kr4audenc {
namespace {

uint8_t* Put(uint8_t* p, uint32_t value, int bytes) {
  // Lowest byte first whatever the machine's order: 44100 in 4 bytes becomes 44 AC 00 00.
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(value >> (8 * i));
  return p;
}

uint8_t* Tag(uint8_t* p, const char* tag) {
  std::memcpy(p, tag, 4);
  return p + 4;
}

}  // namespace

void MakeWavHeader(int rate, int channels, uint32_t dataBytes, uint8_t header[kWavHeaderBytes]) {
  const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
  uint8_t* p = Tag(header, "RIFF");
  // The RIFF size leaves out the tag and itself: 44 - 8 = 36.
  p = Put(p, 36 + dataBytes, 4);
  p = Tag(Tag(p, "WAVE"), "fmt ");
  p = Put(p, 16, 4);
  p = Put(p, 1, 2);
  p = Put(p, static_cast<uint32_t>(channels), 2);
  p = Put(p, static_cast<uint32_t>(rate), 4);
  p = Put(p, static_cast<uint32_t>(rate) * blockAlign, 4);
  p = Put(p, blockAlign, 2);
  p = Put(p, 16, 2);
  p = Tag(p, "data");
  Put(p, dataBytes, 4);
}

}  // namespace kr4audenc
