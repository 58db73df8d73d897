// Moving YUV pictures between the YUV layouts at an unchanged size, or at exactly half the size
// into 4:2:0. Heights are positive except for the row-independent routines (copies, 4:4:4
// decimation, unpacking), which read the source the other way up for a negative height.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kalemdec/converter/internal/stage_routines.h"

namespace kalem {
namespace {

using Source = Planes<const uint8_t>;
using Destination = Planes<uint8_t>;

// A turned picture counts its rows from the bottom: with 4 rows, row 0 reads row 3. The callers
// turn source rows only, so row maps are written as if pictures were upright.
int Turned(int row, int rows, bool flip) { return flip ? rows - 1 - row : row; }

void CopyRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int bytes, int rows,
              bool flip) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst + r * dstStride, src + Turned(r, rows, flip) * srcStride, bytes);
  }
}

// Output chroma row j = (wa * row a + wb * row b) >> shift.
struct RowPair {
  // The weights add up to 1 << shift, so a flat area keeps its value. Row b is read even when wb
  // is 0, so it must name a row that exists.
  int a, b, wa, wb, shift;
};
using RowMap = RowPair (*)(int j, int sourceRows);

RowPair Same(int j, int) { return {j, j, 1, 0, 0}; }
RowPair EverySecond(int j, int) { return {2 * j, 2 * j, 1, 0, 0}; }
RowPair Repeated(int j, int) { return {j / 2, j / 2, 1, 0, 0}; }
// 4:2:0 chroma row 2k belongs to the first field, 2k + 1 to the second.
RowPair FieldRepeated(int j, int sourceRows) {
  // sourceRows counts chroma rows here. A frame of 6 rows has 3: row 5 would ask for 2 * 1 + 1 = 3
  // and is held to 2.
  const int row = FieldChromaRow(j, sourceRows);
  return {row, row, 1, 0, 0};
}
RowPair Averaged(int j, int) { return {2 * j, 2 * j + 1, 1, 1, 1}; }
// Two rows of one field weighted 3:1; the last first-field row, which has no partner below
// when the height is 2 more than a multiple of 4, stands alone.
RowPair FieldWeighted(int j, int sourceRows) {
  // Second field: output row 1 mixes frame rows 3 and 1, and row 3 mixes 7 and 5, so both inputs
  // are odd lines and the lower one weighs more.
  if (j % 2 == 1) return {2 * j + 1, 2 * j - 1, 3, 1, 2};
  // First field: output row 0 mixes frame rows 0 and 2. With 6 source rows, output row 2 asks for
  // rows 4 and 6; 6 is past the end, so row 4 serves twice and (3a + a) >> 2 gives it back
  // unchanged.
  return {2 * j, 2 * j + 2 < sourceRows ? 2 * j + 2 : 2 * j, 3, 1, 2};
}

// Which source sample an output sample comes from.
enum class Across { kSame, kEven, kDouble, kFour };

// Builds one chroma plane. The map picks one or two source rows for an output row, `across` picks
// the sample within them, and the two choices are independent, so one loop serves the different
// layout pairs.
void ResamplePlane(const ColorConverter& c, const uint8_t* src, int srcStride, int srcRows,
                   uint8_t* dst, int dstStride, int dstRows, int dstWidth, RowMap map,
                   Across across, bool flip) {
  for (int j = 0; j < dstRows; ++j) {
    const RowPair p = map(j, srcRows);
    const uint8_t* a = src + Turned(p.a, srcRows, flip) * srcStride;
    const uint8_t* b = src + Turned(p.b, srcRows, flip) * srcStride;
    uint8_t* out = dst + j * dstStride;
    // Doubling a single row is plain repetition, so a kernel does it. It takes the count of source
    // samples, half the output width: 8 output samples are made from 4.
    if (p.wb == 0 && across == Across::kDouble) {
      c.VectorKernels().doubleSamples(a, out, dstWidth / 2);
      continue;
    }
    for (int i = 0; i < dstWidth; ++i) {
      // Output sample 5 reads source sample 5, 10, 2 or 1 for kSame, kEven, kDouble and kFour.
      const int x = across == Across::kSame     ? i
                    : across == Across::kEven   ? 2 * i
                    : across == Across::kDouble ? i >> 1
                                                : i >> 2;
      out[i] = static_cast<uint8_t>((p.wa * a[x] + p.wb * b[x]) >> p.shift);
    }
  }
}

// Luma has the same size in both layouts, so Y is copied and only chroma is resampled. Map and A
// must match the ratio of the two chroma sizes: from 4:4:4 to 4:2:0 both axes halve, hence two-row
// maps with kEven.
template <uint32_t From, uint32_t To, RowMap Map, Across A>
void PlanarStage(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                 int dp) {
  const int rows = std::abs(h);
  const bool flip = h < 0;
  const Source s = PlanesOf(src, From, w, rows, sp);
  const Destination d = PlanesOf(dst, To, w, rows, dp);
  CopyRows(s.y, s.yStride, d.y, d.yStride, w, rows, flip);
  ResamplePlane(c, s.v, s.cStride, s.cRows, d.v, d.cStride, d.cRows, d.cWidth, Map, A, flip);
  ResamplePlane(c, s.u, s.cStride, s.cRows, d.u, d.cStride, d.cRows, d.cWidth, Map, A, flip);
}

// 4:2:0 and 4:1:1 copies move the whole block, paddings included, when the paddings agree.
template <uint32_t Code>
void BlockCopy(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
               int dp) {
  // Equal paddings put the planes at the same offsets on both sides, so one memcpy does. A
  // negative height needs its rows reversed and takes the row-by-row path, as unequal paddings do.
  if (sp == dp && h > 0) {
    std::memcpy(dst, src, FormatSize(Code, w, h, sp));
    return;
  }
  PlanarStage<Code, Code, Same, Across::kSame>(c, src, dst, w, h, sp, dp);
}

template <int BytesPerPixel>
void PackedCopy(const ColorConverter&, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                int dp) {
  const int bytes = BytesPerPixel * w;
  CopyRows(src, bytes + sp, dst, bytes + dp, bytes, std::abs(h), h < 0);
}

// Luma of an exact halving: every second row and/or every second sample.
void HalveLuma(const ConverterKernels& k, const uint8_t* src, int srcStride, uint8_t* dst,
               int dstStride, int dstWidth, int dstRows, bool halfWidth, bool halfHeight) {
  for (int r = 0; r < dstRows; ++r) {
    const uint8_t* row = src + (halfHeight ? 2 * r : r) * srcStride;
    if (halfWidth) {
      k.halfRow(row, dst + r * dstStride, dstWidth);
    } else {
      std::memcpy(dst + r * dstStride, row, dstWidth);
    }
  }
}

// w and h are the source size. A 16x8 picture halved both ways gets 8x4 luma, and its chroma goes
// from 8x4 to 4x2, so one halving routine fits all three planes.
template <Halving H>
void Half420(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
             int dp) {
  const bool halfWidth = H != Halving::kHeight, halfHeight = H != Halving::kWidth;
  const int dw = halfWidth ? w / 2 : w, dh = halfHeight ? h / 2 : h;
  const Source s = PlanesOf(src, CF_YV12, w, h, sp);
  const Destination d = PlanesOf(dst, CF_YV12, dw, dh, dp);
  const ConverterKernels& k = c.Kernels(w, 16);
  HalveLuma(k, s.y, s.yStride, d.y, d.yStride, dw, dh, halfWidth, halfHeight);
  HalveLuma(k, s.v, s.cStride, d.v, d.cStride, d.cWidth, d.cRows, halfWidth, halfHeight);
  HalveLuma(k, s.u, s.cStride, d.u, d.cStride, d.cWidth, d.cRows, halfWidth, halfHeight);
}

// 4:1:1 into halved 4:2:0: chroma rows taken every second (fourth when the height halves),
// their samples doubled unless the width halves too.
template <Halving H>
void Half411(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
             int dp) {
  const bool halfWidth = H != Halving::kHeight, halfHeight = H != Halving::kWidth;
  const int dw = halfWidth ? w / 2 : w, dh = halfHeight ? h / 2 : h;
  const Source s = PlanesOf(src, CF_YUV411P, w, h, sp);
  const Destination d = PlanesOf(dst, CF_YV12, dw, dh, dp);
  const ConverterKernels& k = c.Kernels(w, 16);
  HalveLuma(k, s.y, s.yStride, d.y, d.yStride, dw, dh, halfWidth, halfHeight);
  // 4:1:1 has a chroma row for each line and 4:2:0 one for two lines, so the step is 2 even at
  // full height. An 8-line source halved to 4 lines needs 2 chroma rows, taken from rows 0 and 4.
  const int rowStep = halfHeight ? 4 : 2;
  for (int r = 0; r < d.cRows; ++r) {
    for (auto [from, to] : {std::pair{s.v, d.v}, std::pair{s.u, d.u}}) {
      const uint8_t* row = from + r * rowStep * s.cStride;
      // A 4:1:1 row of 16 pixels has 4 chroma samples. Halved to 8 pixels, 4:2:0 wants just those
      // 4, so they are copied; at full width it wants 8, so each is doubled.
      if (halfWidth) {
        std::memcpy(to + r * d.cStride, row, d.cWidth);
      } else {
        k.doubleSamples(row, to + r * d.cStride, s.cWidth);
      }
    }
  }
}

template <uint32_t From, bool Yuy2>
void PackFromPlanar(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                    int dp) {
  const Source s = PlanesOf(src, From, w, h, sp);
  const ConverterKernels& k = c.Kernels(w, 16);
  // 4:2:0 and 4:2:2 both have one chroma pair for two pixels along a row and share a kernel; 4:1:1
  // has one for four and needs its own. The kernels take U before V, the reverse of the plane
  // order in memory.
  const YuvRowFn pack = From == CF_YUV411P ? (Yuy2 ? k.pack411Yuy2 : k.pack411Uyvy)
                                           : (Yuy2 ? k.packYuy2 : k.packUyvy);
  for (int r = 0; r < h; ++r) {
    const int chromaRow = From == CF_YV12 ? r / 2 : r;
    pack(s.y + r * s.yStride, s.u + chromaRow * s.cStride, s.v + chromaRow * s.cStride,
         dst + r * (2 * w + dp), w);
  }
}

// Four bytes hold two pixels: Y0 U Y1 V for YUY2 and U Y0 V Y1 for UYVY, so the flag only shifts
// the indices.
template <bool Yuy2>
void Unpack422(const ColorConverter&, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
               int dp) {
  const int rows = std::abs(h);
  const Destination d = PlanesOf(dst, CF_YUV422P, w, rows, dp);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* p = src + Turned(r, rows, h < 0) * (2 * w + sp);
    uint8_t *y = d.y + r * d.yStride, *u = d.u + r * d.cStride, *v = d.v + r * d.cStride;
    for (int x = 0; x < w / 2; ++x, p += 4) {
      y[2 * x] = p[Yuy2 ? 0 : 1];
      y[2 * x + 1] = p[Yuy2 ? 2 : 3];
      u[x] = p[Yuy2 ? 1 : 0];
      v[x] = p[Yuy2 ? 3 : 2];
    }
  }
}

void Unpack444(const ColorConverter&, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
               int dp) {
  const int rows = std::abs(h);
  const Destination d = PlanesOf(dst, CF_YUV444P, w, rows, dp);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* p = src + Turned(r, rows, h < 0) * (3 * w + sp);
    for (int x = 0; x < w; ++x, p += 3) {
      d.u[r * d.cStride + x] = p[0];
      d.y[r * d.yStride + x] = p[1];
      d.v[r * d.cStride + x] = p[2];
    }
  }
}

// Row r of a code-86 picture stored field after field sits at this row of the buffer.
int StoredRow(int r, int rows, bool fields) {
  if (!fields) return r;
  // With 5 rows, rows 0, 2, 4 go to 0, 1, 2 and rows 1, 3 go to 3, 4. Without the + 1, row 1 would
  // land on the place of row 4.
  return (r & 1) ? (rows + 1) / 2 + r / 2 : r / 2;
}

// A group of 16 pixels is 16 Y, 8 U and 8 V bytes, so a row takes 2 * w bytes. Only whole groups
// are written, so filling a row needs a width that is a multiple of 16.
template <bool Fields>
void Planar422ToBlock(const ColorConverter&, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                      int dp) {
  const Source s = PlanesOf(src, CF_YUV422P, w, h, sp);
  for (int r = 0; r < h; ++r) {
    uint8_t* out = dst + StoredRow(r, h, Fields) * (2 * w + dp);
    for (int g = 0; g < w / 16; ++g, out += 32) {
      std::memcpy(out, s.y + r * s.yStride + 16 * g, 16);
      std::memcpy(out + 16, s.u + r * s.cStride + 8 * g, 8);
      std::memcpy(out + 24, s.v + r * s.cStride + 8 * g, 8);
    }
  }
}

// The inverse of Planar422ToBlock, with the stored row looked up on the source side. Fields must
// match how the picture was stored, or its lines come out in the wrong order.
template <bool Fields>
void BlockToPlanar422(const ColorConverter&, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                      int dp) {
  const Destination d = PlanesOf(dst, CF_YUV422P, w, h, dp);
  for (int r = 0; r < h; ++r) {
    const uint8_t* in = src + StoredRow(r, h, Fields) * (2 * w + sp);
    for (int g = 0; g < w / 16; ++g, in += 32) {
      std::memcpy(d.y + r * d.yStride + 16 * g, in, 16);
      std::memcpy(d.u + r * d.cStride + 8 * g, in + 16, 8);
      std::memcpy(d.v + r * d.cStride + 8 * g, in + 24, 8);
    }
  }
}

template <bool Yuy2, bool Fields>
void PackedToBlock(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                   int dp) {
  // The scratch picture has no padding, so 0 is passed as output padding to the first step and as
  // input padding to the second; both must agree with the size asked for here.
  uint8_t* planar = c.Scratch(FormatSize(CF_YUV422P, w, h, 0));
  Unpack422<Yuy2>(c, src, planar, w, h, sp, 0);
  Planar422ToBlock<Fields>(c, planar, dst, w, h, 0, dp);
}

// Output sample i of a 4:2:2 row sits at 4:4:4 sample 2i, smoothed (1, 2, 1) / 4, and
// (2, 1) / 3 at the row's two ends.
void FilterChromaRow(const uint8_t* in, uint8_t* out, int w) {
  // For w = 8 and samples 10, 20 and so on up to 80 the result is 13, 30, 50, 66: 40 / 3, 120 / 4,
  // 200 / 4 and 200 / 3, cut to integers.
  const int n = w / 2;
  for (int i = 0; i < n; ++i) {
    int value;
    // Tested first, so that at a width of 2, where the first sample is also the last, in[w - 3] is
    // not read before the row.
    if (i == 0) {
      value = (2 * in[0] + in[1]) / 3;
    } else if (i == n - 1) {
      value = (2 * in[w - 2] + in[w - 3]) / 3;
    } else {
      value = (in[2 * i - 1] + 2 * in[2 * i] + in[2 * i + 1]) / 4;
    }
    out[i] = static_cast<uint8_t>(value);
  }
}

// The filter works along rows only, so it never mixes lines of different fields and can run before
// the rows are put into field order.
template <bool Fields>
void Planar444ToBlock(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h,
                      int sp, int dp) {
  uint8_t* planar = c.Scratch(FormatSize(CF_YUV422P, w, h, 0));
  const Source s = PlanesOf(src, CF_YUV444P, w, h, sp);
  const Destination d = PlanesOf(planar, CF_YUV422P, w, h, 0);
  CopyRows(s.y, s.yStride, d.y, d.yStride, w, h, false);
  for (int r = 0; r < h; ++r) {
    FilterChromaRow(s.v + r * s.cStride, d.v + r * d.cStride, w);
    FilterChromaRow(s.u + r * s.cStride, d.u + r * d.cStride, w);
  }
  Planar422ToBlock<Fields>(c, planar, dst, w, h, 0, dp);
}

// Out of code 86: unpacked into planar 4:2:2, then on from there.
template <uint32_t To, bool Fields>
void FromBlock(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
               int dp) {
  const int rows = std::abs(h);
  if constexpr (To == CF_YUV422P) {
    BlockToPlanar422<Fields>(c, src, dst, w, rows, sp, dp);
  } else {
    // The picture is unpacked upright, and h goes on to the second stage with its sign. That stage
    // reads this scratch memory while it writes dst, so it must not take scratch of its own.
    uint8_t* planar = c.Scratch(FormatSize(CF_YUV422P, w, rows, 0));
    BlockToPlanar422<Fields>(c, src, planar, w, rows, sp, 0);
    // The order of the tests matters: To <= CF_YUY2 means the packed codes only because the planar
    // ones are dealt with before it. Fields counts for 4:2:0 alone here, as 4:4:4 has a chroma row
    // for each line.
    PictureConverterFn then = To == CF_YV12      ? PlanarToPlanar(CF_YUV422P, To, Fields)
                              : To == CF_YUV444P ? PlanarToPlanar(CF_YUV422P, To, false)
                              : To <= CF_YUY2    ? PlanarToPacked(CF_YUV422P, To)
                                                 : YuvToRgb(CF_YUV422P, To, RgbForm::kFrames, true);
    then(c, planar, dst, w, h, 0, dp);
  }
}

}  // namespace

PictureConverterFn YuvCopy(uint32_t code) {
  switch (code) {
    case CF_YV12:
      return BlockCopy<CF_YV12>;
    case CF_YUV411P:
      return BlockCopy<CF_YUV411P>;
    case CF_YUV422P:
      return PlanarStage<CF_YUV422P, CF_YUV422P, Same, Across::kSame>;
    case CF_YUV444P:
      return PlanarStage<CF_YUV444P, CF_YUV444P, Same, Across::kSame>;
    case CF_UYVY:
    case CF_YUY2:
    case CF_YUV422B16:
      return PackedCopy<2>;
    case CF_YUV444:
      return PackedCopy<3>;
    default:
      return nullptr;
  }
}

PictureConverterFn PlanarToPlanar(uint32_t from, uint32_t to, bool fields) {
  using A = Across;
  constexpr uint32_t k420 = CF_YV12, k422 = CF_YUV422P, k444 = CF_YUV444P, k411 = CF_YUV411P;
  // Codes are below 256, so each pair has its own number: 80 to 81 is 80 * 256 + 81 = 20561. Equal
  // codes and a 4:1:1 target have no case and give null.
  const uint32_t pair = from * 256 + to;
  switch (pair) {
    case k420 * 256 + k422:
      return fields ? PlanarStage<k420, k422, FieldRepeated, A::kSame>
                    : PlanarStage<k420, k422, Repeated, A::kSame>;
    case k420 * 256 + k444:
      return fields ? PlanarStage<k420, k444, FieldRepeated, A::kDouble>
                    : PlanarStage<k420, k444, Repeated, A::kDouble>;
    case k411 * 256 + k420:
      return PlanarStage<k411, k420, EverySecond, A::kDouble>;
    case k411 * 256 + k422:
      return PlanarStage<k411, k422, Same, A::kDouble>;
    case k411 * 256 + k444:
      return PlanarStage<k411, k444, Same, A::kFour>;
    case k422 * 256 + k420:
      return fields ? PlanarStage<k422, k420, FieldWeighted, A::kSame>
                    : PlanarStage<k422, k420, Averaged, A::kSame>;
    case k422 * 256 + k444:
      return PlanarStage<k422, k444, Same, A::kDouble>;
    case k444 * 256 + k422:
      return PlanarStage<k444, k422, Same, A::kEven>;
    case k444 * 256 + k420:
      return fields ? PlanarStage<k444, k420, FieldWeighted, A::kEven>
                    : PlanarStage<k444, k420, Averaged, A::kEven>;
    default:
      return nullptr;
  }
}

PictureConverterFn PlanarToPacked(uint32_t from, uint32_t to) {
  // A target other than CF_YUY2 gets the UYVY order, so `to` must be one of the two packed codes;
  // only `from` is checked.
  const bool yuy2 = to == CF_YUY2;
  switch (from) {
    case CF_YV12:
      return yuy2 ? PackFromPlanar<CF_YV12, true> : PackFromPlanar<CF_YV12, false>;
    case CF_YUV422P:
      return yuy2 ? PackFromPlanar<CF_YUV422P, true> : PackFromPlanar<CF_YUV422P, false>;
    case CF_YUV411P:
      return yuy2 ? PackFromPlanar<CF_YUV411P, true> : PackFromPlanar<CF_YUV411P, false>;
    default:
      return nullptr;
  }
}

PictureConverterFn HalvingTo420(uint32_t from, Halving halving) {
  // A source other than CF_YV12 is read as 4:1:1 and not answered with null, so the caller must
  // pass one of those two codes.
  const bool is420 = from == CF_YV12;
  switch (halving) {
    case Halving::kHeight:
      return is420 ? Half420<Halving::kHeight> : Half411<Halving::kHeight>;
    case Halving::kWidth:
      return is420 ? Half420<Halving::kWidth> : Half411<Halving::kWidth>;
    case Halving::kBoth:
      return is420 ? Half420<Halving::kBoth> : Half411<Halving::kBoth>;
  }
  return nullptr;
}

PictureConverterFn UnpackPacked(uint32_t from) {
  switch (from) {
    case CF_UYVY:
      return Unpack422<false>;
    case CF_YUY2:
      return Unpack422<true>;
    case CF_YUV444:
      return Unpack444;
    default:
      return nullptr;
  }
}

PictureConverterFn ToBlock422(uint32_t from, bool fields) {
  switch (from) {
    case CF_YUV422P:
      return fields ? Planar422ToBlock<true> : Planar422ToBlock<false>;
    case CF_YUV444P:
      return fields ? Planar444ToBlock<true> : Planar444ToBlock<false>;
    case CF_UYVY:
      return fields ? PackedToBlock<false, true> : PackedToBlock<false, false>;
    case CF_YUY2:
      return fields ? PackedToBlock<true, true> : PackedToBlock<true, false>;
    default:
      return nullptr;
  }
}

PictureConverterFn FromBlock422(uint32_t to, bool fields) {
  switch (to) {
    case CF_YV12:
      return fields ? FromBlock<CF_YV12, true> : FromBlock<CF_YV12, false>;
    case CF_YUV422P:
      return fields ? FromBlock<CF_YUV422P, true> : FromBlock<CF_YUV422P, false>;
    case CF_YUV444P:
      return fields ? FromBlock<CF_YUV444P, true> : FromBlock<CF_YUV444P, false>;
    case CF_UYVY:
      return fields ? FromBlock<CF_UYVY, true> : FromBlock<CF_UYVY, false>;
    case CF_YUY2:
      return fields ? FromBlock<CF_YUY2, true> : FromBlock<CF_YUY2, false>;
    case CF_RGB24_BMP:
      return fields ? FromBlock<CF_RGB24_BMP, true> : FromBlock<CF_RGB24_BMP, false>;
    case CF_RGB32_BMP:
      return fields ? FromBlock<CF_RGB32_BMP, true> : FromBlock<CF_RGB32_BMP, false>;
    case CF_RGB24:
      return fields ? FromBlock<CF_RGB24, true> : FromBlock<CF_RGB24, false>;
    case CF_RGB32:
      return fields ? FromBlock<CF_RGB32, true> : FromBlock<CF_RGB32, false>;
    default:
      return nullptr;
  }
}

}  // namespace kalem
