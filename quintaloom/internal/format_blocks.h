// The format blocks the component reads: the upstream's 112-byte video block with the
// picture's width at byte 76 and height at byte 80, and the audio block whose second word is
// the sample rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/packet_interfaces.h"

namespace quint {

inline constexpr std::size_t kWidthAt = 76;
inline constexpr std::size_t kHeightAt = 80;
inline constexpr std::size_t kSampleRateAt = 4;

inline std::int32_t Word(const BYTE* block, std::size_t at) {
  std::int32_t value;
  std::memcpy(&value, block + at, sizeof value);
  return value;
}

// Up to `size` bytes of a packet's format block into `block`, the rest zero; false without one.
inline bool CopyFormat(IStreamPacket* packet, BYTE* block, std::size_t size) {
  BYTE* format = nullptr;
  LONG formatSize = 0;
  std::memset(block, 0, size);
  if (packet->get_Format(&format) != S_OK || !format ||
      packet->get_FormatSize(&formatSize) != S_OK || formatSize <= 0)
    return false;
  std::memcpy(block, format, size < std::size_t(formatSize) ? size : std::size_t(formatSize));
  return true;
}

}  // namespace quint
