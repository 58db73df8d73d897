#include "mpeg_video_encoder/syntax/motion_vector_writer.h"

#include "mpeg_video_encoder/syntax/video_bit_writer.h"
#include "mpeg_video_encoder/syntax/vlc_tables.h"

#include <cstdlib>

namespace venc {

int WrapMotionDifference(int d, int fCode) {
  const int f = 1 << (fCode - 1);
  if (d < -16 * f) return 16 * f - (16 * f - d) % (32 * f);
  if (d > 16 * f) return (16 * f + d) % (32 * f) - 16 * f;
  return d;
}

void WriteMotionVectorComponent(VideoBitWriter& writer, int d, int fCode) {
  const int rSize = fCode - 1;
  const int f = 1 << rSize;
  const int biased = d > 0 ? d + (f - 1) : d - (f - 1);
  // Division toward zero and its remainder by shifts, as f is a power of two.
  const int magnitude = std::abs(biased);
  const int motionCode = biased < 0 ? -(magnitude >> rSize) : magnitude >> rSize;
  const int residual = magnitude & (f - 1);
  const VlcCode code = kMotionCodes[std::abs(motionCode)];
  if (motionCode == 0) {
    writer.PutBits(code.bits, code.length);
    return;
  }
  // Code, sign and residual as one field of at most 11 + 1 + 8 bits.
  const std::uint32_t sign = motionCode < 0 ? 1u : 0u;
  const std::uint32_t field =
      (((std::uint32_t{code.bits} << 1) | sign) << rSize) | static_cast<std::uint32_t>(residual);
  writer.PutBits(field, code.length + 1 + rSize);
}

void WriteDualPrimeVector(VideoBitWriter& writer, int value) {
  if (value == 0) writer.PutBits(0, 1);
  else writer.PutBits(value > 0 ? 0x2 : 0x3, 2);
}

}  // namespace venc
