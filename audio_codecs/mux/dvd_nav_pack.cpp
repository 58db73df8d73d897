/*
 * Builds the part of a navigation pack that follows its pack header, from the totals of a finished
 * VOBU. Fixed packet starts are copied into a zeroed array, then times, pack counts and links to
 * the neighbouring VOBUs are filled in at fixed offsets. NavTimes is read and updated on each
 * call, so NavPackBody must run once per VOBU, in stream order.
 */
#include "audio_codecs/mux/dvd_nav_pack.h"

#include <algorithm>
#include <cstring>

namespace mux {

namespace {

constexpr uint8_t kSystemHeader[24] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4,
                                       0xE1, 0x04, 0xE1, 0xFF, 0xB9, 0xE0, 0xE8, 0xB8,
                                       0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
constexpr uint8_t kPciStart[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
constexpr uint8_t kDsiStart[7] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
constexpr int32_t kBody = 14;  // offsets below are from the pack's first byte

// Keeps the last two decimal digits, so 59 becomes 0x59 and 123 becomes 0x23.
uint8_t Bcd(int64_t value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

// The offset counts from the start of the pack while body starts 14 bytes later, so it must be at
// least 14.
void Put32(uint8_t* body, int32_t offset, uint64_t value) {
  uint8_t* at = body + offset - kBody;
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void Put16(uint8_t* body, int32_t offset, uint32_t value) {
  uint8_t* at = body + offset - kBody;
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// k x (packs / 4) for the k-th I or P picture recorded in the VOBU.
uint32_t ReferenceEnd(const Vobu& vobu, int k) {
  int seen = 0;
  for (const VobuVideoPacket& p : vobu.video) {
    if (p.pack > 0 && (p.pictureType == 1 || p.pictureType == 2) && ++seen == k) {
      // The quarter is rounded down before it is multiplied: 42 packs and k = 3 give 3 x 10 = 30.
      return static_cast<uint32_t>(k * (vobu.packs / 4));
    }
  }
  return 0;
}

}  // namespace

std::array<uint8_t, 4> DvdTimeCode(int64_t ticks90, float frameRate) {
  const int64_t rate = static_cast<int64_t>(frameRate * 1000.0f);
  int64_t s = ticks90 / 90000;
  // Frames are counted one ahead, so the carry below is needed: at 25 frames per second, 89000
  // ticks give 24 + 1 = 25, which becomes second 1, frame 0.
  int64_t f = (ticks90 - s * 90000) * rate / 1000 / 90000 + 1;
  const int64_t perSecond = rate == 25000 ? 25 : 30;
  if (f >= perSecond) {
    f -= perSecond;
    s += 1;
  }
  const uint8_t flag = perSecond == 25 ? 0x40 : 0xC0;
  return {Bcd(s / 3600), Bcd((s % 3600) / 60), Bcd(s % 60), static_cast<uint8_t>(Bcd(f) | flag)};
}

std::array<uint8_t, kDvdPack - 14> NavPackBody(const Vobu& vobu, NavTimes& times, float frameRate) {
  std::array<uint8_t, kDvdPack - 14> body{};
  uint8_t* b = body.data();
  std::memcpy(b + 14 - kBody, kSystemHeader, sizeof kSystemHeader);
  std::memcpy(b + 38 - kBody, kPciStart, sizeof kPciStart);
  std::memcpy(b + 1024 - kBody, kDsiStart, sizeof kDsiStart);

  int64_t earliest = 0, latest = 0;
  if (vobu.video.size() > 1) {
    earliest = latest = vobu.video.front().pts;
    for (const VobuVideoPacket& p : vobu.video) {
      earliest = std::min(earliest, p.pts);
      latest = std::max(latest, p.pts);
    }
  }
  int64_t start = times.previousEnd;
  // The initial previousEnd of 0x7FFFFFFF normally sends the first VOBU through here, which sets
  // the origin for elapsed time. A later VOBU that begins before the previous latest time restarts
  // that origin too.
  if (earliest < times.previousEnd) {
    start = earliest;
    times.vobStart = earliest;
  }
  times.previousEnd = latest;
  const std::array<uint8_t, 4> elapsed = DvdTimeCode(earliest - times.vobStart, frameRate);
  const uint32_t elapsedBits =
      (uint32_t{elapsed[0]} << 24) | (elapsed[1] << 16) | (elapsed[2] << 8) | elapsed[3];

  // PCI
  Put32(b, 45, static_cast<uint64_t>(vobu.firstPack));
  Put32(b, 57, static_cast<uint64_t>(start));
  Put32(b, 61, static_cast<uint64_t>(latest));
  Put32(b, 69, elapsedBits);
  // DSI
  Put32(b, 1031, static_cast<uint64_t>(vobu.startClock / 300));
  Put32(b, 1035, static_cast<uint64_t>(vobu.firstPack));
  // Index of the VOBU's last pack, counted from its navigation pack: 41 for 42 packs.
  Put32(b, 1039, static_cast<uint64_t>(vobu.packs - 1));
  for (int k = 1; k <= 3; ++k) Put32(b, 1043 + 4 * (k - 1), ReferenceEnd(vobu, k));
  Put16(b, 1055, 1);
  b[1058 - kBody] = 1;
  Put32(b, 1059, elapsedBits);
  Put32(b, 1075, static_cast<uint64_t>(times.vobStart));
  Put32(b, 1079, 0x7FFFFFFF);
  // Each forward entry holds the distance to the next VOBU, which is this one's pack count, and
  // each backward entry the size of the one before. With 42 packs the forward value is 0x8000002A;
  // 0x3FFFFFFF is written where there is no neighbour.
  for (int i = 0; i < 21; ++i) {
    Put32(b, 1265 + 4 * i,
          vobu.last ? 0x3FFFFFFFu : 0x80000000u | static_cast<uint32_t>(vobu.packs));
    Put32(b, 1349 + 4 * i,
          vobu.previousPacks == 0 ? 0x3FFFFFFFu
                                  : 0x80000000u | static_cast<uint32_t>(vobu.previousPacks));
  }
  return body;
}

}  // namespace mux
