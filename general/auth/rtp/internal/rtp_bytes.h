// Big-endian fields as RTP and its payload headers write them; each answers the byte
// after the field.
#pragma once

#include <cstdint>

inline uint8_t* RTP_Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

inline uint8_t* RTP_Put32(uint8_t* p, uint32_t v) { return RTP_Put16(RTP_Put16(p, v >> 16), v); }
