/*
 * Converts a grouped 4:2:2 picture to planar 4:2:0 in two steps: scaling into a work buffer, still
 * grouped, then splitting into the planes. Prepare fixes a plan for a pair of sizes, and Convert
 * follows it for each picture, refusing while there is no plan. The split decides how source lines
 * become output lines: woven from two fields, doubled from one, or taken in sequence.
 */
#include "quintaloom/internal/frame_conversion.h"

#include <cstring>

namespace quint {
namespace {

// Sixteen pixels: 16 bytes luma, 8 Cb, 8 Cr. A line thus takes twice its width in bytes.
constexpr int kGroupBytes = 32;
constexpr int kFieldLines = 288;

bool Valid(FrameSize s) {
  // Widths are multiples of 16 because SplitLine handles whole groups only.
  return s.width > 0 && s.width % 16 == 0 && s.width <= 720 && s.height > 1 && s.height <= 576;
}

std::optional<Scaling> ScalingFor(FrameSize in, FrameSize out) {
  // Comes before the switch, so equal widths of 176 or 160 bypass the resizer too.
  if (out.width == in.width) return Scaling::None;
  switch (out.width) {
    case 352:
      if (in.width == 720) return Scaling::Decimate352;
      break;
    case 320:
      if (in.width == 640) return Scaling::Halve;
      if (in.width == 720) return Scaling::Scale320;
      break;
    case 176:
    case 160:
      return Scaling::Resizer;
  }
  return std::nullopt;
}

// One grouped line's luma, and with `chroma` its Cb and Cr, into the planes.
void SplitLine(const std::uint8_t* line, int width, std::uint8_t* y, std::uint8_t* cb,
               std::uint8_t* cr) {
  for (int g = 0; g < width / 16; ++g, line += kGroupBytes) {
    std::memcpy(y + 16 * g, line, 16);
    if (cb) std::memcpy(cb + 8 * g, line + 16, 8);
    if (cr) std::memcpy(cr + 8 * g, line + 24, 8);
  }
}

// Luma lines 2k from `even` lines, 2k + 1 from `odd` lines, chroma line k from `even`.
void SplitPairs(const std::uint8_t* even, const std::uint8_t* odd, std::size_t stride,
                std::uint8_t* dst, int width, int height) {
  // For 352 x 288 the luma takes 101376 bytes and each chroma plane 25344, together width * height
  // * 3 / 2.
  const std::size_t lumaBytes = std::size_t(width) * height;
  std::uint8_t* cb = dst + lumaBytes;
  std::uint8_t* cr = cb + lumaBytes / 4;
  const int half = width / 2;
  for (int k = 0; k < height / 2; ++k) {
    std::uint8_t* y = dst + std::size_t(2 * k) * width;
    SplitLine(even + k * stride, width, y, cb + std::size_t(k) * half, cr + std::size_t(k) * half);
    // The null planes drop this line's chroma, which halves the chroma vertically.
    SplitLine(odd + k * stride, width, y + width, nullptr, nullptr);
  }
}

}  // namespace

std::optional<ConversionPlan> PlanConversion(FrameSize in, FrameSize out, bool deinterlace) {
  if (!Valid(in) || !Valid(out) || out.width > in.width || out.height > in.height)
    return std::nullopt;
  const std::optional<Scaling> scaling = ScalingFor(in, out);
  if (!scaling) return std::nullopt;
  ConversionPlan plan{in, out, *scaling};
  // An output of 288 lines is progressive; one of 576 is line-doubled with deinterlacing and woven
  // without.
  plan.split = out.height <= kFieldLines ? Split::Progressive
               : deinterlace             ? Split::LineDoubled
                                         : Split::Woven;
  // Two fields are read where the input keeps them.
  if (plan.split != Split::Progressive && out.height != in.height) return std::nullopt;
  plan.sourceLines = out.height;
  // The resizer reads one field when only the input exceeds 288 lines: 576 to 144 reads 288 lines,
  // 288 to 144 reads all 288.
  if (plan.scaling == Scaling::Resizer)
    plan.sourceLines =
        in.height > kFieldLines && out.height <= kFieldLines ? in.height / 2 : in.height;
  return plan;
}

void SplitWoven(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
  // The fields lie one after the other: at 720 x 576 the second starts at 1440 * 288 = 414720
  // bytes.
  const std::size_t stride = 2 * std::size_t(width);
  SplitPairs(src, src + stride * (height / 2), stride, dst, width, height);
}

void SplitLineDoubled(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
  // The first field serves as both even and odd lines; the second is not read.
  SplitPairs(src, src, 2 * std::size_t(width), dst, width, height);
}

void SplitProgressive(const std::uint8_t* src, std::uint8_t* dst, int width, int height) {
  const std::size_t stride = 2 * std::size_t(width);
  // Even and odd lines alternate in the source, so each side steps over two lines.
  SplitPairs(src, src + stride, 2 * stride, dst, width, height);
}

// The kernels are chosen here once; a later override does not change this converter's choice.
FrameConverter::FrameConverter()
    : kernels_(FrameKernelsFor(CurrentQuintIsa())), work_(new std::uint8_t[kFrameBytes]()) {}

bool FrameConverter::Prepare(FrameSize in, FrameSize out, bool deinterlace) {
  // The plan comes first because the resizer needs its sourceLines. If the resizer refuses the
  // sizes, the plan is cleared and Convert returns false.
  plan_ = PlanConversion(in, out, deinterlace);
  if (plan_ && plan_->scaling == Scaling::Resizer &&
      !resizer_.SetSize({in.width, plan_->sourceLines}, {out.width, out.height}))
    plan_.reset();
  return plan_.has_value();
}

bool FrameConverter::Convert(const std::uint8_t* picture, std::size_t length,
                             std::uint8_t* planar) {
  // Only the input length is checked; `planar` must have room for the whole output picture.
  if (!plan_ || !picture || length < plan_->InputBytes()) return false;
  const ConversionPlan& p = *plan_;
  const std::uint8_t* source = work_.get();
  switch (p.scaling) {
    case Scaling::None:
      // Without scaling the split reads the caller's picture directly, with no copy into the work
      // buffer.
      source = picture;
      break;
    case Scaling::Decimate352:
      boardimg::Decimate720To352(picture, work_.get(), 720, p.out.height);
      break;
    case Scaling::Scale320:
      // 1440 and 640 are the line lengths in bytes of 720 and 320 pixels.
      kernels_.scale320(picture, 1440, work_.get(), 640, p.out.height);
      break;
    case Scaling::Halve:
      kernels_.halve(picture, work_.get(), p.in.width, p.out.height);
      break;
    case Scaling::Resizer:
      resizer_.Resize(picture, work_.get());
      break;
  }
  switch (p.split) {
    case Split::Woven:
      SplitWoven(source, planar, p.out.width, p.out.height);
      break;
    case Split::LineDoubled:
      SplitLineDoubled(source, planar, p.out.width, p.out.height);
      break;
    case Split::Progressive:
      SplitProgressive(source, planar, p.out.width, p.out.height);
      break;
  }
  return true;
}

}  // namespace quint
