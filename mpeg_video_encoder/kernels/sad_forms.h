// Block-cost forms: each level is an exact raw sum over the block followed by the level's
// finishing rule, so the instruction sets differ only in how they form the raw sums.
#pragma once

#include <algorithm>
#include <cstdint>

#include "mpeg_video_encoder/kernels/sad_kernels.h"

namespace venc {

// Raw sums over width x height samples, exact (no limit):
//   Full |a - b|; PairRow |a[x] + a[x+1] - b[x] - b[x+1]|; PairCol the same between rows;
//   Quad |sum of four a - sum of four b|; AvgRow, AvgCol, AvgQuad the same on byte averages
//   that round up, AvgQuad averaging along each row first and then the two rows;
//   TruncBi |((b + c) >> 1) - a|; RoundBi |((b + c + 1) >> 1) - a|.
// A raw set is a class with these static functions; the plain set takes any width, the fast
// sets widths 8 and 16 and fall back to the plain one for others.
#define VENC_SAD_RAW_SET(Name)                                                               \
  struct Name {                                                                              \
    static uint32_t Full(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);       \
    static uint32_t PairRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);    \
    static uint32_t PairCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);    \
    static uint32_t Quad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);       \
    static uint32_t AvgRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);     \
    static uint32_t AvgCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);     \
    static uint32_t AvgQuad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h);    \
    static uint32_t TruncBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, \
                            int w, int h);                                                   \
    static uint32_t RoundBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, \
                            int w, int h);                                                   \
  }
VENC_SAD_RAW_SET(SadRawPlain);
VENC_SAD_RAW_SET(SadRawSse2);
VENC_SAD_RAW_SET(SadRawAvx2);
#undef VENC_SAD_RAW_SET

using SadRawFn = uint32_t (*)(const uint8_t*, const uint8_t*, int32_t, int, int);
using SadBiRawFn = uint32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int, int);

// Level 1: limit 65535 after halving; two references keep the low 16 bits.
template <SadRawFn Raw, int Shift>
void SadLevel1(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h, uint16_t* out) {
  *out = h <= 0 ? 0 : static_cast<uint16_t>(std::min<uint32_t>(Raw(a, b, s, w, h) >> Shift, 65535));
}
template <SadBiRawFn Raw>
void SadBiLevel1(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w, int h,
                 uint16_t* out) {
  *out = h <= 0 ? 0 : static_cast<uint16_t>(Raw(a, b, c, s, w, h));
}

// Levels 2 and 3: widths 8 or 16; the saturating 16-bit sum stops at 32767 before halving.
inline int SadWidthMmx(int width) { return width <= 8 ? 8 : 16; }
template <SadRawFn Raw, int Shift>
void SadMmx(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h, uint16_t* out) {
  *out = h <= 0 ? 0
                : static_cast<uint16_t>(
                      std::min<uint32_t>(Raw(a, b, s, SadWidthMmx(w), h), 32767) >> Shift);
}
template <SadBiRawFn Raw>
void SadBiMmx(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w, int h,
              uint16_t* out) {
  *out = h <= 0
             ? 0
             : static_cast<uint16_t>(std::min<uint32_t>(Raw(a, b, c, s, SadWidthMmx(w), h), 32767));
}

template <class Raw>
SadEntries SadEntriesOfLevel(int level) {
  if (level == 2) {
    return {{SadMmx<Raw::Full, 0>, SadMmx<Raw::PairRow, 1>, SadMmx<Raw::PairCol, 1>,
             SadMmx<Raw::Quad, 2>},
            SadBiMmx<Raw::TruncBi>};
  }
  if (level == 3) {
    return {{SadMmx<Raw::Full, 0>, SadMmx<Raw::AvgRow, 0>, SadMmx<Raw::AvgCol, 0>,
             SadMmx<Raw::AvgQuad, 0>},
            SadBiMmx<Raw::RoundBi>};
  }
  return {{SadLevel1<Raw::Full, 0>, SadLevel1<Raw::PairRow, 1>, SadLevel1<Raw::PairCol, 1>,
           SadLevel1<Raw::Quad, 2>},
          SadBiLevel1<Raw::TruncBi>};
}

SadEntries SadEntriesPlain(int level);
SadEntries SadEntriesSse2(int level);
SadEntries SadEntriesAvx2(int level);

}  // namespace venc
