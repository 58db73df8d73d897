// Harnesses of the pixel kernels of the video encoder: motion compensation, block costs, stores.
#include <algorithm>
#include <string>

#include "mpeg_video_encoder/kernels/mc_kernels.h"
#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/kernels/store_kernels.h"
#include "tests/kernels/checker.h"

using venc::AddStoreFn;
using venc::McLoadFn;
using venc::McOneFn;
using venc::McTwoFn;
using venc::SadBiFn;
using venc::SadFn;
using venc::StoreFn;

namespace kcheck {
namespace {

// Planes::Fill writes (rows + 1) * stride + 1 bytes. At 17 rows and stride 48 that is 865 of the
// 960 here; 19 rows at that stride would need 961, so raise kRows before testing taller blocks.
constexpr int kRows = 20;
constexpr int kMaxStride = 48;

// Three reference-sized planes with one case's geometry.
struct Planes {
  uint8_t a[kRows * kMaxStride], b[kRows * kMaxStride], c[kRows * kMaxStride];
  int stride = 0;
  int rows = 0;
  int width = 0;

  // Edge contents in about a quarter of the cases, random bytes otherwise.
  // Call after setting rows: fills the rows the kernels may read.
  void Fill(Context& ctx, int index, int minStride) {
    stride = ctx.Uniform(minStride, kMaxStride);
    const int mode = index % 16 < kPixelModes - 1 ? index % 16 + 1 : 0;
    // One row and one byte more than rows * stride are filled, for reads below and to the right of
    // the block. Negative row counts are taken as 0, which still fills one row.
    const int count = (std::max(rows, 0) + 1) * stride + 1;
    FillPixels(ctx, a, count, mode);
    // b leaves the shared mode on every third index, so the planes don't always hold the same kind
    // of contents; a and c always share theirs.
    FillPixels(ctx, b, count, index % 3 == 0 ? 0 : mode);
    FillPixels(ctx, c, count, mode);
  }
  std::string Describe() const {
    return "stride " + std::to_string(stride) + " rows " + std::to_string(rows) + " width " +
           std::to_string(width) + "\n a: " + Dump(a, rows * stride) +
           "\n b: " + Dump(b, rows * stride) + "\n c: " + Dump(c, rows * stride);
  }
};

// Runs model and fast on fresh guarded outputs and compares everything.

}  // namespace

template <>
bool Harness<McLoadFn>::Check(McLoadFn model, McLoadFn fast, Context& ctx) {
  static Planes p;
  for (int i = 0; i < ctx.cases; ++i) {
    // rows has to be set before Fill, which derives the number of bytes from it. A value left from
    // the case before could leave part of the input stale.
    p.rows = ctx.Uniform(1, 16), p.width = 8;
    p.Fill(ctx, i, 8);
    auto call = [&](bool isModel, int16_t* out, int16_t*) {
      (isModel ? model : fast)(p.a, p.stride, out, p.rows);
    };
    // The output is packed, 8 values per row whatever the stride of the source.
    if (!SameResults<int16_t>(ctx, p.rows * 8, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

template <>
bool Harness<McOneFn>::Check(McOneFn model, McOneFn fast, Context& ctx) {
  static Planes p;
  for (int i = 0; i < ctx.cases; ++i) {
    p.rows = ctx.Uniform(1, 16), p.width = 8;
    // The stride starts at 9, not at 8 as for the plain load, so a row has at least one byte after
    // its 8 columns.
    p.Fill(ctx, i, 9);
    // The kernel takes pred before err, while the lambda gets err as its first output. Both have
    // room for 8 values per row.
    auto call = [&](bool isModel, int16_t* err, int16_t* pred) {
      (isModel ? model : fast)(p.a, p.b, p.stride, pred, err, p.rows);
    };
    if (!SameResults<int16_t>(ctx, p.rows * 8, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

template <>
bool Harness<McTwoFn>::Check(McTwoFn model, McTwoFn fast, Context& ctx) {
  static Planes p;
  for (int i = 0; i < ctx.cases; ++i) {
    p.rows = ctx.Uniform(1, 16), p.width = 8;
    p.Fill(ctx, i, 9);
    // All three planes are inputs here and err is the only output, so the second buffer stays
    // unused.
    auto call = [&](bool isModel, int16_t* err, int16_t*) {
      (isModel ? model : fast)(p.a, p.b, p.c, p.stride, err, p.rows);
    };
    if (!SameResults<int16_t>(ctx, p.rows * 8, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

// Widths 8 and 16 mostly, any width up to 20 now and then; heights -1..17.
static void CostGeometry(Context& ctx, Planes& p) {
  p.width = ctx.Uniform(0, 7) == 0 ? ctx.Uniform(1, 20) : 8 * ctx.Uniform(1, 2);
  // Rows of -1 and 0 reach the kernels unchanged, so model and fast must also agree on what a
  // block without rows yields.
  p.rows = ctx.Uniform(-1, 17);
}

template <>
bool Harness<SadFn>::Check(SadFn model, SadFn fast, Context& ctx) {
  static Planes p;
  for (int i = 0; i < ctx.cases; ++i) {
    CostGeometry(ctx, p);
    // 21 is one more than the widest block of CostGeometry, so even at width 20 a row has a spare
    // byte before the next begins.
    p.Fill(ctx, i, 21);
    auto call = [&](bool isModel, uint16_t* out, uint16_t*) {
      (isModel ? model : fast)(p.a, p.b, p.stride, p.width, p.rows, out);
    };
    // The whole result is one 16-bit cost.
    if (!SameResults<uint16_t>(ctx, 1, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

template <>
bool Harness<SadBiFn>::Check(SadBiFn model, SadBiFn fast, Context& ctx) {
  static Planes p;
  for (int i = 0; i < ctx.cases; ++i) {
    CostGeometry(ctx, p);
    p.Fill(ctx, i, 21);
    auto call = [&](bool isModel, uint16_t* out, uint16_t*) {
      (isModel ? model : fast)(p.a, p.b, p.c, p.stride, p.width, p.rows, out);
    };
    if (!SameResults<uint16_t>(ctx, 1, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

namespace {

// Reconstructed values: mostly near the pixel range, sometimes anywhere, with the edge values.
void FillValues(Context& ctx, int16_t* v, int count) {
  // -1 and 0, and 255 and 256, lie on either side of the pixel limits, where a clamp that is off
  // by one shows; the last two are the limits of int16_t.
  static const int16_t kEdges[] = {-1, 0, 255, 256, 32767, -32768};
  // The mode is drawn once per call and holds for the whole array. Half of the calls use
  // -300..600, which passes the pixel range at both ends.
  const int mode = ctx.Uniform(0, 3);
  for (int i = 0; i < count; ++i) {
    if (mode == 0) v[i] = static_cast<int16_t>(ctx.Uniform(-32768, 32767));
    else if (mode == 1) v[i] = kEdges[ctx.Uniform(0, 5)];
    else v[i] = static_cast<int16_t>(ctx.Uniform(-300, 600));
  }
}

struct StoreCase {
  int16_t src[8 * 20], res[8 * 20];
  int width, rows, stride;
  void Make(Context& ctx) {
    // Widths are mostly 4 or 8; one case in eight draws from 1..9, which brings in odd widths and
    // one beyond 8.
    width = ctx.Uniform(0, 7) == 0 ? ctx.Uniform(1, 9) : 4 * ctx.Uniform(1, 2);
    rows = ctx.Uniform(1, 8);
    // The least stride equals the greatest width, 9, so rows in the destination never overlap.
    stride = ctx.Uniform(9, 24);
    FillValues(ctx, src, 8 * 20);
    FillValues(ctx, res, 8 * 20);
  }
  std::string Describe() const {
    return "width " + std::to_string(width) + " rows " + std::to_string(rows) + " stride " +
           std::to_string(stride) + "\n src: " + Dump(src, 8 * 10) + "\n res: " + Dump(res, 8 * 10);
  }
};

}  // namespace

template <>
bool Harness<StoreFn>::Check(StoreFn model, StoreFn fast, Context& ctx) {
  StoreCase s;
  for (int i = 0; i < ctx.cases; ++i) {
    s.Make(ctx);
    auto call = [&](bool isModel, uint8_t* dst, uint8_t*) {
      (isModel ? model : fast)(s.src, dst, s.width, s.rows, s.stride);
    };
    // Whole strides are compared, so a store that writes past the width into the gap between rows
    // is part of the result too.
    if (!SameResults<uint8_t>(ctx, s.rows * s.stride, call, [&] { return s.Describe(); }))
      return false;
  }
  return true;
}

template <>
bool Harness<AddStoreFn>::Check(AddStoreFn model, AddStoreFn fast, Context& ctx) {
  StoreCase s;
  // src and res are filled by separate calls and draw their modes independently, so values near
  // the pixel range in one can meet the 16-bit limits in the other.
  for (int i = 0; i < ctx.cases; ++i) {
    s.Make(ctx);
    auto call = [&](bool isModel, uint8_t* dst, uint8_t*) {
      (isModel ? model : fast)(s.src, dst, s.width, s.rows, s.stride, s.res);
    };
    if (!SameResults<uint8_t>(ctx, s.rows * s.stride, call, [&] { return s.Describe(); }))
      return false;
  }
  return true;
}

// Typical calls for timing: 8 rows, 16 x 16 costs, 8 x 8 stores.
template <>
double Harness<McLoadFn>::Time(McLoadFn fn, Context& ctx) {
  static Planes p;
  // Only tells Fill how much to prepare; the timed call itself takes 8 rows.
  p.rows = 17;
  // The stride is still drawn at random, from 32 to 48, so it can differ from one timing to the
  // next.
  p.Fill(ctx, 0, 32);
  int16_t out[64];
  return NanosecondsPerCall([&] { fn(p.a, p.stride, out, 8); });
}
template <>
double Harness<McOneFn>::Time(McOneFn fn, Context& ctx) {
  static Planes p;
  p.rows = 17;
  p.Fill(ctx, 0, 32);
  int16_t pred[64], err[64];
  return NanosecondsPerCall([&] { fn(p.a, p.b, p.stride, pred, err, 8); });
}
template <>
double Harness<McTwoFn>::Time(McTwoFn fn, Context& ctx) {
  static Planes p;
  p.rows = 17;
  p.Fill(ctx, 0, 32);
  int16_t err[64];
  return NanosecondsPerCall([&] { fn(p.a, p.b, p.c, p.stride, err, 8); });
}
template <>
double Harness<SadFn>::Time(SadFn fn, Context& ctx) {
  static Planes p;
  p.rows = 17;
  p.Fill(ctx, 0, 32);
  uint16_t out;
  return NanosecondsPerCall([&] { fn(p.a, p.b, p.stride, 16, 16, &out); });
}
template <>
double Harness<SadBiFn>::Time(SadBiFn fn, Context& ctx) {
  static Planes p;
  p.rows = 17;
  p.Fill(ctx, 0, 32);
  uint16_t out;
  return NanosecondsPerCall([&] { fn(p.a, p.b, p.c, p.stride, 16, 16, &out); });
}
template <>
double Harness<StoreFn>::Time(StoreFn fn, Context& ctx) {
  StoreCase s;
  // Make is used for its values only: the width, rows and stride it draws are ignored, and the
  // call has a fixed 8 x 8 block at stride 32, which dst is sized for.
  s.Make(ctx);
  uint8_t dst[8 * 32];
  return NanosecondsPerCall([&] { fn(s.src, dst, 8, 8, 32); });
}
template <>
double Harness<AddStoreFn>::Time(AddStoreFn fn, Context& ctx) {
  StoreCase s;
  s.Make(ctx);
  uint8_t dst[8 * 32];
  return NanosecondsPerCall([&] { fn(s.src, dst, 8, 8, 32, s.res); });
}

}  // namespace kcheck
