#include "audio_codecs/mux/packet_sizing.h"

#include <algorithm>

namespace mux {

namespace {

int32_t Fit(const MuxPacketInfo& info, int64_t limit, bool video) {
  int64_t n = std::min(info.bytesAvailable, limit);
  if (video) n = std::min<int64_t>(n, info.bufferFree);
  if (video && info.lastShownOffset > 0) n = std::min(n, info.lastShownOffset);
  return static_cast<int32_t>(std::max<int64_t>(n, 0));
}

PacketLayout Untimed(int32_t payload, int32_t room, HeaderSizes sizes) {
  return {payload, sizes.minimum, kNoTimes, room - payload - sizes.minimum};
}

}  // namespace

PacketLayout SizeVideoPacket(const MuxPacketInfo& info, int32_t room, HeaderSizes sizes) {
  const int32_t p = Fit(info, room - sizes.minimum, true);
  const int64_t offset = info.firstUnitOffset;
  if (info.timeFlags == kNoTimes || offset < 0 || offset >= p) return Untimed(p, room, sizes);
  const int32_t q = Fit(info, room - sizes.full, true);
  // A start code at the very front may be cut by a short payload; its first
  // byte still places the times.
  if (q >= offset + 4 || (offset <= 1 && q > offset)) {
    return {q, sizes.full, info.timeFlags, room - q - sizes.full};
  }
  if (offset > 1) return Untimed(static_cast<int32_t>(offset - 1), room, sizes);
  return Untimed(p, room, sizes);
}

PacketLayout SizeOtherPacket(const MuxPacketInfo& info, int32_t room, HeaderSizes sizes) {
  const int32_t payload = Fit(info, room - sizes.full, false);
  if (info.timeFlags != kNoTimes && info.firstUnitOffset >= 0 && info.firstUnitOffset < payload) {
    return {payload, sizes.full, info.timeFlags, room - payload - sizes.full};
  }
  // No unit starts in this packet, so it carries no times.
  return Untimed(Fit(info, room - sizes.minimum, false), room, sizes);
}

}  // namespace mux
