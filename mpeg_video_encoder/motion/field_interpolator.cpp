#include "mpeg_video_encoder/motion/field_interpolator.h"

#include <cstring>

namespace venc {
namespace {

// One plane of `lines` field lines per field, rows `stride` apart.
void RebuildField(RowPairFn average, std::uint8_t* plane, int stride, int lines, bool rebuildEven) {
  if (lines <= 0) return;
  auto row = [&](int picture) { return plane + static_cast<std::ptrdiff_t>(picture) * stride; };
  const int source = rebuildEven ? 1 : 0;  // parity of the kept field
  const int target = 1 - source;
  for (int k = 0; k < lines; ++k) {
    // Even rows sit between source lines k - 1 and k, odd rows between k and k + 1.
    const int first = rebuildEven ? k - 1 : k;
    const int second = rebuildEven ? k : k + 1;
    std::uint8_t* out = row(2 * k + target);
    if (first < 0 || second >= lines) {
      std::memcpy(out, row(2 * (first < 0 ? second : first) + source), stride);
    } else {
      average(row(2 * first + source), row(2 * second + source), out, stride);
    }
  }
}

}  // namespace

FieldInterpolator::FieldInterpolator() { SetLevel({1, Isa::Scalar}); }

void FieldInterpolator::SetLevel(KernelChoice choice) {
  average_ = InputKernelsFor(choice).average;
}

void FieldInterpolator::InterpolateField(bool rebuildEven, FrameRecord& record) const {
  const int h = record.Height();
  // 4:2:2 chroma planes have as many lines as the luma plane.
  const int chromaFieldLines = record.ChromaCode() == 1 ? h / 2 : h / 4;
  RebuildField(average_, record.Luma(), record.LumaStride(), h / 2, rebuildEven);
  RebuildField(average_, record.Cb(), record.ChromaStride(), chromaFieldLines, rebuildEven);
  RebuildField(average_, record.Cr(), record.ChromaStride(), chromaFieldLines, rebuildEven);
}

}  // namespace venc
