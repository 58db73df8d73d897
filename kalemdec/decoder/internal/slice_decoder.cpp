// Slices and the macroblock layer: slice header, address increments, macroblock modes,
// quantiser, motion vectors with their prediction, and the coded block pattern.
#include <cstdint>
#include <cstdlib>

#include "kalemdec/decoder/internal/decoder_core.h"

namespace kalem {
namespace {

// Address increment indexes of the escape (0000 0001 000, and 0000 0010 111 read alike) and
// of the MPEG-1 stuffing (0000 0001 111).
constexpr uint32_t kEscapeIndex = 8, kSecondEscapeIndex = 23, kStuffingIndex = 15;

// Rows of Tables B.2, B.3 and B.4 as quant, forward, backward, pattern, intra.
struct TypeFlags {
  bool quant, forward, backward, pattern, intra;
};
constexpr TypeFlags kTypesI[] = {{false, false, false, false, true},
                                 {true, false, false, false, true}};
constexpr TypeFlags kTypesP[] = {
    {false, true, false, true, false},  {false, false, false, true, false},
    {false, true, false, false, false}, {false, false, false, false, true},
    {true, true, false, true, false},   {true, false, false, true, false},
    {true, false, false, false, true}};
constexpr TypeFlags kTypesB[] = {
    {false, true, true, false, false},  {false, true, true, true, false},
    {false, false, true, false, false}, {false, false, true, true, false},
    {false, true, false, false, false}, {false, true, false, true, false},
    {false, false, false, false, true}, {true, true, true, true, false},
    {true, true, false, true, false},   {true, false, true, true, false},
    {true, false, false, false, true}};

}  // namespace

void MpegDecoderCore::SetQuantiser(int code) {
  mb_.quantiserCode = code < 1 ? 1 : code;  // code 0 is forbidden
  const bool nonLinear = coding_.qScaleType != 0;
  const bool alternate = coding_.alternateScan != 0;
  intraRow_ = weights_.Row(true, nonLinear, alternate, mb_.quantiserCode);
  nonIntraRow_ = weights_.Row(false, nonLinear, alternate, mb_.quantiserCode);
  intraSaturates_ = CodesMaySaturate(weights_.Largest(true, nonLinear, mb_.quantiserCode));
  nonIntraSaturates_ = CodesMaySaturate(weights_.Largest(false, nonLinear, mb_.quantiserCode));
}

uint32_t MpegDecoderCore::ParseSlice(int code, const uint8_t* data, size_t size) {
  if (!store_ || refused_) return kCoreRefused;
  if (trial_ != SizeTrial::kNone && trial_ != SizeTrial::kRows && newPicturePending_) {
    const uint32_t status = JudgeSize(code, data, size);
    if (status != kCoreOk || sequenceDeferred_) return status;
  }
  if (trial_ == SizeTrial::kRows) return HoldSlice(code, data, size);
  if (newPicturePending_ && StartPictureBuffer() != kCoreOk) return kCoreRefused;
  const int type = picture_.codingType;
  const bool scalable =
      scalableSeen_ && (scalableMode_ == 2 || (scalableMode_ == 1 && spatialPicture_));
  if (current_ == nullptr || skipSlices_ || type < kIPicture || type > kBPicture || scalable) {
    return kCoreOk;
  }
  SliceBits bits(data, size);
  const int row = ReadSliceHeader(code, bits);
  const int rows = fieldPicture() ? mbRows_ / 2 : mbRows_;
  if (row >= rows) return kCoreOk;
  mb_.address = row * mbColumns_ - 1;
  // A damaged slice is abandoned: the next start code resumes.
  if (!DecodeMacroblocks(bits)) ++damagedSlices_;
  return kCoreOk;
}

// The slice header up to its first macroblock, with the predictors a slice starts from; the
// slice's macroblock row.
int MpegDecoderCore::ReadSliceHeader(int code, SliceBits& bits) {
  int row = code - 1;
  if (sequence_.streamKind == 2 && sequence_.verticalSize > 2800) row += bits.Get(3) << 7;
  if (scalableSeen_ && scalableMode_ == 0) bits.Skip(7);  // priority_breakpoint
  SetQuantiser(static_cast<int>(bits.Get(5)));
  // MPEG-2 opens with intra_slice_flag; a 0 there is the closing extra_bit_slice.
  const bool extra = sequence_.streamKind == 1 || bits.Get(1) != 0;
  if (sequence_.streamKind == 2 && extra) bits.Skip(8);  // intra_slice and reserved bits
  if (extra) {
    while (bits.Get(1) != 0 && !bits.Overrun()) bits.Skip(8);  // extra_information_slice
  }
  firstMacroblock_ = true;
  mb_.pmv[0][0][0] = mb_.pmv[0][0][1] = mb_.pmv[0][1][0] = mb_.pmv[0][1][1] = 0;
  mb_.pmv[1][0][0] = mb_.pmv[1][0][1] = mb_.pmv[1][1][0] = mb_.pmv[1][1][1] = 0;
  for (int& p : dcPredictor_) p = 1024;
  return row;
}

// How many macroblocks of its row a slice reaches, read without decoding it into a picture;
// 0 when the slice cannot be read to its end.
int MpegDecoderCore::SliceColumns(int code, const uint8_t* data, size_t size) {
  if (picture_.codingType < kIPicture || picture_.codingType > kBPicture) return 0;
  SliceBits bits(data, size);
  ReadSliceHeader(code, bits);
  mb_.address = -1;
  measuring_ = true;
  const bool read = DecodeMacroblocks(bits);
  measuring_ = false;
  return read ? mb_.address + 1 : 0;
}

bool MpegDecoderCore::DecodeMacroblocks(SliceBits& bits) {
  const VlcTables& t = DecoderTables();
  for (;;) {
    int increment = 0;
    for (;;) {
      const uint32_t index = bits.Peek(11);
      const VlcEntry& e = t.addressIncrement[index];
      if (e.length == 0 || bits.Overrun()) return false;
      bits.Skip(e.length);
      if (index == kEscapeIndex || index == kSecondEscapeIndex) {
        increment += 33;
      } else if (index != kStuffingIndex) {
        increment += e.value;
        break;
      }
    }
    if (increment > 1 && picture_.codingType != kIPicture && !firstMacroblock_ &&
        !SkipMacroblocks(increment - 1)) {
      return false;
    }
    firstMacroblock_ = false;
    if (!DecodeMacroblockModes(bits) || !PlaceMacroblock(bits, increment)) return false;
    UpdateMotionPredictors();
    if (bits.Overrun()) return false;
    if (bits.Peek(23) == 0) return true;
  }
}

// The vectors are forced inline into the modes, whose local reader then stays in registers.
[[gnu::always_inline]] inline bool MpegDecoderCore::DecodeMotionVectors(SliceBits& bits, int s) {
  if (mb_.vectorCount == 1) {
    if (mb_.fieldFormat && !mb_.dualPrime) mb_.fieldSelect[0][s] = static_cast<int>(bits.Get(1));
    return DecodeMotionVector(bits, 0, s);
  }
  mb_.fieldSelect[0][s] = static_cast<int>(bits.Get(1));
  if (!DecodeMotionVector(bits, 0, s)) return false;
  mb_.fieldSelect[1][s] = static_cast<int>(bits.Get(1));
  return DecodeMotionVector(bits, 1, s);
}

[[gnu::always_inline]] inline bool MpegDecoderCore::DecodeMotionVector(SliceBits& bits, int r,
                                                                       int s) {
  const VlcTables& t = DecoderTables();
  for (int c = 0; c < 2; ++c) {
    const int fCode = fCode_[s][c];
    // f_code 0 is forbidden and 15 means the direction is not used.
    if (fCode < 1 || fCode > 9) return false;
    const VlcEntry& e = t.motionCode[bits.Peek(11)];
    if (e.length == 0) return false;
    bits.Skip(e.length);
    const int code = e.value;
    const int rSize = fCode - 1;
    // In arithmetic, not branches: a zero code (the vector kept) is common and unforeseeable.
    const int coded = code != 0 ? 1 : 0;
    const int residual = static_cast<int>(bits.GetOrZero(rSize & -coded));
    const int magnitude = ((std::abs(code) - coded) << rSize) + residual + coded;
    const int sign = code < 0 ? -1 : 0;
    const int delta = (magnitude ^ sign) - sign;
    const bool halved = c == 1 && mb_.fieldFormat;
    const int prediction = halved ? mb_.pmv[r][s][c] >> 1 : mb_.pmv[r][s][c];
    // Back into -16 f .. 16 f - 1: the range spans a power of two, so the wrap is a sign
    // extension from its top bit (the sum is never more than one span out).
    const int unused = 27 - rSize;
    const int vector =
        static_cast<int>(static_cast<uint32_t>(prediction + delta) << unused) >> unused;
    mb_.pmv[r][s][c] = halved ? vector * 2 : vector;
    if (mb_.dualPrime) {
      const uint32_t dm = bits.Peek(2);
      bits.Skip(dm < 2 ? 1 : 2);
      mb_.dmvector[c] = dm < 2 ? 0 : dm == 2 ? 1 : -1;
    }
  }
  return true;
}

// Read with a local copy of the reader, which the compiler keeps in registers: the fields
// of a macroblock's head are many short reads.
bool MpegDecoderCore::DecodeMacroblockModes(SliceBits& reader) {
  SliceBits bits = reader;
  const bool read = ReadMacroblockModes(bits);
  reader = bits;
  return read;
}

[[gnu::always_inline]] inline bool MpegDecoderCore::ReadMacroblockModes(SliceBits& bits) {
  const VlcTables& t = DecoderTables();
  const VlcEntry* e = nullptr;
  const TypeFlags* rows = nullptr;
  int count = 0;
  switch (picture_.codingType) {
    case kIPicture:
      e = &t.macroblockTypeI[bits.Peek(2)], rows = kTypesI, count = 2;
      break;
    case kPPicture:
      e = &t.macroblockTypeP[bits.Peek(6)], rows = kTypesP, count = 7;
      break;
    default:
      e = &t.macroblockTypeB[bits.Peek(6)], rows = kTypesB, count = 11;
      break;
  }
  if (e->length == 0 || e->value < 0 || e->value >= count) return false;
  bits.Skip(e->length);
  const TypeFlags& f = rows[e->value];
  mb_.intra = f.intra, mb_.quant = f.quant, mb_.forward = f.forward;
  mb_.backward = f.backward, mb_.pattern = f.pattern;
  const bool motion = mb_.forward || mb_.backward;
  if (fieldPicture()) {
    mb_.motionType = motion ? static_cast<int>(bits.Get(2)) : kFieldMotion;
    if (mb_.motionType == 0) return false;
    mb_.vectorCount = mb_.motionType == k16x8Motion ? 2 : 1;
    mb_.fieldFormat = true;
    mb_.dualPrime = mb_.motionType == kDualPrimeMotion;
    if (!motion && !mb_.intra) mb_.fieldSelect[0][0] = coding_.structure == 2 ? 1 : 0;
    mb_.dctType = 1;
  } else {
    const bool read = motion && coding_.framePredFrameDct == 0;
    mb_.motionType = read ? static_cast<int>(bits.Get(2)) : kFrameMotion;
    if (mb_.motionType == 0) return false;
    mb_.vectorCount = mb_.motionType == kFieldMotion ? 2 : 1;
    mb_.fieldFormat = mb_.motionType != kFrameMotion;
    mb_.dualPrime = mb_.motionType == kDualPrimeMotion;
    const bool dct = coding_.framePredFrameDct == 0 && (mb_.intra || mb_.pattern);
    mb_.dctType = dct ? static_cast<int>(bits.Get(1)) : 0;
  }
  if (mb_.quant) SetQuantiser(static_cast<int>(bits.Get(5)));
  const bool concealment = mb_.intra && coding_.concealmentVectors != 0;
  if ((mb_.forward || concealment) && !DecodeMotionVectors(bits, 0)) return false;
  if (mb_.backward && !DecodeMotionVectors(bits, 1)) return false;
  if (concealment) bits.Skip(1);  // marker
  mb_.codedBlockPattern = 0;
  if (mb_.pattern) {
    const VlcEntry& cbp = t.codedBlockPattern[bits.Peek(9)];
    if (cbp.length == 0) return false;
    bits.Skip(cbp.length);
    mb_.codedBlockPattern = cbp.value;
    if (chromaFormat() == kChroma422) mb_.codedBlockPattern |= static_cast<int>(bits.Get(2)) << 8;
  }
  return !bits.Overrun();
}

void MpegDecoderCore::UpdateMotionPredictors() {
  auto& pmv = mb_.pmv;
  const auto copyFirst = [&pmv](int s) {
    pmv[1][s][0] = pmv[0][s][0];
    pmv[1][s][1] = pmv[0][s][1];
  };
  if (mb_.intra) {
    if (coding_.concealmentVectors != 0) {
      copyFirst(0);
    } else {
      for (auto& r : pmv)
        for (auto& s : r) s[0] = s[1] = 0;
    }
    return;
  }
  if (!mb_.forward && !mb_.backward) {  // a P macroblock without motion
    for (auto& r : pmv)
      for (auto& s : r) s[0] = s[1] = 0;
    return;
  }
  const bool single =
      fieldPicture() ? mb_.motionType == kFieldMotion : mb_.motionType == kFrameMotion;
  if (mb_.dualPrime) {
    copyFirst(0);
  } else if (single) {
    if (mb_.forward) copyFirst(0);
    if (mb_.backward) copyFirst(1);
  }
}

}  // namespace kalem
