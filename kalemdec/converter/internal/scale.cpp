// The scaling stage: bilinear resizing of planar YUV and of RGB pictures from the plan's source
// size to its destination size, progressively, from the first field, or field by field. The
// vector kernels serve planar pictures without row padding whose destination width is a
// multiple of 4; everything else runs the plain floating-point path.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kalemdec/converter/internal/stage_routines.h"

namespace kalem {
namespace {

// The bilinear value of one channel at source (c, s) with fractions fx, fy.
int PlainSample(const PlainPlane& p, const PlainGeometry& g, int c, int s, double fx, double fy,
                int channel) {
  if (c >= p.sw || s >= p.sh) return 0;
  auto at = [&](int x, int y) { return p.src[y * p.srcStride + x * g.pixelBytes + channel]; };
  const bool lastColumn = c == p.sw - 1, lastRow = s >= p.sh - g.step;
  const double current = at(c, s);
  if (lastColumn && lastRow) return at(c, s);
  if (lastColumn) return static_cast<int>(at(c, s + g.step) * fy + current * (1 - fy));
  const double right = at(c + 1, s);
  if (lastRow) return static_cast<int>(current * (1 - fx) + right * fx);
  const double left = at(c, s + g.step) * fy + current * (1 - fy);
  const double rightColumn = at(c + 1, s + g.step) * fy + right * (1 - fy);
  return static_cast<int>(left * (1 - fx) + rightColumn * fx);
}

}  // namespace

void ScalePlain(const PlainPlane& p, const PlainGeometry& g) {
  const int passes = g.twoPasses ? 2 : 1;
  for (int f = 0; f < passes; ++f) {
    double y = 0;
    for (int r = f; r < p.dh; r += passes, y += g.yratio) {
      const int s = g.step * static_cast<int>(y) + f;
      const double fy = y - std::trunc(y);
      uint8_t* out = p.dst + r * p.dstStride;
      double x = 0;
      for (int d = 0; d < p.dw; ++d, x += g.xratio) {
        const int c = static_cast<int>(x);
        for (int ch = 0; ch < g.channels; ++ch) {
          out[d * g.pixelBytes + ch] = static_cast<uint8_t>(PlainSample(p, g, c, s, x - c, fy, ch));
        }
      }
    }
  }
}

namespace {

ScaleMode ModeOf(bool sourceInterlaced, bool destinationInterlaced) {
  if (!sourceInterlaced) return ScaleMode::kProgressive;
  return destinationInterlaced ? ScaleMode::kFields : ScaleMode::kOneField;
}

ScalePlaneFn KernelOf(const ConverterKernels& k, ScaleMode mode) {
  switch (mode) {
    case ScaleMode::kProgressive:
      return k.scalePlane;
    case ScaleMode::kOneField:
      return k.scalePlaneOneField;
    case ScaleMode::kFields:
      return k.scalePlaneFields;
  }
  return nullptr;
}

// The plain path's geometry of a picture (or of its luma): ratios from the plan's sizes, the
// vertical one halved when the first field alone is stretched over the picture.
PlainGeometry GeometryOf(const Plan& plan, bool si, bool di, int pixelBytes, int channels) {
  const double xratio = static_cast<double>(plan.sourceWidth) / plan.destinationWidth;
  const double yratio = static_cast<double>(plan.sourceHeight) / plan.destinationHeight;
  const ScaleMode mode = ModeOf(si, di);
  return {xratio,     mode == ScaleMode::kOneField ? yratio / 2 : yratio,
          si ? 2 : 1, mode == ScaleMode::kFields,
          pixelBytes, channels};
}

template <uint32_t Code>
void ScalePlanar(const ColorConverter& c, const uint8_t* src, uint8_t* dst, bool si, bool di,
                 int sp, int dp) {
  const Plan& plan = c.CurrentPlan();
  const int sw = plan.sourceWidth, sh = plan.sourceHeight;
  const int dw = plan.destinationWidth, dh = plan.destinationHeight;
  const Planes<const uint8_t> s = PlanesOf(src, Code, sw, sh, sp);
  const Planes<uint8_t> d = PlanesOf(dst, Code, dw, dh, dp);
  const ScaleMode mode = ModeOf(si, di);
  // 4:2:0 chroma is scaled as one progressive picture whatever the flags say.
  const ScaleMode chromaMode = Code == CF_YV12 ? ScaleMode::kProgressive : mode;
  const int sx = Code == CF_YUV444P ? 0 : Code == CF_YUV411P ? 2 : 1;
  if (c.CpuClass() != 1 && dw % 4 == 0 && sp == 0 && dp == 0) {
    const ConverterKernels& k = c.VectorKernels();
    KernelOf(k, mode)(s.y, d.y, sw, sh, dw, dh);
    for (auto [from, to] : {std::pair{s.v, d.v}, std::pair{s.u, d.u}}) {
      KernelOf(k, chromaMode)(from, to, sw >> sx, s.cRows, dw >> sx, d.cRows);
    }
    return;
  }
  const PlainGeometry luma = GeometryOf(plan, si, di, 1, 1);
  ScalePlain({s.y, s.yStride, sw, sh, d.y, d.yStride, dw, dh}, luma);
  // 4:2:0 chroma: progressive, whatever the flags say.
  const PlainGeometry chroma = Code == CF_YV12 ? GeometryOf(plan, false, false, 1, 1) : luma;
  for (auto [from, to] : {std::pair{s.v, d.v}, std::pair{s.u, d.u}}) {
    ScalePlain({from, s.cStride, sw >> sx, s.cRows, to, d.cStride, dw >> sx, d.cRows}, chroma);
  }
}

template <int PixelBytes>
void ScaleRgbRows(const ColorConverter& c, const uint8_t* src, uint8_t* dst, bool si, bool di,
                  int sp, int dp) {
  const Plan& plan = c.CurrentPlan();
  const int sw = plan.sourceWidth, sh = plan.sourceHeight;
  const int dw = plan.destinationWidth, dh = plan.destinationHeight;
  ScalePlain({src, sw * PixelBytes + sp, sw, sh, dst, dw * PixelBytes + dp, dw, dh},
             GeometryOf(plan, si, di, PixelBytes, 3));
}

// Bitmap pictures: the paddings come from the headers, the destination header is written.
template <uint32_t Code, int PixelBytes>
void ScaleBitmap(const ColorConverter& c, const uint8_t* src, uint8_t* dst, bool si, bool di, int,
                 int) {
  BitmapInfoHeader info;
  std::memcpy(&info, src, sizeof(info));
  const Plan& plan = c.CurrentPlan();
  int padding = 0;
  uint8_t* pixels =
      WriteBitmapHeader(Code, plan.destinationWidth, plan.destinationHeight, &padding, dst);
  ScaleRgbRows<PixelBytes>(c, src + BitmapPixelOffset(Code, info.biCompression), pixels, si, di,
                           static_cast<int>(BitmapRowPadding(info)), padding);
}

}  // namespace

ScalerFn ScalerFor(uint32_t code) {
  switch (code) {
    case CF_YV12:
      return ScalePlanar<CF_YV12>;
    case CF_YUV422P:
      return ScalePlanar<CF_YUV422P>;
    case CF_YUV444P:
      return ScalePlanar<CF_YUV444P>;
    case CF_YUV411P:
      return ScalePlanar<CF_YUV411P>;
    case CF_RGB24_BMP:
      return ScaleBitmap<CF_RGB24_BMP, 3>;
    case CF_RGB32_BMP:
      return ScaleBitmap<CF_RGB32_BMP, 4>;
    case CF_RGB24:
      return ScaleRgbRows<3>;
    case CF_RGB32:
      return ScaleRgbRows<4>;
    default:
      return nullptr;
  }
}

}  // namespace kalem
