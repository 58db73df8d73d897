#include "audio_codecs/mux/vcd_sectors.h"

#include <algorithm>

namespace mux {

namespace {

constexpr int32_t kAudioPayload = 2279;

constexpr int32_t kMaxStuffing = 16;

int32_t TimeHeader(int32_t timeFlags) {
  return timeFlags == kPtsAndDts ? 18 : timeFlags == kPtsOnly ? 13 : 9;
}

// Room left in a sector goes into the header as stuffing while it is allowed
// there, else into a padding packet (with at most one stuffing byte for parity).
void Fill(VcdSector& s, int32_t rest) {
  s.stuffing = rest <= kMaxStuffing ? rest : rest % 2;
  s.padding = rest - s.stuffing;
}

VcdSector Untimed(int32_t payload) {
  VcdSector s;
  s.payload = payload;
  Fill(s, 2303 - payload);
  return s;
}

VcdSector Timed(const MuxPacketInfo& info, int32_t payload) {
  VcdSector s;
  s.payload = payload;
  s.timeFlags = info.timeFlags;
  s.header = TimeHeader(info.timeFlags);
  Fill(s, (info.timeFlags == kPtsAndDts ? 2294 : 2299) - payload);
  return s;
}

bool UnitStartsIn(const MuxPacketInfo& info, int64_t payload) {
  return info.timeFlags != kNoTimes && info.firstUnitOffset >= 0 && info.firstUnitOffset < payload;
}

}  // namespace

VcdSector VcdVideoSector(const MuxPacketInfo& info) {
  const int64_t fit = std::min<int64_t>({info.bytesAvailable, info.bufferFree, 2302});
  const int32_t p = static_cast<int32_t>(std::max<int64_t>(fit, 0)) & ~1;
  if (!UnitStartsIn(info, p)) return Untimed(p);
  const int32_t q = std::min(p, info.timeFlags == kPtsAndDts ? 2294 : 2298);
  if (q >= info.firstUnitOffset + 4) return Timed(info, q);
  // Stop before the start code when that leaves little enough to stuff.
  const int64_t before = (info.firstUnitOffset - 1) & ~int64_t{1};
  if (before >= 0 && 2303 - before < 17) return Untimed(static_cast<int32_t>(before));
  return Timed(info, q);
}

VcdSector VcdLastVideoSectors(const MuxPacketInfo& info) {
  // The unit that may be shown last begins a sector of its own.
  if (info.lastShownOffset > 0 && info.lastShownOffset < info.bytesAvailable) {
    MuxPacketInfo before = info;
    before.bytesAvailable = info.lastShownOffset;
    return VcdVideoSector(before);
  }
  MuxPacketInfo times = info;
  VcdSector s;
  for (int pass = 0; pass < 2; ++pass) {
    s = VcdSector{};
    s.timeFlags = times.timeFlags;
    s.header = TimeHeader(times.timeFlags);
    const int32_t odd = s.header % 2;
    const int64_t remaining = info.bytesAvailable;
    if (remaining > 2312 - odd - s.header) {
      s.payload = 2312 - odd - s.header;
      s.stuffing = odd;
    } else if (remaining > 2300 - odd - s.header) {
      s.payload = 2298 - odd - s.header;
      s.stuffing = 14 + odd;
    } else {
      s.payload = static_cast<int32_t>(remaining);
      s.zeroByte = remaining % 2 != 0;
      s.last = true;
      s.stuffing = odd;
      s.padding = kVcdSector - 12 - s.header - odd - s.payload - (s.zeroByte ? 1 : 0);
    }
    if (s.timeFlags == kNoTimes || UnitStartsIn(info, s.payload)) break;
    times.timeFlags = kNoTimes;  // no unit starts here: the packet carries no times
  }
  return s;
}

VcdSector VcdAudioSector(const MuxPacketInfo& info, bool inputEnded) {
  const int64_t r = info.bytesAvailable;
  VcdSector s;
  if (!inputEnded || r > kAudioPayload) {
    s.payload = kAudioPayload;
  } else if (r >= 2276) {
    s.payload = 2271;
    s.padding = 8;
  } else {
    s.payload = static_cast<int32_t>(r);
    s.last = true;
    // The sector ends 4 bytes short: room for the end code.
    const int32_t rest = 2275 - s.payload;
    s.padding = s.payload < 2268 ? rest & ~1 : 0;
    s.stuffing = rest - s.padding;
  }
  if (UnitStartsIn(info, s.payload)) {
    s.timeFlags = kPtsOnly;
    s.header = 13;
  } else if (s.padding > 0) {
    s.padding += 4;  // the 9-byte header leaves the time field's room
  } else {
    s.stuffing += 4;
  }
  return s;
}

}  // namespace mux
