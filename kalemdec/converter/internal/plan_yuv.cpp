// Plans of the YUV sources 80-87: which destinations each accepts and the stages that get
// there. Every YUV destination ignores the sign of the heights; RGB destinations turn the
// picture over when the signs differ.
#include "kalemdec/converter/internal/stage_routines.h"

namespace kalem {
namespace {

// Works by ranges, so it relies on the bitmap codes and the headerless codes each running without
// a gap from 5-5-5 to 32 bits.
bool IsRgb(uint32_t code) {
  return (code >= CF_RGB555_BMP && code <= CF_RGB32_BMP) || (code >= CF_RGB555 && code <= CF_RGB32);
}
// RGB destinations served from 4:4:4 and packed sources (no 16-bit ones).
bool IsWideRgb(uint32_t code) {
  return code == CF_RGB24_BMP || code == CF_RGB32_BMP || code == CF_RGB24 || code == CF_RGB32;
}
bool Even(uint32_t value) { return value % 2 == 0; }
bool Sixteens(uint32_t value) { return value % 16 == 0; }

// Fills the stages; each setter answers whether its routine exists.
class Builder {
 public:
  // Keeps references only, so the request and the plan must outlive the builder.
  Builder(const PlanRequest& request, Plan& plan) : r_(request), p_(plan) {}

  // The stage before the scaler, at the source's size. It is stored even when run is null; the
  // false answer is what marks the plan as unusable.
  bool First(uint32_t code, PictureConverterFn run, bool flip = true) {
    p_.first = {code, Signed(r_.sw), flip ? r_.FirstHeight() : Signed(r_.sh), 0, run};
    return run != nullptr;
  }
  // The stage after the scaler, at the destination's size. Without a scaler it reads the source
  // directly, which works because both sizes are then equal or run does the resizing itself.
  bool Last(uint32_t code, PictureConverterFn run, bool flip = true) {
    p_.last = {code, Signed(r_.dw), flip ? r_.LastHeight() : Signed(r_.dh), 0, run};
    return run != nullptr;
  }
  // A final stage that reads the source at its own size (the exact halvings).
  bool LastAtSourceSize(uint32_t code, PictureConverterFn run) {
    p_.last = {code, Signed(r_.sw), Signed(r_.sh), 0, run};
    return run != nullptr;
  }
  void Scale(uint32_t code) { p_.scale.code = code; }
  void ScaleIfResized(uint32_t code) {
    if (r_.resize) Scale(code);
  }

 private:
  static int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }
  const PlanRequest& r_;
  Plan& p_;
};

bool SourceInterlaced(const PlanRequest& r) { return r.source.interlaced != 0; }
bool DestinationInterlaced(const PlanRequest& r) { return r.destination.interlaced != 0; }

// 4:4:4 into 4:2:0, field-aware when the destination is interlaced.
PictureConverterFn From444To420(const PlanRequest& r) {
  return PlanarToPlanar(CF_YUV444P, CF_YV12, DestinationInterlaced(r));
}

// Exact halvings and single doublings have routines that resize while converting, so they skip the
// scaler. Other size changes are scaled as 4:2:0 first and converted afterwards.
bool PlanYV12(const PlanRequest& r, Builder& b) {
  const uint32_t to = r.destination.code;
  // For example, 720x576 to 360x288 halves both sides, while 720x576 to 360x576 halves the width
  // alone.
  const bool halveBoth = r.sw == 2 * r.dw && r.sh == 2 * r.dh;
  const bool halveHeight = r.sw == r.dw && r.sh == 2 * r.dh;
  const bool halveWidth = r.sw == 2 * r.dw && r.sh == r.dh;
  const bool doubleWidth = r.dw == 2 * r.sw && r.sh == r.dh;
  const bool doubleHeight = r.dw == r.sw && r.dh == 2 * r.sh;
  if (to == CF_YV12) {
    if (halveBoth || halveHeight || halveWidth) {
      const Halving kind = halveBoth     ? Halving::kBoth
                           : halveHeight ? Halving::kHeight
                                         : Halving::kWidth;
      return b.LastAtSourceSize(CF_YV12, HalvingTo420(CF_YV12, kind));
    }
    // The scaler's output already has the wanted layout, so no first or last stage is set.
    if (r.resize) {
      b.Scale(CF_YV12);
      return true;
    }
    return b.Last(CF_YV12, YuvCopy(CF_YV12));
  }
  if (to == CF_YUV422P || to == CF_YUV444P) {
    // After scaling, the rows are taken by the destination's interlacing; without scaling they are
    // still the source's rows, so the source's flag decides.
    if (r.resize) {
      b.Scale(CF_YV12);
      return b.Last(to, PlanarToPlanar(CF_YV12, to, DestinationInterlaced(r)));
    }
    return b.First(to, PlanarToPlanar(CF_YV12, to, SourceInterlaced(r)));
  }
  if (to == CF_UYVY || to == CF_YUY2) {
    if (!r.resize) return b.First(to, PlanarToPacked(CF_YV12, to));
    b.Scale(CF_YV12);
    return b.Last(to, PlanarToPacked(CF_YV12, to));
  }
  if (!IsRgb(to)) return false;
  // A doubling counts only when the other side is unchanged: 320x240 to 640x240 has its own
  // routine, but 320x240 to 640x480 goes through the scaler.
  if (r.resize && !doubleWidth && !doubleHeight) {
    b.Scale(CF_YV12);
    return b.Last(
        to, YuvToRgb(CF_YV12, to, DestinationInterlaced(r) ? RgbForm::kFields : RgbForm::kFrames));
  }
  // Doubling is tested before interlacing, so an interlaced source whose width or height is
  // doubled still gets the doubling form.
  const RgbForm form = doubleWidth           ? RgbForm::kDoubleWidth
                       : doubleHeight        ? RgbForm::kDoubleHeight
                       : SourceInterlaced(r) ? RgbForm::kFields
                                             : RgbForm::kFrames;
  return b.Last(to, YuvToRgb(CF_YV12, to, form));
}

// Interlacing plays no part for this source: every routine chosen here is the frame version or
// takes no such flag.
bool PlanYUV411P(const PlanRequest& r, Builder& b) {
  const uint32_t to = r.destination.code;
  if (to == CF_YV12) {
    const bool halveBoth = r.sw == 2 * r.dw && r.sh == 2 * r.dh;
    const bool halveHeight = r.sw == r.dw && r.sh == 2 * r.dh;
    const bool halveWidth = r.sw == 2 * r.dw && r.sh == r.dh;
    if (halveBoth || halveHeight || halveWidth) {
      const Halving kind = halveBoth     ? Halving::kBoth
                           : halveHeight ? Halving::kHeight
                                         : Halving::kWidth;
      return b.LastAtSourceSize(CF_YV12, HalvingTo420(CF_YUV411P, kind));
    }
    b.ScaleIfResized(CF_YUV411P);
    return b.Last(to, PlanarToPlanar(CF_YUV411P, to, false));
  }
  if (to == CF_YUV411P) {
    if (r.resize) {
      b.Scale(CF_YUV411P);
      return true;
    }
    return b.Last(to, YuvCopy(CF_YUV411P));
  }
  if (IsRgb(to)) {
    b.ScaleIfResized(CF_YUV411P);
    return b.Last(to, YuvToRgb(CF_YUV411P, to, RgbForm::kFrames));
  }
  // Destinations not handled above also arrive here. One without a routine is refused because the
  // setter answers false to a null pointer.
  const PictureConverterFn run = to == CF_UYVY || to == CF_YUY2
                                     ? PlanarToPacked(CF_YUV411P, to)
                                     : PlanarToPlanar(CF_YUV411P, to, false);
  if (!r.resize) return b.First(to, run);
  b.Scale(CF_YUV411P);
  return b.Last(to, run);
}

bool PlanYUV422P(const PlanRequest& r, Builder& b) {
  const uint32_t to = r.destination.code;
  if (to == CF_YUV422P) {
    if (r.resize) {
      b.Scale(CF_YUV422P);
      return true;
    }
    return b.First(to, YuvCopy(CF_YUV422P));
  }
  // The routine reading the source directly, and the one after a scaler.
  PictureConverterFn direct, scaled;
  // The pair differs only in the flag used: the direct routine reads rows laid out by the source,
  // the other reads rows the scaler has produced for the destination.
  if (to == CF_YV12 || to == CF_YUV444P) {
    direct = PlanarToPlanar(CF_YUV422P, to, SourceInterlaced(r));
    scaled = PlanarToPlanar(CF_YUV422P, to, DestinationInterlaced(r));
  } else if (to == CF_UYVY || to == CF_YUY2) {
    direct = scaled = PlanarToPacked(CF_YUV422P, to);
  } else if (to == CF_YUV422B16) {
    direct = ToBlock422(CF_YUV422P, SourceInterlaced(r));
    scaled = ToBlock422(CF_YUV422P, DestinationInterlaced(r));
  } else if (IsRgb(to)) {
    direct = scaled = YuvToRgb(CF_YUV422P, to, RgbForm::kFrames);
  } else {
    return false;
  }
  // The routine runs in one place only: as the first stage at the source's size, or as the last
  // one at the destination's size once 4:2:2 has been scaled.
  if (!r.resize) return b.First(to, direct);
  b.Scale(CF_YUV422P);
  return b.Last(to, scaled);
}

bool PlanYUV444P(const PlanRequest& r, Builder& b) {
  const uint32_t to = r.destination.code;
  const PictureConverterFn decimate = PlanarToPlanar(CF_YUV444P, CF_YUV422P, false);
  switch (to) {
    case CF_YV12:
      // Scaled while the chroma still has full resolution, and reduced only at the destination's
      // size.
      b.ScaleIfResized(CF_YUV444P);
      return b.Last(to, From444To420(r));
    case CF_YUV422P:
      b.ScaleIfResized(CF_YUV444P);
      return b.Last(to, decimate);
    case CF_YUV444P:
      if (r.resize) {
        b.Scale(CF_YUV444P);
        return true;
      }
      return b.First(to, YuvCopy(CF_YUV444P));
    case CF_YUV422B16:
      b.ScaleIfResized(CF_YUV444P);
      return b.Last(to, ToBlock422(CF_YUV444P, DestinationInterlaced(r)));
    default:
      break;
  }
  const bool packed = to == CF_UYVY || to == CF_YUY2;
  if (!packed && !IsWideRgb(to)) return false;
  // Decimated to 4:2:2 first, which turns the picture over where asked.
  b.First(CF_YUV422P, decimate);
  // Uses the 4:2:2 code because the scaler is fed by the stage above, not by the source.
  b.ScaleIfResized(CF_YUV422P);
  // The last stage gets a plain height; a signed one would turn the picture a second time.
  return b.Last(
      to, packed ? PlanarToPacked(CF_YUV422P, to) : YuvToRgb(CF_YUV422P, to, RgbForm::kFrames),
      false);
}

// Apart from the two direct cases, the source is unpacked to planar 4:2:2, scaled there if needed
// and then converted. UYVY at 720x576 to RGB24 at 360x288 is unpacked at 720x576, scaled to
// 360x288 and turned into RGB24 at that size. UYVY to YUY2 takes this route even at equal size.
bool PlanPacked422(const PlanRequest& r, Builder& b) {
  const uint32_t from = r.source.code, to = r.destination.code;
  if (to == from && !r.resize) return b.First(to, YuvCopy(from));
  if (to == CF_YUV422B16 && !r.resize) return b.First(to, ToBlock422(from, SourceInterlaced(r)));
  PictureConverterFn then = nullptr;
  if (to == CF_YV12) {
    then = PlanarToPlanar(CF_YUV422P, to, DestinationInterlaced(r));
  } else if (to == CF_UYVY || to == CF_YUY2) {
    then = PlanarToPacked(CF_YUV422P, to);
  } else if (to == CF_YUV422B16) {
    then = ToBlock422(CF_YUV422P, DestinationInterlaced(r));
  } else if (IsWideRgb(to)) {
    then = YuvToRgb(CF_YUV422P, to, RgbForm::kFrames);
  } else if (to != CF_YUV422P) {
    return false;
  }
  b.First(CF_YUV422P, UnpackPacked(from));
  b.ScaleIfResized(CF_YUV422P);
  // Planar 4:2:2 is complete after unpacking and scaling, so it gets no last stage. The others get
  // a plain height because the first stage already carries the sign.
  return to == CF_YUV422P || b.Last(to, then, false);
}

bool PlanYUV444(const PlanRequest& r, Builder& b) {
  const uint32_t to = r.destination.code;
  // This packed layout has no scaler, so a copy is accepted at equal size only.
  if (to == CF_YUV444) return !r.resize && b.First(to, YuvCopy(CF_YUV444));
  PictureConverterFn then = nullptr;
  if (to == CF_YV12) {
    then = From444To420(r);
  } else if (to == CF_YUV422P) {
    then = PlanarToPlanar(CF_YUV444P, CF_YUV422P, false);
  } else if (to == CF_YUV422B16) {
    then = ToBlock422(CF_YUV444P, DestinationInterlaced(r));
  } else if (to != CF_YUV444P) {
    return false;
  }
  b.First(CF_YUV444P, UnpackPacked(CF_YUV444));
  b.ScaleIfResized(CF_YUV444P);
  // For planar 4:4:4 nothing was chosen above, since unpacking and scaling already deliver it.
  return then == nullptr || b.Last(to, then);
}

bool PlanYUV422B16(const PlanRequest& r, Builder& b) {
  const uint32_t to = r.destination.code;
  const bool fields = SourceInterlaced(r);
  // The blocks are converted straight into the destination's layout, so any scaling happens in
  // that layout and no last stage is needed.
  if (to == CF_YUV422P || to == CF_YUV444P) {
    b.ScaleIfResized(to);
    return b.First(to, FromBlock422(to, fields));
  }
  if (IsWideRgb(to)) {
    b.ScaleIfResized(to);
    return b.First(to, FromBlock422(to, fields));
  }
  if (to != CF_YV12 && to != CF_UYVY && to != CF_YUY2 && to != CF_YUV422B16) return false;
  if (!r.resize) {
    return b.First(to, to == CF_YUV422B16 ? YuvCopy(to) : FromBlock422(to, fields));
  }
  // When resized, these destinations pass through planar 4:2:2. The source's fields govern the
  // unpacking, and the destination's govern the final stage where its routine takes a flag.
  b.First(CF_YUV422P, FromBlock422(CF_YUV422P, fields));
  b.Scale(CF_YUV422P);
  const bool out = DestinationInterlaced(r);
  return b.Last(to, to == CF_YV12        ? PlanarToPlanar(CF_YUV422P, to, out)
                    : to == CF_YUV422B16 ? ToBlock422(CF_YUV422P, out)
                                         : PlanarToPacked(CF_YUV422P, to));
}

bool SourceChecks(const PlanRequest& r) {
  const uint32_t padding = r.source.padding;
  switch (r.source.code) {
    case CF_YV12:
    case CF_YUV411P:
      // Chroma has half the columns and half the rows, and its rows carry half the padding, so all
      // three must divide by two.
      return Even(r.sw) && Even(r.sh) && Even(padding);
    case CF_YUV422P:
    case CF_YUV444:
      return Even(r.sw) && Even(padding);
    case CF_YUV422B16:
      return Sixteens(r.sw) && Sixteens(padding);
    case CF_UYVY:
    case CF_YUY2:
      return Even(r.dw) && Even(r.destination.padding);
    default:
      return true;
  }
}

}  // namespace

// Destination checks shared with the RGB sources; false when the destination's sizes do not
// suit its layout.
bool DestinationFits(const PlanRequest& r) {
  const uint32_t padding = r.destination.padding;
  switch (r.destination.code) {
    case CF_YV12:
      return Even(r.dw) && Even(r.dh) && Even(padding);
    case CF_YUV422P:
    case CF_UYVY:
    case CF_YUY2:
    case CF_YUV444:
      return Even(r.dw) && Even(padding);
    case CF_YUV422B16:
      // Width and padding must both be multiples of 16: 720 is 45 * 16 and passes, while 360
      // leaves 8 over and is refused.
      return Sixteens(r.dw) && Sixteens(padding);
    default:
      return true;
  }
}

// Refusals by the size checks leave the plan untouched, but a later one may leave it partly
// filled, so use the plan only when the answer is true.
bool PlanFromYuv(const PlanRequest& request, Plan& plan) {
  // A copy is needed because the turn-over flag must be dropped for YUV destinations. The builder
  // has to be given this copy, not the original request.
  PlanRequest r = request;
  r.flip = request.flip && IsRgb(request.destination.code);
  if (!SourceChecks(r) || !DestinationFits(r)) return false;
  Builder b(r, plan);
  switch (r.source.code) {
    case CF_YV12:
      return PlanYV12(r, b);
    case CF_YUV422P:
      return PlanYUV422P(r, b);
    case CF_YUV444P:
      return PlanYUV444P(r, b);
    case CF_UYVY:
    case CF_YUY2:
      return PlanPacked422(r, b);
    case CF_YUV444:
      return PlanYUV444(r, b);
    case CF_YUV422B16:
      return PlanYUV422B16(r, b);
    case CF_YUV411P:
      return PlanYUV411P(r, b);
    default:
      return false;
  }
}

}  // namespace kalem
