/*
 * Stores coded bytes and cuts them into whole Layer III frames. Append adds data at the end, and
 * Pop walks from the front, using Mp3FrameBytes to jump from header to header. Bytes leave as a
 * unit only when all the requested frames are complete, so a frame may arrive spread over several
 * Append calls.
 */
#include "mab_audio_coder/encoder/internal/mp3_frame_queue.h"

#include <cstring>

namespace aenc {

namespace {

constexpr uint32_t kMpeg1HeaderKbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                           112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t kMpeg2HeaderKbps[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                           64, 80, 96, 112, 128, 144, 160};
// Rows follow the header's version bits and columns its frequency index. The zero row is the
// reserved version, which must be rejected before the division by this table.
constexpr uint32_t kHeaderRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr size_t kHeaderBytes = 4;

}  // namespace

size_t Mp3FrameBytes(const uint8_t* header) {
  const uint32_t version = (header[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const uint32_t layer = (header[1] >> 1) & 3;    // 1 is Layer III
  const uint32_t rateIndex = header[2] >> 4;
  const uint32_t frequencyIndex = (header[2] >> 2) & 3;
  // Index 15 would read past the 15-entry tables, and index 0 states no rate from which a length
  // could be computed.
  if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0 || version == 1 || layer != 1 ||
      rateIndex == 0 || rateIndex == 15 || frequencyIndex == 3) {
    return 0;
  }
  const bool mpeg1 = version == 3;
  const uint32_t bitRate = (mpeg1 ? kMpeg1HeaderKbps : kMpeg2HeaderKbps)[rateIndex] * 1000;
  const uint32_t padding = (header[2] >> 1) & 1;
  // MPEG-1 at 128 kbps and 44100 Hz gives 144 x 128000 / 44100 = 417 after integer division, or
  // 418 with the padding byte.
  return (mpeg1 ? 144 : 72) * bitRate / kHeaderRates[version][frequencyIndex] + padding;
}

void Mp3FrameQueue::Append(const uint8_t* data, size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
}

bool Mp3FrameQueue::Pop(size_t frames, uint8_t* output, size_t capacity, size_t* size) {
  *size = 0;
  size_t end = 0;
  for (size_t i = 0; i < frames; ++i) {
    // The header must be complete before it is parsed; until then size stays 0 and the queue is
    // left untouched.
    if (bytes_.size() < end + kHeaderBytes) return true;
    const size_t frameBytes = Mp3FrameBytes(bytes_.data() + end);
    if (frameBytes == 0) {
      // No header where a frame should start: drop the byte, the next call looks again.
      bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(end));
      return true;
    }
    end += frameBytes;
  }
  // The headers may all be present while the last frame's body is still short, so the total is
  // checked too.
  if (bytes_.size() < end) return true;
  // Nothing is removed in this case, so the same unit is still at the front for a call with more
  // room.
  if (end > capacity) return false;
  std::memcpy(output, bytes_.data(), end);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  *size = end;
  return true;
}

}  // namespace aenc
