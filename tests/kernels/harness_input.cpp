// Harnesses of the video encoder's input-stage kernels: unpacking, row pairs, pre-filter, block
// statistics.
#include <string>
#include <vector>

#include "mpeg_video_encoder/input/input_kernels.h"
#include "tests/kernels/checker.h"

using venc::BlockActivitiesFn;
using venc::BlockMeansFn;
using venc::PreFilterFn;
using venc::RowPairFn;
using venc::UnpackRowFn;

namespace kcheck {
namespace {

constexpr int kMaxPlane = 80 * 40;

// One random plane with its geometry; a quarter of the cases use edge contents.
struct PlaneCase {
  uint8_t a[kMaxPlane], b[kMaxPlane];
  int width = 0, height = 0, stride = 0;

  // Fills both planes whole, whatever the geometry, so it may run before or after width, height
  // and stride are set. Describe does depend on them.
  void Fill(Context& ctx, int index) {
    // In each run of 16 indices the first kPixelModes - 1 take modes 1 and up in turn, and the
    // rest take mode 0.
    const int mode = index % 16 < kPixelModes - 1 ? index % 16 + 1 : 0;
    FillPixels(ctx, a, kMaxPlane, mode);
    // On every third index b gets mode 0 whatever a has, so edge contents in a are met both with
    // the same mode in b and with mode 0.
    FillPixels(ctx, b, kMaxPlane, index % 3 == 0 ? 0 : mode);
  }
  std::string Describe() const {
    return "width " + std::to_string(width) + " height " + std::to_string(height) + " stride " +
           std::to_string(stride) + "\n a: " + Dump(a, height * stride) +
           "\n b: " + Dump(b, height * stride);
  }
};

}  // namespace

template <>
bool Harness<UnpackRowFn>::Check(UnpackRowFn model, UnpackRowFn fast, Context& ctx) {
  static PlaneCase p;
  for (int i = 0; i < ctx.cases; ++i) {
    // The row has two bytes per pixel, hence the stride. Widths are multiples of 16, and 0 stands
    // for the empty row.
    p.width = 16 * ctx.Uniform(0, 40), p.height = 1, p.stride = 2 * p.width;
    p.Fill(ctx, i);
    // The three outputs lie end to end in one buffer, so a single comparison covers them: for
    // width 64 they start at 0, 64 and 96 and end at 128, twice the width.
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(p.a, p.width, out, out + p.width, out + p.width * 3 / 2);
    };
    if (!SameResults<uint8_t>(ctx, 2 * p.width, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

// Also with the output on the first input, as the chroma conversion runs in place.
template <>
bool Harness<RowPairFn>::Check(RowPairFn model, RowPairFn fast, Context& ctx) {
  static PlaneCase p;
  for (int i = 0; i < ctx.cases; ++i) {
    // Any width from 0 to 100 is drawn, so rows that are no multiple of a vector's length are
    // covered as well.
    p.width = ctx.Uniform(0, 100), p.height = 1, p.stride = p.width;
    p.Fill(ctx, i);
    const bool inPlace = i % 4 == 0;
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      const uint8_t* first = p.a;
      if (inPlace) {
        // The copy goes to out, not the other way round, so p.a keeps the input for the other
        // function and for Describe.
        std::copy(p.a, p.a + p.width, out);
        first = out;
      }
      (isModel ? model : fast)(first, p.b, out, p.width);
    };
    if (!SameResults<uint8_t>(ctx, p.width, call, [&] { return p.Describe(); })) return false;
  }
  return true;
}

template <>
bool Harness<PreFilterFn>::Check(PreFilterFn model, PreFilterFn fast, Context& ctx) {
  static PlaneCase p;
  for (int i = 0; i < ctx.cases; ++i) {
    p.width = ctx.Uniform(1, 72), p.height = ctx.Uniform(0, 12);
    p.stride = p.width + ctx.Uniform(0, 8);
    p.Fill(ctx, i);
    // Weight up to 127 and limit up to 255, with the extremes often.
    const int weight = i % 5 == 0 ? (i % 2 ? 127 : 0) : ctx.Uniform(0, 127);
    // The two extremes fall together every 35 cases: case 35 has weight 127 with limit 255, case
    // 70 has 0 for both.
    const int limit = i % 7 == 0 ? (i % 2 ? 255 : 0) : ctx.Uniform(0, 255);
    // Weight goes in the high byte and limit in the low byte of a 16-bit value, and the factor
    // repeats it in all four lanes. The largest, 127 * 256 + 255 = 32767, fits its lane, so
    // nothing carries into the next.
    const uint64_t strength = static_cast<uint64_t>(weight * 256 + limit) * 0x0001000100010001ull;
    auto call = [&](bool isModel, uint8_t* out, uint8_t*) {
      (isModel ? model : fast)(p.a, out, p.width, p.height, p.stride, strength);
    };
    auto describe = [&] {
      return "weight " + std::to_string(weight) + " limit " + std::to_string(limit) + " " +
             p.Describe();
    };
    // The size counts whole strides, so the gap between width and stride belongs to the compared
    // area.
    if (!SameResults<uint8_t>(ctx, p.height * p.stride, call, describe)) return false;
  }
  return true;
}

namespace {

struct GridCase {
  int sx, sy, columns, rows, stride;
  uint16_t means[64];
  // Sets the grid and copies its pixel size into p, so that p.Describe prints the geometry in use.
  // sx and sy are shifts: 3 and 4 give block sides of 8 and 16. Columns or rows may be 0, an empty
  // grid.
  void Make(Context& ctx, PlaneCase& p, int index) {
    sx = ctx.Uniform(3, 4), sy = ctx.Uniform(3, 4);
    columns = ctx.Uniform(0, 4), rows = ctx.Uniform(0, 3);
    stride = (columns << sx) + ctx.Uniform(0, 12);
    p.width = columns << sx, p.height = rows << sy, p.stride = stride;
    p.Fill(ctx, index);
    // These means are random and not computed from the plane, so the activity kernels are also
    // checked on means that don't match the pixels.
    for (uint16_t& mean : means) mean = static_cast<uint16_t>(ctx.Uniform(0, 255));
  }
};

}  // namespace

template <>
bool Harness<BlockMeansFn>::Check(BlockMeansFn model, BlockMeansFn fast, Context& ctx) {
  static PlaneCase p;
  GridCase g;
  for (int i = 0; i < ctx.cases; ++i) {
    g.Make(ctx, p, i);
    auto call = [&](bool isModel, uint16_t* out, uint16_t*) {
      (isModel ? model : fast)(p.a, g.stride, g.columns, g.rows, g.sx, g.sy, out);
    };
    // One value per block is expected, 12 at most from 4 columns and 3 rows.
    if (!SameResults<uint16_t>(ctx, g.columns * g.rows, call, [&] { return p.Describe(); }))
      return false;
  }
  return true;
}

template <>
bool Harness<BlockActivitiesFn>::Check(BlockActivitiesFn model, BlockActivitiesFn fast,
                                       Context& ctx) {
  static PlaneCase p;
  GridCase g;
  for (int i = 0; i < ctx.cases; ++i) {
    g.Make(ctx, p, i);
    auto call = [&](bool isModel, uint16_t* out, uint16_t*) {
      (isModel ? model : fast)(p.a, g.stride, g.columns, g.rows, g.sx, g.sy, g.means, out);
    };
    auto describe = [&] {
      return "means " + Dump(g.means, g.columns * g.rows) + " " + p.Describe();
    };
    if (!SameResults<uint16_t>(ctx, g.columns * g.rows, call, describe)) return false;
  }
  return true;
}

// Typical calls for timing: a 720-pixel row, a 720 x 16 strip, the statistics of 45 macroblocks.
namespace {
std::vector<uint8_t>& Strip(Context& ctx) {
  static std::vector<uint8_t> strip;
  // Filled on the first call only; later calls return the same bytes, so all the timings here read
  // the same pixels.
  if (strip.empty()) {
    strip.resize(1440 * 18);
    FillPixels(ctx, strip.data(), static_cast<int>(strip.size()), 0);
  }
  return strip;
}
}  // namespace

template <>
double Harness<UnpackRowFn>::Time(UnpackRowFn fn, Context& ctx) {
  std::vector<uint8_t> out(1440);
  const uint8_t* row = Strip(ctx).data();
  return NanosecondsPerCall([&] { fn(row, 720, out.data(), out.data() + 720, out.data() + 1080); });
}
template <>
double Harness<RowPairFn>::Time(RowPairFn fn, Context& ctx) {
  std::vector<uint8_t> out(720);
  const uint8_t* rows = Strip(ctx).data();
  return NanosecondsPerCall([&] { fn(rows, rows + 720, out.data(), 720); });
}
template <>
double Harness<PreFilterFn>::Time(PreFilterFn fn, Context& ctx) {
  std::vector<uint8_t> out(768 * 18);
  const uint8_t* plane = Strip(ctx).data();
  return NanosecondsPerCall([&] { fn(plane, out.data(), 720, 18, 768, 0x5450545054505450ull); });
}
template <>
double Harness<BlockMeansFn>::Time(BlockMeansFn fn, Context& ctx) {
  uint16_t means[45];
  const uint8_t* plane = Strip(ctx).data();
  // 45 blocks across with a shift of 4 make 45 * 16 = 720 pixels, within the stride of 768.
  return NanosecondsPerCall([&] { fn(plane, 768, 45, 1, 4, 4, means); });
}
template <>
double Harness<BlockActivitiesFn>::Time(BlockActivitiesFn fn, Context& ctx) {
  uint16_t means[45] = {}, activities[45];
  const uint8_t* plane = Strip(ctx).data();
  return NanosecondsPerCall([&] { fn(plane, 768, 45, 1, 4, 4, means, activities); });
}

}  // namespace kcheck
