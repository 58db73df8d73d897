// Scan reorders and inverse quantisation (the same at every level).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mpeg_video_encoder/kernels/quant_forms.h"

namespace venc {

namespace {

template <bool Transposed>
void Reorder(int16_t* block) {
  int16_t old[64];
  std::memcpy(old, block, sizeof(old));
  for (int i = 0; i < 64; ++i) {
    const int z = kZigzagScan[i];
    block[i] = old[Transposed ? (z >> 3) + 8 * (z & 7) : z];
  }
}

inline int16_t Saturate(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -2048, 2047)); }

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
    return Saturate(level < 0 ? ((2 * int64_t{level} - 1) * m + 31) >> 5 : ((2 * int64_t{level} + 1) * m) >> 5);
  }
  return Saturate(Oddify(((2 * std::abs(int64_t{level}) + 1) * m) >> 5, level));
}

// When the sum of the block is even, the last coefficient's lowest bit is toggled.
void MismatchControl(int16_t* out) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += out[i];
  if ((sum & 1) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}

// Pairs from `first` on; positions advance by run + 1 from `position`; a list that runs past
// the block stops there.
template <bool Intra, bool Mpeg2>
void Dequantise(int16_t* out, const int16_t* mult, const int32_t* list, const int16_t* scan) {
  const int count = std::clamp(list[0], 0, 64);
  int first = 0;
  int position = -1;
  if (Intra && count > 0) {
    out[0] = Saturate(int64_t{list[2]} * mult[0]);
    first = 1;
    position = 0;
  }
  for (int k = first; k < count; ++k) {
    const int32_t run = list[1 + 2 * k];
    if (run < 0 || run > 63 - position) break;
    position += run + 1;
    const int level = list[2 + 2 * k];
    const int16_t value = level == 0 ? 0 : Intra ? IntraValue<Mpeg2>(level, mult[position])
                                                 : NonIntraValue<Mpeg2>(level, mult[position]);
    out[scan[position]] = value;
  }
  if (Mpeg2) MismatchControl(out);
}

}  // namespace

void FillReordersAndDequantisers(QuantKernels* t, bool mpeg2) {
  t->reorder = Reorder<false>;
  t->reorderTransposed = Reorder<true>;
  t->dequantiseIntra = mpeg2 ? Dequantise<true, true> : Dequantise<true, false>;
  t->dequantiseNonIntra = mpeg2 ? Dequantise<false, true> : Dequantise<false, false>;
}

}  // namespace venc
