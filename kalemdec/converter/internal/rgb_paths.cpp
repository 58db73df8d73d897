// The RGB sources: their plans, and the stages between RGB layouts (copies, 32 to 24 bits and
// back, widening of 16-bit pixels). A 16-bit source is widened before it is scaled; a 24- or
// 32-bit source is scaled in its own layout before it changes layout.
#include <cstdlib>
#include <cstring>

#include "kalemdec/converter/internal/stage_routines.h"

namespace kalem {
namespace {

// Converts one picture row by row; sp and dp are the bytes after each source and destination row.
// The destination is written from its first row down, and a negative h reverses the order in which
// source rows are read.
template <RgbKind In, RgbKind Out>
void RgbToRgb(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
              int dp) {
  const int rows = std::abs(h), inStride = w * BytesOf(In) + sp, outStride = w * BytesOf(Out) + dp;
  const ConverterKernels& k = c.VectorKernels();
  for (int r = 0; r < rows; ++r) {
    // With h = -4, output row 0 reads source row 3 and output row 3 reads source row 0.
    const uint8_t* in = src + (h < 0 ? rows - 1 - r : r) * inStride;
    uint8_t* out = dst + r * outStride;
    if constexpr (In == Out) {
      // Copies the pixels only; the destination's padding bytes are left as they were.
      std::memcpy(out, in, w * BytesOf(In));
    } else if constexpr (Out == RgbKind::k24) {
      (In == RgbKind::k32    ? k.rgb32To24
       : In == RgbKind::k565 ? k.rgb565To24
                             : k.rgb555To24)(in, out, w);
    } else {
      // Widened to 32 bits: the fourth byte keeps what the buffer held.
      for (int x = 0; x < w; ++x) {
        const Bgr p = ReadPixel<In>(in, x);
        out[4 * x] = static_cast<uint8_t>(p.b);
        out[4 * x + 1] = static_cast<uint8_t>(p.g);
        out[4 * x + 2] = static_cast<uint8_t>(p.r);
      }
    }
  }
}

bool IsWide(uint32_t code) { return KindOf(code) == RgbKind::k32 || KindOf(code) == RgbKind::k24; }
bool IsRgbCode(uint32_t code) {
  return IsBitmapCode(code) || (code >= CF_RGB555 && code <= CF_RGB32);
}

// Fills one plan from one request and keeps references to both, so it must not outlive them.
class RgbPlanner {
 public:
  RgbPlanner(const PlanRequest& r, Plan& p) : r_(r), p_(p) {}

  bool Plan() {
    const uint32_t from = r_.source.code, to = r_.destination.code;
    const bool evenSource = r_.sw % 2 == 0 && r_.sh % 2 == 0;
    const bool sourceInterlaced = r_.source.interlaced != 0;
    const bool destinationInterlaced = r_.destination.interlaced != 0;
    switch (to) {
      case CF_YV12:
        // An even source can be halved in both directions at once, so it becomes 4:2:0 straight
        // away and is scaled in that smaller form. An odd one, such as 641x480, keeps full chroma
        // until it has the destination's size.
        if (evenSource) {
          First(CF_YV12, RgbToYuvStage(from, CF_YV12, sourceInterlaced));
          ScaleIfResized(CF_YV12);
          return true;
        }
        First(CF_YUV444P, RgbToYuvStage(from, CF_YUV444P, false));
        // Set without asking whether the size changes: the destination was checked to be even and
        // the source has an odd side here, so the sizes always differ.
        p_.scale.code = CF_YUV444P;
        return Last(CF_YV12, PlanarToPlanar(CF_YUV444P, CF_YV12, destinationInterlaced));
      case CF_YUV422P:
        // The direct stage to 4:2:2 exists for 24- and 32-bit pixels only, so 16-bit sources and
        // odd widths go through 4:4:4.
        if (IsWide(from) && r_.sw % 2 == 0) {
          First(CF_YUV422P, RgbToYuvStage(from, CF_YUV422P, false));
          ScaleIfResized(CF_YUV422P);
          return true;
        }
        First(CF_YUV444P, RgbToYuvStage(from, CF_YUV444P, false));
        ScaleIfResized(CF_YUV444P);
        return Last(CF_YUV422P, PlanarToPlanar(CF_YUV444P, CF_YUV422P, false));
      case CF_YUV444P:
        First(CF_YUV444P, RgbToYuvStage(from, CF_YUV444P, false));
        ScaleIfResized(CF_YUV444P);
        return true;
      case CF_YUV422B16:
        First(CF_YUV444P, RgbToYuvStage(from, CF_YUV444P, false));
        ScaleIfResized(CF_YUV444P);
        return Last(CF_YUV422B16, ToBlock422(CF_YUV444P, destinationInterlaced));
      default:
        break;
    }
    if (!IsRgbCode(to)) return false;
    return IsWide(from) ? PlanWideToRgb(from, to) : PlanNarrowToRgb(from, to);
  }

 private:
  // 24- and 32-bit sources: scaled in their own layout, then turned into the destination's.
  bool PlanWideToRgb(uint32_t from, uint32_t to) {
    // Wide pixels are never reduced to 16 bits.
    if (!IsWide(to)) return false;
    if (to != from) {
      ScaleIfResized(from);
      return Last(to, RgbToRgbStage(from, to));
    }
    // At equal size a single copy does the work, and the signed height of the first stage turns
    // the picture where asked.
    if (!r_.resize) return First(to, RgbToRgbStage(from, to));
    p_.scale.code = from;
    // The scaler alone completes the plan unless the picture must be turned over; then a copy
    // within the same layout does that last.
    return !r_.flip || Last(to, RgbToRgbStage(from, to));
  }

  // 16-bit sources: copied within their kind, or widened first and scaled after.
  bool PlanNarrowToRgb(uint32_t from, uint32_t to) {
    // The same kind may still differ in having a bitmap header or not. Resizing is refused because
    // no scaler handles 16-bit pixels.
    if (KindOf(to) == KindOf(from)) return !r_.resize && First(to, RgbToRgbStage(from, to));
    if (!IsWide(to)) return false;
    // The first stage delivers the destination's layout, so the scaler must work in that one and
    // not in the source's.
    ScaleIfResized(to);
    return First(to, RgbToRgbStage(from, to));
  }

  bool First(uint32_t code, PictureConverterFn run) {
    p_.first = {code, static_cast<int32_t>(r_.sw), r_.FirstHeight(), 0, run};
    return run != nullptr;
  }
  bool Last(uint32_t code, PictureConverterFn run) {
    // A 4:4:4 stage picture going to another YUV layout was turned over already.
    const bool yuv = !IsRgbCode(code);
    p_.last = {code, static_cast<int32_t>(r_.dw),
               yuv ? static_cast<int32_t>(r_.dh) : r_.LastHeight(), 0, run};
    return run != nullptr;
  }
  void ScaleIfResized(uint32_t code) {
    if (r_.resize) p_.scale.code = code;
  }

  // The plan's type below is fully qualified because the method named Plan hides it inside this
  // class.
  const PlanRequest& r_;
  ::kalem::Plan& p_;
};

}  // namespace

// The two nested calls turn the runtime codes into compile-time ones, so each pair gets its own
// instantiation. The answer is null for a change between the two 16-bit kinds and for wide to
// 16-bit.
PictureConverterFn RgbToRgbStage(uint32_t from, uint32_t to) {
  return ForRgbCode(from, [&](auto source) {
    return ForRgbCode(to, [&](auto destination) -> PictureConverterFn {
      constexpr uint32_t kFrom = decltype(source)::value, kTo = decltype(destination)::value;
      constexpr RgbKind kIn = KindOf(kFrom), kOut = KindOf(kTo);
      if constexpr (kIn == kOut || kOut == RgbKind::k24 || kOut == RgbKind::k32) {
        return BitmapAdapted<RgbToRgb<kIn, kOut>, kFrom, kTo>;
      }
      return nullptr;
    });
  });
}

// Only the destination's sizes are checked, since odd source sizes have their own routes in the
// planner.
bool PlanFromRgb(const PlanRequest& request, Plan& plan) {
  if (!DestinationFits(request)) return false;
  return RgbPlanner(request, plan).Plan();
}

}  // namespace kalem
