/*
 * Computes the pause between repeats of an announcement from bandwidth, list size and a random
 * draw.
 */
#include "general/sap/internal/sap_interval.h"

#include <algorithm>

#include "general/sap/internal/sap_packet.h"

namespace sap {

uint32_t baseIntervalMs(std::size_t announcements, std::size_t sdpLength, uint32_t bandwidth) {
  const uint64_t bytes = sdpLength ? sdpLength : kDatagramSize;
  const uint64_t bits = bandwidth ? bandwidth : kDefaultBandwidth;
  // Ten announcements of 500 bytes at 20000 bit/s give 2000 ms.
  const uint64_t ms = 8 * uint64_t(announcements) * bytes * 1000 / bits;
  return uint32_t(std::max<uint64_t>(ms, kMinIntervalMs));
}

uint32_t spreadIntervalMs(uint32_t base, int r) {
  // rand() may reach 2^31-1; the rule is made for 15 bits.
  const int64_t draw = r & 0x7FFF;
  // 98301 is 3 * 32767, so the largest draw moves the base by a third.
  const int64_t spread = draw * base / 98301;
  return uint32_t((draw & 1) ? base + spread : base - spread);
}

}  // namespace sap
