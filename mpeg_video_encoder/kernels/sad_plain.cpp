// Plain raw sums of the block costs, any width.
#include <cstdlib>

#include "mpeg_video_encoder/kernels/sad_forms.h"

namespace venc {
namespace {

// Adding 1 before the shift rounds halves up, so Avg(10, 11) is 22 >> 1 = 11, as the SSE2 byte
// average gives.
inline int Avg(int x, int y) { return (x + y + 1) >> 1; }

// Sums |f(a) - f(b)| over the block, f seeing the sample's address.
template <class F>
uint32_t SumBlock(const uint8_t* a, const uint8_t* b, int32_t stride, int width, int height, F f) {
  // f returns int, so the difference keeps its sign until abs; a height or width of zero or less
  // leaves the sum at 0.
  uint32_t sum = 0;
  for (int r = 0; r < height; ++r, a += stride, b += stride) {
    for (int x = 0; x < width; ++x) sum += static_cast<uint32_t>(std::abs(f(a + x) - f(b + x)));
  }
  return sum;
}

// With b = 10, c = 11 and a = 12 the truncated average 10 costs 2, and the rounded-up average 11
// costs 1.
template <bool RoundUp>
uint32_t SumBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w, int h) {
  uint32_t sum = 0;
  for (int r = 0; r < h; ++r, a += s, b += s, c += s) {
    for (int x = 0; x < w; ++x) {
      sum += static_cast<uint32_t>(std::abs(((b[x] + c[x] + int{RoundUp}) >> 1) - a[x]));
    }
  }
  return sum;
}

}  // namespace

uint32_t SadRawPlain::Full(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return SumBlock(a, b, s, w, h, [](const uint8_t* p) { return int{p[0]}; });
}
uint32_t SadRawPlain::PairRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  // p[1] of the last column lies one sample beyond the block, so each row must have width + 1
  // readable samples.
  return SumBlock(a, b, s, w, h, [](const uint8_t* p) { return p[0] + p[1]; });
}
uint32_t SadRawPlain::PairCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return SumBlock(a, b, s, w, h, [s](const uint8_t* p) { return p[0] + p[s]; });
}
uint32_t SadRawPlain::Quad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  // Needs one extra column and one extra row in both blocks. The fourfold sums stay undivided
  // here; the level forms shift the block total by 2, which drops the fraction once per block and
  // not once per sample.
  return SumBlock(a, b, s, w, h, [s](const uint8_t* p) { return p[0] + p[1] + p[s] + p[s + 1]; });
}
uint32_t SadRawPlain::AvgRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return SumBlock(a, b, s, w, h, [](const uint8_t* p) { return Avg(p[0], p[1]); });
}
uint32_t SadRawPlain::AvgCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return SumBlock(a, b, s, w, h, [s](const uint8_t* p) { return Avg(p[0], p[s]); });
}
uint32_t SadRawPlain::AvgQuad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  // Rounding up twice differs from one rounded division: for rows 0, 1 and 0, 0 the row averages
  // are 1 and 0 and the result is 1, while (0 + 1 + 0 + 0 + 2) >> 2 would be 0.
  return SumBlock(a, b, s, w, h,
                  [s](const uint8_t* p) { return Avg(Avg(p[0], p[1]), Avg(p[s], p[s + 1])); });
}
uint32_t SadRawPlain::TruncBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s,
                              int w, int h) {
  return SumBi<false>(a, b, c, s, w, h);
}
uint32_t SadRawPlain::RoundBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s,
                              int w, int h) {
  return SumBi<true>(a, b, c, s, w, h);
}

SadEntries SadEntriesPlain(int level) { return SadEntriesOfLevel<SadRawPlain>(level); }

}  // namespace venc
