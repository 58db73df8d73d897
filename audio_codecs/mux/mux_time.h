// Times inside the multiplexer are 27 MHz counts that never wrap; only the
// values written into headers are folded into the 33-bit field range.
#pragma once

#include <cstdint>

namespace mux {

constexpr int64_t kTicks27PerSecond = 27000000;
constexpr int64_t kTicks27PerByteSecond = 8 * kTicks27PerSecond;  // 27 MHz ticks x bits per byte
constexpr int64_t kTicks90Range = int64_t{1} << 33;

struct WrittenTime {
  uint64_t base;       // 90 kHz, 0 to 2^33 - 1
  uint32_t extension;  // 27 MHz remainder, 0 to 299
};

// A header's 33-bit time wraps like a decoder's clock, modulo 2^33, so a
// multiplex running past a wrap stays continuous to a standard demultiplexer.
inline WrittenTime ToWrittenTime(int64_t ticks27) {
  int64_t base = ticks27 / 300;
  int64_t extension = ticks27 % 300;
  if (extension < 0) {
    extension += 300;
    base -= 1;
  }
  base %= kTicks90Range;
  if (base < 0) base += kTicks90Range;
  return {static_cast<uint64_t>(base), static_cast<uint32_t>(extension)};
}

// Clock advance of n bytes at rate bits per second, truncated.
inline int64_t BytesToTicks27(int64_t bytes, int64_t rate) {
  return (bytes / rate) * kTicks27PerByteSecond + (bytes % rate) * kTicks27PerByteSecond / rate;
}

}  // namespace mux
