// Board 4:2:2 lines (groups of 16 luma, 8 Cb, 8 Cr bytes) to YUY2 rows, as the DirectDraw
// preview writes them into its off-screen surfaces. A plain form (the reference) and an SSE2
// form with the same bytes, chosen from the processor's level (platform/cpu, capped by KR4_CPU)
// or SetPreviewIsaOverride.
#pragma once

#include <cstddef>
#include <cstdint>

namespace preview {

// width / 16 groups of each of `rows` source rows (2 x width bytes apart) into destination rows
// `dstPitch` bytes apart; pixels past the last whole group are left alone.
using Groups422ToYuy2Fn = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                                   std::ptrdiff_t dstPitch);

enum class PreviewIsa { Scalar = 0, Sse2 = 1 };

// The best form at the processor's level (KR4_CPU caps it), or the override, which only the
// processor caps.
PreviewIsa CurrentPreviewIsa();
// Process-wide override for calls made afterwards; -1 removes it.
void SetPreviewIsaOverride(int isa);

Groups422ToYuy2Fn Groups422ToYuy2For(PreviewIsa isa);

void Convert422GroupsToYuy2Plain(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                                 std::ptrdiff_t dstPitch);
void Convert422GroupsToYuy2Sse2(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                                std::ptrdiff_t dstPitch);

// The form CurrentPreviewIsa names.
inline void Convert422GroupsToYuy2(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                                   std::ptrdiff_t dstPitch) {
  Groups422ToYuy2For(CurrentPreviewIsa())(src, dst, width, rows, dstPitch);
}

}  // namespace preview
