/*
 * Computes what the converter should produce, without using its conversion code, and runs the
 * converter for comparison. A picture lives as separate luma and chroma planes in a Logical:
 * WriteYuv lays it out as the bytes of a format and ReadYuv takes it back. ModelChroma and
 * ModelRgb turn such a picture into the expected result, by way of Resample and the two colour
 * formulas. RunConverter takes source bytes through the real converter, and Difference names the
 * first mismatch. The models are plain loops over single pixels, and a rounding or row rule
 * changed here changes what the tests demand.
 */
#include "kalemdec/converter/tests/converter_test_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace kalem::testing {

namespace {
// WriteYuv fills the whole buffer with this first, so bytes that belong to no sample are
// recognisable.
constexpr uint8_t kPaddingMarker = 0xEE;

// Relies on the bitmap codes being consecutive.
bool IsBitmap(uint32_t code) { return code >= CF_RGB555_BMP && code <= CF_RGB32_BMP; }

// Row of a code-86 buffer that holds frame row r.
int Stored(int r, int h, bool fields) {
  if (!fields) return r;
  // Even rows come first, then odd ones. With 5 rows, rows 0, 2, 4 are stored at 0, 1, 2 and rows
  // 1, 3 at 3, 4; the rounding up makes room for the extra even row.
  return r % 2 == 0 ? r / 2 : (h + 1) / 2 + r / 2;
}
}  // namespace

// The results are shift counts, not divisors: 2 means a quarter of the width. Codes not named here
// fall through to 4:2:2, so an RGB code is not rejected.
void Subsampling(uint32_t code, int* sx, int* sy) {
  *sy = code == CF_YV12 ? 1 : 0;
  *sx = code == CF_YUV444P || code == CF_YUV444 ? 0 : code == CF_YUV411P ? 2 : 1;
}

// The same seed gives the same picture on every platform, since the standard fixes the output of
// mt19937. The planes draw from one generator in turn, so changing the luma size changes the
// chroma too.
Logical RandomLogical(uint32_t code, int w, int h, uint32_t seed) {
  Logical p;
  p.w = w;
  p.h = h;
  // Must come before the chroma planes are sized, because ChromaWidth and ChromaHeight use these
  // shifts.
  Subsampling(code, &p.sx, &p.sy);
  std::mt19937 rng(seed);
  auto fill = [&](std::vector<uint8_t>& plane, size_t size) {
    plane.resize(size);
    for (auto& b : plane) b = static_cast<uint8_t>(rng());
  };
  fill(p.y, static_cast<size_t>(w) * h);
  fill(p.u, static_cast<size_t>(p.ChromaWidth()) * p.ChromaHeight());
  fill(p.v, p.u.size());
  return p;
}

std::vector<uint8_t> WriteYuv(uint32_t code, const Logical& in, int padding, bool fields) {
  Logical p = in;
  const int w = p.w, h = p.h;
  std::vector<uint8_t> out(FormatSize(code, w, h, padding), kPaddingMarker);
  if (code == CF_YV12 || code == CF_YUV422P || code == CF_YUV444P || code == CF_YUV411P) {
    // Padding shrinks with the chroma width: 320 columns and 16 bytes of padding give luma rows of
    // 336 bytes and YV12 chroma rows of 168, of which 160 are samples.
    const int cstride = (w + padding) >> p.sx;
    // V is stored in front of U.
    uint8_t* v = out.data() + (w + padding) * h;
    uint8_t* u = v + cstride * p.ChromaHeight();
    for (int r = 0; r < h; ++r) std::copy_n(&p.Y(0, r), w, out.data() + r * (w + padding));
    for (int r = 0; r < p.ChromaHeight(); ++r) {
      std::copy_n(&p.V(0, r), p.ChromaWidth(), v + r * cstride);
      std::copy_n(&p.U(0, r), p.ChromaWidth(), u + r * cstride);
    }
    return out;
  }
  const int bytes = code == CF_YUV444 ? 3 : 2;
  for (int r = 0; r < h; ++r) {
    uint8_t* row =
        out.data() + (code == CF_YUV422B16 ? Stored(r, h, fields) : r) * (bytes * w + padding);
    for (int x = 0; x < w; ++x) {
      if (code == CF_YUV444) {
        row[3 * x] = p.U(x, r);
        row[3 * x + 1] = p.Y(x, r);
        row[3 * x + 2] = p.V(x, r);
      } else if (code == CF_YUV422B16) {
        // Each 32-byte group holds 16 luma, 8 U and 8 V samples. Column 18 lies in the second
        // group: luma at byte 34, U at 49 and V at 57 of the row.
        uint8_t* group = row + 32 * (x / 16);
        group[x % 16] = p.Y(x, r);
        if (x % 2 == 0) {
          group[16 + (x % 16) / 2] = p.U(x / 2, r);
          group[24 + (x % 16) / 2] = p.V(x / 2, r);
        }
      } else {
        // YUY2 orders a pixel pair as Y U Y V; what is left is UYVY, with U Y V Y. Chroma is
        // written once per pair, at the even column.
        const bool yuy2 = code == CF_YUY2;
        row[2 * x + (yuy2 ? 0 : 1)] = p.Y(x, r);
        if (x % 2 == 0) row[2 * x + (yuy2 ? 1 : 0)] = p.U(x / 2, r);
        if (x % 2 == 0) row[2 * x + (yuy2 ? 3 : 2)] = p.V(x / 2, r);
      }
    }
  }
  return out;
}

// The inverse of WriteYuv for the same code, padding and field order. There is no length to check
// against, so `bytes` must hold the whole layout.
Logical ReadYuv(uint32_t code, const uint8_t* bytes, int w, int h, int padding, bool fields) {
  Logical p;
  p.w = w;
  p.h = h;
  Subsampling(code, &p.sx, &p.sy);
  p.y.resize(static_cast<size_t>(w) * h);
  p.u.resize(static_cast<size_t>(p.ChromaWidth()) * p.ChromaHeight());
  p.v.resize(p.u.size());
  if (code == CF_YV12 || code == CF_YUV422P || code == CF_YUV444P || code == CF_YUV411P) {
    const int cstride = (w + padding) >> p.sx;
    const uint8_t* v = bytes + (w + padding) * h;
    const uint8_t* u = v + cstride * p.ChromaHeight();
    for (int r = 0; r < h; ++r) std::copy_n(bytes + r * (w + padding), w, &p.Y(0, r));
    for (int r = 0; r < p.ChromaHeight(); ++r) {
      std::copy_n(v + r * cstride, p.ChromaWidth(), &p.V(0, r));
      std::copy_n(u + r * cstride, p.ChromaWidth(), &p.U(0, r));
    }
    return p;
  }
  const int pixelBytes = code == CF_YUV444 ? 3 : 2;
  for (int r = 0; r < h; ++r) {
    const uint8_t* row =
        bytes + (code == CF_YUV422B16 ? Stored(r, h, fields) : r) * (pixelBytes * w + padding);
    for (int x = 0; x < w; ++x) {
      if (code == CF_YUV444) {
        p.U(x, r) = row[3 * x];
        p.Y(x, r) = row[3 * x + 1];
        p.V(x, r) = row[3 * x + 2];
      } else if (code == CF_YUV422B16) {
        const uint8_t* group = row + 32 * (x / 16);
        p.Y(x, r) = group[x % 16];
        p.U(x / 2, r) = group[16 + (x % 16) / 2];
        p.V(x / 2, r) = group[24 + (x % 16) / 2];
      } else {
        const bool yuy2 = code == CF_YUY2;
        p.Y(x, r) = row[2 * x + (yuy2 ? 0 : 1)];
        // Clearing the low bit goes back to the start of the pair, so both of its columns read the
        // same chroma sample and store it twice.
        p.U(x / 2, r) = row[(x & ~1) * 2 + (yuy2 ? 1 : 0)];
        p.V(x / 2, r) = row[(x & ~1) * 2 + (yuy2 ? 3 : 2)];
      }
    }
  }
  return p;
}

namespace {

// One chroma plane resampled: value of output (i, j) from the input plane `c`.
using Plane = std::vector<uint8_t>;

int At(const Plane& c, int width, int x, int row) { return c[row * width + x]; }

// Frame upsampling repeats each row twice. Going down, frames average rows 2j and 2j + 1, while
// fields weigh 3 to 1 between rows of one field: output row 0 uses rows 0 and 2, output row 1 uses
// rows 3 and 1. Divisions cut the fraction.
uint8_t Vertical(const Plane& c, int width, int rows, int x, int j, int fromSy, int toSy,
                 bool fields) {
  if (fromSy == toSy) return At(c, width, x, j);
  if (fromSy == 1) {  // 4:2:0 rows into full-height rows
    // Rows 0 to 7 read chroma rows 0, 1, 0, 1, 2, 3, 2, 3. With only 3 chroma rows, row 5 would
    // ask for row 3 and is held at 2.
    return At(c, width, x, fields ? std::min(2 * (j / 4) + (j % 2), rows - 1) : j / 2);
  }
  if (!fields) return (At(c, width, x, 2 * j) + At(c, width, x, 2 * j + 1)) / 2;
  if (j % 2 == 1) return (3 * At(c, width, x, 2 * j + 1) + At(c, width, x, 2 * j - 1)) / 4;
  // The last even row has no neighbour below in its field and counts itself instead: with 6 rows,
  // output row 2 uses row 4 for both weights.
  const int below = 2 * j + 2 < rows ? 2 * j + 2 : 2 * j;
  return (3 * At(c, width, x, 2 * j) + At(c, width, x, below)) / 4;
}

Plane Resample(const Plane& c, const Logical& in, const Logical& out, bool fields, bool filter) {
  const int inWidth = in.ChromaWidth(), rows = in.ChromaHeight();
  Plane result(static_cast<size_t>(out.ChromaWidth()) * out.ChromaHeight());
  for (int j = 0; j < out.ChromaHeight(); ++j) {
    // 4:1:1 into 4:2:0 takes every second row as it is.
    const int row = in.sx == 2 && out.sy == 1 ? 2 * j : j;
    // Rows are combined first, at the input's width, and columns afterwards. The order matters
    // because each step cuts its fraction.
    Plane line(inWidth);
    for (int x = 0; x < inWidth; ++x) {
      line[x] = in.sx == 2 && out.sy == 1 ? At(c, inWidth, x, row)
                                          : Vertical(c, inWidth, rows, x, j, in.sy, out.sy, fields);
    }
    for (int i = 0; i < out.ChromaWidth(); ++i) {
      int value;
      const int n = out.ChromaWidth();
      if (filter) {
        // Weights are 1-2-1 around column 2i, and 2-1 at both edges. For a line starting 10, 20,
        // 30, 40, output 1 is (20 + 60 + 40) / 4 = 30.
        value = i == 0       ? (2 * line[0] + line[1]) / 3
                : i == n - 1 ? (2 * line[2 * n - 2] + line[2 * n - 3]) / 3
                             : (line[2 * i - 1] + 2 * line[2 * i] + line[2 * i + 1]) / 4;
      } else if (out.sx < in.sx) {
        value = line[i >> (in.sx - out.sx)];
      } else {
        // Keeps the first sample of each group without averaging; with equal subsampling the shift
        // is 0 and this is a plain copy.
        value = line[i << (out.sx - in.sx)];
      }
      result[j * n + i] = static_cast<uint8_t>(value);
    }
  }
  return result;
}

}  // namespace

Logical ModelChroma(const Logical& in, uint32_t to, bool fields) {
  // Starting from a copy keeps luma and picture size; replacing the shifts then makes ChromaWidth
  // and ChromaHeight answer for the new layout before Resample asks.
  Logical out = in;
  Subsampling(to, &out.sx, &out.sy);
  const bool filter = to == CF_YUV422B16 && in.sx == 0;
  out.u = Resample(in.u, in, out, fields, filter);
  out.v = Resample(in.v, in, out, fields, filter);
  return out;
}

// The cast cuts towards zero before clamping, so 254.9 becomes 254.
Rgb FloatFormula(int y, int u, int v) {
  auto clamp = [](double value) { return std::clamp(static_cast<int>(value), 0, 255); };
  const double l = 1.164 * (y - 16);
  return {clamp(l + 1.596 * (v - 128)), clamp(l - 0.813 * (v - 128) - 0.392 * (u - 128)),
          clamp(l + 2.017 * (u - 128))};
}

// Follows 16-bit integer arithmetic, with colours held in sixteenths until `reduce`. For luma 235,
// (235 - 16) x 128 = 28032 times 9535 / 65536 gives 4078, and 4078 >> 4 is 254.
Rgb FixedFormula(int y, int u, int v) {
  auto mulhi = [](int a, int k) {
    // Floor, because the high half of a signed product rounds downwards, while integer division in
    // C++ would round negative values towards zero.
    return static_cast<int>(std::floor(a * static_cast<double>(k) / 65536));
  };
  auto sat = [](int x) { return std::clamp(x, -32768, 32767); };
  // 4080 is 255 x 16, so clamping before the shift limits the result to 255.
  auto reduce = [](int x) { return std::clamp(x, 0, 4080) >> 4; };
  const int l = mulhi((y - 16) * 128, 9535), cr = (v - 128) * 128, cb = (u - 128) * 128;
  return {reduce(sat(l + mulhi(cr, 13074))),
          reduce(sat(l - sat(mulhi(cr, 6660) + mulhi(cb, 3211)))),
          reduce(sat(l + mulhi(cb, 16523)))};
}

std::vector<uint8_t> ModelRgb(uint32_t code, const Logical& in, bool turned, int padding,
                              bool fixed, bool fieldRows) {
  Logical p = in;
  const bool bitmap = IsBitmap(code);
  // Both runs of codes list the formats in the same order, so 0 to 3 mean 555, 565, 24-bit and
  // 32-bit in either.
  const int index = static_cast<int>(code - (bitmap ? CF_RGB555_BMP : CF_RGB555));
  const int bytes = index < 2 ? 2 : index + 1, w = p.w, h = p.h;
  const int header = bitmap ? (index == 1 ? 52 : 40) : 0;
  // Bitmap rows are rounded up to 4 bytes and ignore `padding`: 318 pixels of 24 bits take 954
  // bytes, stored as 956.
  const int rowBytes = bitmap ? (w * bytes + 3) / 4 * 4 : w * bytes + padding;
  // Padding and the fourth byte of 32-bit pixels stay 0, which matches the default fill of
  // RunConverter's buffer.
  std::vector<uint8_t> out(header + static_cast<size_t>(rowBytes) * h, 0);
  if (bitmap) {
    const uint32_t fields[] = {40,
                               static_cast<uint32_t>(w),
                               static_cast<uint32_t>(h),
                               (static_cast<uint32_t>(8 * bytes) << 16) | 1,
                               index == 1 ? 3u : 0u,
                               static_cast<uint32_t>(rowBytes * h)};
    std::memcpy(out.data(), fields, sizeof(fields));
    if (index == 1) {
      const uint32_t masks[] = {0xF800, 0x07E0, 0x001F};
      std::memcpy(out.data() + 40, masks, sizeof(masks));
    }
  }
  for (int b = 0; b < h; ++b) {
    // Bitmaps are bottom row first already, so turning one over puts the top row first. Chroma
    // rows are chosen from picture row r, not from buffer row b.
    const bool reversed = turned != bitmap;
    const int r = reversed ? h - 1 - b : b;
    const int chromaRow = p.sy == 0   ? r
                          : fieldRows ? std::min(2 * (r / 4) + r % 2, p.ChromaHeight() - 1)
                                      : r / 2;
    uint8_t* row = out.data() + header + b * rowBytes;
    for (int x = 0; x < w; ++x) {
      const int y = p.Y(x, r), u = p.U(x >> p.sx, chromaRow), v = p.V(x >> p.sx, chromaRow);
      const Rgb c = fixed ? FixedFormula(y, u, v) : FloatFormula(y, u, v);
      uint8_t* px = row + x * bytes;
      if (bytes == 2) {
        const int word = index == 0 ? (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3
                                    : (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3;
        px[0] = static_cast<uint8_t>(word & 0xFF);
        px[1] = static_cast<uint8_t>(word >> 8);
      } else {
        px[0] = static_cast<uint8_t>(c.b);
        px[1] = static_cast<uint8_t>(c.g);
        px[2] = static_cast<uint8_t>(c.r);
      }
    }
  }
  return out;
}

std::vector<uint8_t> RunConverter(const Job& job, const std::vector<uint8_t>& source) {
  IColorConverter* converter = nullptr;
  if (!CreateColorConverter(&converter)) return {};
  std::vector<uint8_t> result;
  uint32_t size = 0, consumed = 0, last = 0;
  uint64_t sequence = 0;
  PictureDescriptor* out = nullptr;
  const int sourceSet =
      job.sourceFromHeader
          ? converter->SetSourceFromBitmapInfoHeader(source.data(), job.sourceInterlaced)
          : converter->SetSourceFormat(job.from, job.sw, job.sh, 0, job.sourcePadding,
                                       job.sourceInterlaced);
  // The sizes are known once both formats are accepted, so the calls keep this order; any failure
  // leaves the result empty.
  if (sourceSet == 0 &&
      converter->SetDestinationFormat(job.to, job.dw, job.dh, 0, job.destinationPadding,
                                      job.destinationInterlaced) == 0 &&
      converter->GetDestinationSize(&size) == 0) {
    // A bitmap's buffer is sized as the converter sizes them, which may exceed its image.
    uint32_t sourceSize = 0;
    converter->GetSourceSize(&sourceSize);
    std::vector<uint8_t> input = source;
    // Only bitmap input is grown. A raw source that is too short reaches Convert as it is.
    if (job.sourceFromHeader && input.size() < sourceSize) input.resize(sourceSize);
    PictureDescriptor in;
    in.outputBase = input.data();
    in.allocationSize = static_cast<uint32_t>(input.size());
    // A lent buffer of known bytes, so that bytes the conversion skips compare as those.
    std::vector<uint8_t> lent(size, job.fill);
    // The final pointer check proves that the picture was written to the lent buffer and not to
    // one of the converter's own.
    if (converter->SetOutputBuffer(lent.data(), static_cast<int32_t>(size)) == 0 &&
        converter->Convert(&in, &consumed, 0) == 0 &&
        converter->GetConverted(&out, &sequence, &last) == 0 && out->outputBase == lent.data()) {
      result = lent;
    }
  }
  DestroyColorConverter(&converter);
  return result;
}

std::string Difference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  // Equal sizes are what makes indexing `expected` in the loop valid.
  if (actual.size() != expected.size()) {
    return "size " + std::to_string(actual.size()) + " instead of " +
           std::to_string(expected.size());
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      return "byte " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of " +
             std::to_string(expected[i]);
    }
  }
  return "";
}

// Codes without a name appear as digits, so the result still serves in test names.
std::string CodeName(uint32_t code) {
  const char* name = ColorFormatName(code);
  return name != nullptr ? name : std::to_string(code);
}

}  // namespace kalem::testing
