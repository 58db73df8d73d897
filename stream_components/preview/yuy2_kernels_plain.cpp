// The plain form of the YUY2 conversion and the choice between the forms.
#include "cpu/cpu_features.h"
#include "stream_components/preview/yuy2_kernels.h"

namespace preview {
namespace {

constexpr int kGroupPixels = 16;

Kr4FormChoice choice({0, 1, 1, 1, 1});

}  // namespace

void Convert422GroupsToYuy2Plain(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                                 std::ptrdiff_t dstPitch) {
  const int groups = width / kGroupPixels;
  for (int row = 0; row < rows; ++row) {
    // Rows start at multiples of the width, not of the whole groups: at width 40 two groups are
    // converted, and the next row still begins 80 bytes on.
    const std::uint8_t* group = src + 2 * static_cast<long>(width) * row;
    std::uint8_t* out = dst + dstPitch * row;
    for (int g = 0; g < groups; ++g, group += 32, out += 32) {
      for (int pair = 0; pair < 8; ++pair) {
        // Two pixels share one chroma pair: pair 3 takes luma bytes 6 and 7, Cb byte 19 and Cr
        // byte 27, and fills output bytes 12 to 15.
        out[4 * pair] = group[2 * pair];
        out[4 * pair + 1] = group[16 + pair];
        out[4 * pair + 2] = group[2 * pair + 1];
        out[4 * pair + 3] = group[24 + pair];
      }
    }
  }
}

PreviewIsa CurrentPreviewIsa() { return static_cast<PreviewIsa>(choice.Current()); }

void SetPreviewIsaOverride(int isa) { choice.SetOverride(isa); }

Groups422ToYuy2Fn Groups422ToYuy2For(PreviewIsa isa) {
  return isa == PreviewIsa::Sse2 ? &Convert422GroupsToYuy2Sse2 : &Convert422GroupsToYuy2Plain;
}

}  // namespace preview
