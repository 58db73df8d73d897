#include "gui/ddraw/yuy2.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gui/internal/desktop.h"

namespace gui::ddraw {

namespace {

// BT.601 studio range in 16.16 fixed point: luma 16..235, chroma 16..240 around 128.
// Results are truncated, as the usual converters do.
constexpr int kLuma = 76310;    // 255 / 219, rounded up so that 235 gives 255
constexpr int kRedV = 104597;   // 1.402 * 255 / 224
constexpr int kGreenU = 25675;  // 0.344136 * 255 / 224
constexpr int kGreenV = 53279;  // 0.714136 * 255 / 224
constexpr int kBlueU = 132201;  // 1.772 * 255 / 224

uint32_t Clamp(int value) { return uint32_t(std::clamp(value >> 16, 0, 255)); }

// Sample positions along one axis as gui::Stretch takes them: for destination positions
// first, first + 1, ... of `destination` in all, positions from `from` on in `size`.
std::vector<int> Samples(int first, int count, int from, int size, int destination) {
  std::vector<int> samples(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i)
    samples[size_t(i)] = from + int((2LL * (first + i) + 1) * size / (2LL * destination));
  return samples;
}

// Byte offsets in a row of the luma and the chroma pair of each destination column. The
// picture scales as YUY2 does: luma by pixels and chroma by pairs, so two neighbouring
// destination pixels share their chroma.
struct Columns {
  std::vector<int> luma, chroma;
};

Columns ColumnsFor(const RECT& from, const RECT& to, const RECT& clip) {
  const int width = to.right - to.left, first = clip.left - to.left;
  const int count = clip.right - clip.left;
  Columns c{Samples(first, count, from.left, from.right - from.left, width), {}};
  const std::vector<int> pairs =
      Samples(first / 2, (first + count - 1) / 2 - first / 2 + 1, from.left / 2,
              (from.right - from.left + 1) / 2, (width + 1) / 2);
  c.chroma.resize(c.luma.size());
  for (int i = 0; i < count; ++i) {
    c.luma[size_t(i)] *= 2;
    c.chroma[size_t(i)] = pairs[size_t((first + i) / 2 - first / 2)] * 4;
  }
  return c;
}

void DrawRow(const BYTE* row, const Columns& columns, uint32_t* out) {
  for (size_t i = 0; i < columns.luma.size(); ++i) {
    const BYTE* pair = row + columns.chroma[i];
    *out++ = Yuy2ToBgrx(row[columns.luma[i]], pair[1], pair[3]);
  }
}

}  // namespace

uint32_t Yuy2ToBgrx(int y, int u, int v) {
  const int luma = (y - 16) * kLuma;
  u -= 128, v -= 128;
  return (Clamp(luma + kRedV * v) << 16) | (Clamp(luma - kGreenU * u - kGreenV * v) << 8) |
         Clamp(luma + kBlueU * u);
}

void DrawYuy2(const Yuy2Picture& picture, const RECT& from, const Surface& target, const RECT& to,
              const RECT& clip) {
  if (IsEmpty(to) || IsEmpty(from) || IsEmpty(clip)) return;
  const Columns columns = ColumnsFor(from, to, clip);
  const std::vector<int> rows = Samples(clip.top - to.top, clip.bottom - clip.top, from.top,
                                        from.bottom - from.top, to.bottom - to.top);
  const size_t bytes = columns.luma.size() * 4;
  for (size_t j = 0; j < rows.size(); ++j) {
    BYTE* out = target.Row(clip.top + int(j)) + clip.left * 4;
    if (j > 0 && rows[j] == rows[j - 1]) std::memcpy(out, out - target.stride, bytes);
    else DrawRow(picture.bits + rows[j] * picture.pitch, columns, reinterpret_cast<uint32_t*>(out));
  }
}

}  // namespace gui::ddraw
