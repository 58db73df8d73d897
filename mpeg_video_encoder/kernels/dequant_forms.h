// The plain inverse quantisers, one pair of the list after the other; the vector forms take
// them for lists of few pairs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace venc {
namespace dequant_plain {

inline int16_t Saturate(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -2048, 2047));
}

// MPEG-1: an even non-zero magnitude moves one step toward zero.
inline int64_t Oddify(int64_t magnitude, int level) {
  if (magnitude != 0 && (magnitude & 1) == 0) --magnitude;
  return level < 0 ? -magnitude : magnitude;
}

template <bool Mpeg2>
int16_t IntraValue(int level, int m) {
  const int64_t v = int64_t{level} * m;
  if (Mpeg2) return Saturate(v < 0 ? (v + 15) >> 4 : v >> 4);
  return Saturate(Oddify((std::abs(int64_t{level}) * m) >> 4, level));
}

template <bool Mpeg2>
int16_t NonIntraValue(int level, int m) {
  if (level == 0) return 0;
  if (Mpeg2) {
    return Saturate(level < 0 ? ((2 * int64_t{level} - 1) * m + 31) >> 5
                              : ((2 * int64_t{level} + 1) * m) >> 5);
  }
  return Saturate(Oddify(((2 * std::abs(int64_t{level}) + 1) * m) >> 5, level));
}

// Calls place(at, level) for every pair past the intra DC, at = scan[position]; positions
// advance by run + 1; a list that runs past the block stops there.
template <bool Intra, class Place>
[[gnu::always_inline]] inline void ForEachPair(const int32_t* list, int count, const int16_t* scan,
                                               Place place) {
  int position = Intra ? 0 : -1;
  for (int k = Intra ? 1 : 0; k < count; ++k) {
    const int32_t run = list[1 + 2 * k];
    if (run < 0 || run > 63 - position) break;
    position += run + 1;
    place(scan[position], list[2 + 2 * k]);
  }
}

// MPEG-2 toggles the lowest bit of the last coefficient when the block's sum is even; as every
// place is written once at most, the values written give its parity. `out` comes zeroed.
template <bool Intra, bool Mpeg2>
[[gnu::always_inline]] inline void DequantiseIntoZeroed(int16_t* out, const int16_t* mult,
                                                        const int32_t* list, const int16_t* scan) {
  const int count = std::clamp(list[0], 0, 64);
  int parity = 0;
  if (Intra && count > 0) {
    out[scan[0]] = Saturate(int64_t{list[2]} * mult[scan[0]]);
    parity = out[scan[0]];
  }
  ForEachPair<Intra>(list, count, scan, [&](int at, int level) {
    out[at] = level == 0 ? 0
              : Intra    ? IntraValue<Mpeg2>(level, mult[at])
                         : NonIntraValue<Mpeg2>(level, mult[at]);
    parity ^= out[at];
  });
  if (Mpeg2 && (parity & 1) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

template <bool Intra, bool Mpeg2>
[[gnu::always_inline]] inline void Dequantise(int16_t* out, const int16_t* mult,
                                              const int32_t* list, const int16_t* scan) {
  std::fill(out, out + 64, int16_t{0});
  DequantiseIntoZeroed<Intra, Mpeg2>(out, mult, list, scan);
}

}  // namespace dequant_plain
}  // namespace venc
