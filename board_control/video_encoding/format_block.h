// The video format block carried by the component's packets.
#pragma once

#include <cstring>

#include "board_control/stream_formats.h"
#include "framework/packet_interfaces.h"

namespace boardctl {

// The packet's format block when it holds a whole video format block, else null.
inline BYTE* VideoFormatOf(IStreamPacket* packet) {
  BYTE* format = nullptr;
  LONG size = 0;
  if (!packet || packet->get_Format(&format) != S_OK || packet->get_FormatSize(&size) != S_OK)
    return nullptr;
  return format && size_t(size) >= sizeof(VideoFormatBlock) ? format : nullptr;
}

// A copy of the block, which need not be aligned for its 64-bit field.
inline VideoFormatBlock ReadFormat(const BYTE* format) {
  VideoFormatBlock block;
  std::memcpy(&block, format, sizeof block);
  return block;
}

}  // namespace boardctl
