#include "mpeg_video_encoder/input/picture_edges.h"

#include <cstring>

namespace venc {
namespace {

struct PlaneView {
  std::uint8_t* data;
  int stride;
  std::uint8_t* Row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride; }
  void CopyRow(int from, int to) const { std::memcpy(Row(to), Row(from), stride); }
};

int ChromaHeight(const EdgeGeometry& g, int lumaLines) {
  return g.chromaCode == 1 ? lumaLines : lumaLines / 2;
}

// Lines h and h + 1 below a picture of h lines, each from the line of its field above.
void ExtendBelow(const PlaneView& p, int lines, bool sameField) {
  if (lines < 2) return;
  p.CopyRow(sameField ? lines - 2 : lines - 1, lines);
  p.CopyRow(lines - 1, lines + 1);
}

void RepeatColumn(const PlaneView& p, int lines, int from, int to) {
  if (from <= 0) return;
  for (int y = 0; y < lines; ++y) {
    std::uint8_t* row = p.Row(y);
    if (to > from) std::memset(row + from, row[from - 1], to - from);
  }
}

void RepeatLines(const PlaneView& p, int from, int to, bool interlaced) {
  for (int y = from; y < to; ++y) {
    const int source = (interlaced && y >= 2) ? y - 2 : y - 1;
    if (source >= 0) p.CopyRow(source, y);
  }
}

// One plane of width w and h lines; grid the size it is filled up to.
void RepairPlane(const PlaneView& p, const EdgeGeometry& g, int w, int h, int gridW, int gridH,
                 bool sameFieldBelow) {
  const int step = g.interlaced ? 2 : 1;
  if (h > step) p.CopyRow(step, 0);
  int lines = h;
  if (g.halfHeight) {
    ExtendBelow(p, h, sameFieldBelow);
    lines += 2;
  }
  if (g.halfWidth) RepeatColumn(p, lines, w, w + 1);
  RepeatColumn(p, lines, w, gridW);
  RepeatLines(p, lines, gridH, g.interlaced);
}

}  // namespace

int RepairedLumaLines(const EdgeGeometry& g) { return g.height + (g.halfHeight ? 2 : 0); }

int RepairedChromaLines(const EdgeGeometry& g) {
  return ChromaHeight(g, g.height) + (g.halfHeight ? 2 : 0);
}

void RepairEdges(const Planes& planes, const EdgeGeometry& g) {
  RepairPlane({planes.luma, planes.lumaStride}, g, g.width, g.height, g.gridWidth, g.gridHeight,
              true);
  // 4:2:0 chroma below a half-height picture repeats its last line.
  const bool chromaSameField = g.chromaCode == 1;
  const int h = ChromaHeight(g, g.height), gridH = ChromaHeight(g, g.gridHeight);
  for (std::uint8_t* plane : {planes.cb, planes.cr})
    RepairPlane({plane, planes.chromaStride}, g, g.width / 2, h, g.gridWidth / 2, gridH,
                chromaSameField);
}

}  // namespace venc
