/*
 * Fetches blocks from the current picture and, for predicted macroblocks, subtracts references
 * addressed by half-sample vectors. Init selects the kernels; a Prepare call then sets geometry,
 * strides and plane pointers, which the Fetch methods only read. Each Fetch asks PlaceBlocks where
 * the macroblock's blocks lie, and the predicted ones resolve a reference row and phase per block
 * or per line. The planes are borrowed from the frame records, so those must outlive the fetches.
 */
#include "mpeg_video_encoder/coding/motion_compensator.h"

namespace venc {

bool MotionCompensator::Init(const VideoFormat& format) {
  if (format.kernels.level < 1 || format.kernels.level > 3) return false;
  if (format.chromaCode != 1 && format.chromaCode != 2) return false;
  kernels_ = McKernelsFor(format.kernels);
  geometry_.chromaCode = format.chromaCode;
  oneReference_ = kernels_.error;
  return true;
}

bool MotionCompensator::SetGeometry(int code) {
  // sizeCode_ starts at 0, which is no valid code, so the first call always computes the geometry.
  // A rejected code leaves the previous geometry in place.
  if (code == sizeCode_) return true;
  if (code != 4 && code != 6 && code != 7 && code != 8) return false;
  sizeCode_ = code;
  horizontalFactor_ = (code == 4 || code == 7) ? 2 : 1;
  verticalFactor_ = (code == 4 || code == 6) ? 2 : 1;
  // Half-height blocks take a fifth line for the transform's interpolation.
  linesFetched_ = verticalFactor_ == 2 ? 5 : 8;
  // Code 6, for example, keeps full width and halves the height: 4 rows of 8 columns, with 5 lines
  // fetched.
  geometry_.blockRows = 8 / verticalFactor_;
  geometry_.blockColumns = 8 / horizontalFactor_;
  return true;
}

void MotionCompensator::SetStrides(const FrameRecord& picture) {
  strides_[0] = picture.LumaStride();
  strides_[1] = strides_[2] = picture.ChromaStride();
}

namespace {
void TakePlanes(const std::uint8_t* target[3], const FrameRecord* picture) {
  target[0] = picture ? picture->Luma() : nullptr;
  target[1] = picture ? picture->Cb() : nullptr;
  target[2] = picture ? picture->Cr() : nullptr;
}
}  // namespace

bool MotionCompensator::PrepareIntra(int code, const FrameRecord& picture) {
  if (!SetGeometry(code)) return false;
  SetStrides(picture);
  TakePlanes(current_, &picture);
  // Clearing both references drops pointers from the previous picture. PrepareP and PrepareB call
  // this first, so they must set their own references afterwards.
  TakePlanes(forward_, nullptr);
  TakePlanes(backward_, nullptr);
  return true;
}

bool MotionCompensator::PrepareP(int code, const FrameRecord& picture, const FrameRecord& reference,
                                 bool keep) {
  if (!PrepareIntra(code, picture)) return false;
  TakePlanes(forward_, &reference);
  // Keeping the prediction takes a different kernel table; otherwise only the error is asked for.
  oneReference_ = keep ? kernels_.predictionAndError : kernels_.error;
  return true;
}

bool MotionCompensator::PrepareB(int code, const FrameRecord& picture, const FrameRecord* fwd,
                                 const FrameRecord* bwd) {
  if (!PrepareIntra(code, picture)) return false;
  TakePlanes(forward_, fwd);
  TakePlanes(backward_, bwd);
  oneReference_ = kernels_.error;
  return true;
}

const std::uint8_t* MotionCompensator::Current(int plane, int x, int y) const {
  return current_[plane] + static_cast<std::ptrdiff_t>(y) * strides_[plane] + x;
}

bool MotionCompensator::FetchIntra(int column, int row, std::int16_t* output, bool frameDct) const {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry_, column, row, frameDct, places);
  for (int b = 0; b < count; ++b) {
    const BlockPlace& p = places[b];
    // A row step of 2 doubles the stride, so the block takes every other line, that is, lines of
    // one field.
    kernels_.loadIntra(Current(p.plane, p.x, p.y), strides_[p.plane] * p.rowStep,
                       output + b * 8 * linesFetched_, linesFetched_);
  }
  return count > 0;
}

namespace {

// v / factor for a factor of 1 or 2, without a division by a variable.
int Reduced(int v, int factor) { return factor == 2 ? v / 2 : v; }

}  // namespace

// The vector of one slot scaled to the stored resolution and, for chroma, to
// the chroma plane (halved toward zero where chroma is subsampled). Inline, so
// that its fields stay in registers.
inline MotionCompensator::Vector MotionCompensator::PlaneVector(const MacroblockInfo& info,
                                                                int slot, int plane) const {
  // Division truncates toward zero at each step. At half width a horizontal 13 becomes 6 for luma
  // and 3 for chroma, which is one and a half samples.
  Vector v{Reduced(info.vectors[slot][0], horizontalFactor_),
           Reduced(info.vectors[slot][1], verticalFactor_), info.fieldSelect[slot]};
  if (plane > 0) {
    v.x /= 2;
    // 4:2:2 chroma has full vertical resolution, so only 4:2:0 halves the vertical component.
    if (geometry_.chromaCode == 2) v.y /= 2;
  }
  return v;
}

// Field motion predicts each line of field f from the field its select names,
// with field f's vector in field lines. Inline: it is worked out for every block.
inline MotionCompensator::Row MotionCompensator::ReferenceRow(const Motion& m, int plane, int x,
                                                              int y) const {
  const int s = strides_[plane];
  if (!m.field) {
    const Vector v = PlaneVector(*m.info, m.direction, plane);
    // The shift rounds down and the low bit supplies the half sample: -3 gives row offset -2 with
    // the half bit set, which is -1.5.
    const int row = y + (v.y >> 1);
    return {m.planes[plane] + static_cast<std::ptrdiff_t>(row) * s + x + (v.x >> 1), s,
            Phase(v.x, v.y)};
  }
  const int parity = y & 1;
  // Slots 0 and 1 hold the forward and backward vectors of even lines, slots 2 and 3 those of odd
  // lines.
  const Vector v = PlaneVector(*m.info, parity * 2 + m.direction, plane);
  const int row = 2 * ((y >> 1) + (v.y >> 1)) + v.select;
  return {m.planes[plane] + static_cast<std::ptrdiff_t>(row) * s + x + (v.x >> 1), 2 * s,
          Phase(v.x, v.y)};
}

void MotionCompensator::PredictBlock(const BlockPlace& p, const Motion& m, std::int16_t* prediction,
                                     std::int16_t* error) const {
  // The kernel takes one stride for both pictures, so a single call works only if block lines and
  // reference lines are equally far apart.
  if (WholeBlock(p, m)) {
    const Row r = ReferenceRow(m, p.plane, p.x, p.y);
    oneReference_[r.phase](Current(p.plane, p.x, p.y), r.reference, r.stride, prediction, error,
                           linesFetched_);
    return;
  }
  // Here the block's line spacing differs from the reference's, or neighbouring lines need
  // different vectors, so every line gets its own reference. The stride then serves only the
  // vertical half-sample average.
  for (int k = 0; k < linesFetched_; ++k) {
    const int y = p.y + k * p.rowStep;
    const Row r = ReferenceRow(m, p.plane, p.x, y);
    oneReference_[r.phase](Current(p.plane, p.x, y), r.reference, r.stride, prediction + 8 * k,
                           error + 8 * k, 1);
  }
}

void MotionCompensator::PredictBlockTwice(const BlockPlace& p, const Motion& first,
                                          const Motion& second, std::int16_t* error) const {
  const bool whole = WholeBlock(p, first);
  const int calls = whole ? 1 : linesFetched_;
  for (int k = 0; k < calls; ++k) {
    const int y = p.y + k * p.rowStep;
    const Row a = ReferenceRow(first, p.plane, p.x, y);
    const Row b = ReferenceRow(second, p.plane, p.x, y);
    bool swap = false;
    // The kernel table is indexed by the pair of phases, and swap reports that the two references
    // must change places to suit the chosen entry.
    const int entry = McTwoRefEntry(a.phase, b.phase, &swap);
    // One stride is enough for both references because both motions carry the same field flag.
    kernels_.twoRef[entry](Current(p.plane, p.x, y), swap ? b.reference : a.reference,
                           swap ? a.reference : b.reference, a.stride, error + 8 * k,
                           whole ? linesFetched_ : 1);
  }
}

bool MotionCompensator::FetchPredicted(int column, int row, std::int16_t* prediction,
                                       std::int16_t* error, bool frameDct, int direction,
                                       const MacroblockInfo& info) const {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry_, column, row, frameDct, places);
  // Every motion type other than kFrameMotion is fetched as field motion.
  const Motion m{direction == 0 ? forward_ : backward_, &info, direction,
                 info.motionType != kFrameMotion};
  // At half height five lines are processed but prediction blocks lie four rows apart, so the
  // fifth line falls on the next block's first row. Ascending order lets that block overwrite it.
  for (int b = 0; b < count; ++b)
    PredictBlock(places[b], m, prediction + b * 8 * geometry_.blockRows,
                 error + b * 8 * linesFetched_);
  return count > 0;
}

bool MotionCompensator::FetchBidirectional(int column, int row, std::int16_t* error, bool frameDct,
                                           const MacroblockInfo& info) const {
  BlockPlace places[8];
  const int count = PlaceBlocks(geometry_, column, row, frameDct, places);
  const bool field = info.motionType != kFrameMotion;
  const Motion first{forward_, &info, 0, field};
  const Motion second{backward_, &info, 1, field};
  // No prediction is returned, only the error against the two references combined.
  for (int b = 0; b < count; ++b)
    PredictBlockTwice(places[b], first, second, error + b * 8 * linesFetched_);
  return count > 0;
}

}  // namespace venc
