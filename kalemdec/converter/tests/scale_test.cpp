// The scaling stage: exact against the tests' models of both arithmetics, close to ffmpeg's
// bilinear scaler, and exact copies at equal sizes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kalemdec/converter/internal/stage_routines.h"
#include "kalemdec/converter/tests/converter_test_helpers.h"

namespace kalem::testing {
namespace {

namespace fs = std::filesystem;

// Scales planes through the converter and compares each sample with two bilinear models written
// here, one in floating point and one in 7-bit fixed point. The suite has ffmpeg draw one 720x576
// picture, which the size cases share. Each case runs both arithmetics against their models, and
// progressive cases also compare the float result with ffmpeg's own scaling. The last test calls
// the scaling routines directly at equal sizes, where the output must repeat the input.
struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> p;
  int At(int x, int y) const { return p[y * w + x]; }
};

// Floating point, positions accumulated by addition; `step` 2 reads within a field.
Plane FloatModel(const Plane& s, int dw, int dh, double xratio, double yratio, int step,
                 bool twoPasses) {
  Plane d{dw, dh, std::vector<uint8_t>(static_cast<size_t>(dw) * dh)};
  // With two passes, pass 0 fills the even rows from even source rows and pass 1 the odd from odd.
  // The position starts again at 0 for each field, so the fields never mix.
  for (int f = 0; f < (twoPasses ? 2 : 1); ++f) {
    double y = 0;
    for (int r = f; r < dh; r += twoPasses ? 2 : 1) {
      const int row = step * static_cast<int>(y) + f;
      const double fy = y - static_cast<int>(y);
      double x = 0;
      for (int c = 0; c < dw; ++c) {
        const int col = static_cast<int>(x);
        const double fx = x - col;
        int v = 0;
        // Adding the ratio repeatedly can carry a rounding error past the last column or row; such
        // a sample stays 0 instead of being read out of bounds.
        if (col < s.w && row < s.h) {
          // The row below is `step` lines away, so within a field both bottom lines count as last.
          // Edge samples drop the missing neighbour and its weight.
          const bool lastCol = col == s.w - 1, lastRow = row >= s.h - step;
          if (lastCol && lastRow) {
            v = s.At(col, row);
          } else if (lastCol) {
            v = static_cast<int>(s.At(col, row + step) * fy + s.At(col, row) * (1 - fy));
          } else if (lastRow) {
            v = static_cast<int>(s.At(col, row) * (1 - fx) + s.At(col + 1, row) * fx);
          } else {
            // Vertical mixing comes first, then horizontal. The order affects float rounding, and
            // the results are compared exactly.
            v = static_cast<int>(
                (s.At(col, row + step) * fy + s.At(col, row) * (1 - fy)) * (1 - fx) +
                (s.At(col + 1, row + step) * fy + s.At(col + 1, row) * (1 - fy)) * fx);
          }
        }
        d.p[r * dw + c] = static_cast<uint8_t>(v);
        // Added and not computed as c * xratio: for a ratio such as 720 / 352, which binary cannot
        // hold exactly, the two can drift apart.
        x += xratio;
      }
      y += yratio;
    }
  }
  return d;
}

// 7-bit fixed point; mode 0 progressive, 1 first field only, 2 field by field.
Plane FixedModel(const Plane& s, int dw, int dh, int mode) {
  Plane d{dw, dh, std::vector<uint8_t>(static_cast<size_t>(dw) * dh)};
  // Steps are in 1/128 of a sample and cut down: 720 to 1024 gives 90, and 720 to 352 gives 261
  // instead of 261.8. Cutting keeps each position inside the source, so there is no bounds test as
  // in FloatModel. Mode 1 takes half the vertical step because it reads only every second line.
  const unsigned xstep = s.w * 128u / dw, ystep = s.h * (mode == 1 ? 64u : 128u) / dh;
  for (int r = 0; r < dh; ++r) {
    const unsigned ypos = (mode == 2 ? r / 2 : r) * ystep;
    const int step = mode == 0 ? 1 : 2;
    // In mode 2, output rows 2 and 3 share one position but read from the even and the odd field
    // through the r % 2 offset.
    const int row = step * static_cast<int>(ypos >> 7) + (mode == 2 ? r % 2 : 0);
    // On the last line the fraction is forced to zero, which gives the row below no weight.
    const int fy = row >= s.h - step ? 0 : ypos & 127;
    for (int c = 0; c < dw; ++c) {
      const unsigned xpos = c * xstep;
      const int x = xpos >> 7, fx = x >= s.w - 1 ? 0 : xpos & 127;
      auto tap = [&](int weight, int xx, int yy) {
        // Returning early for zero weight is needed, because At checks no bounds and the neighbour
        // may lie outside the plane. Each tap is cut separately, as the exact comparison requires.
        return weight == 0 ? 0 : weight * s.At(xx, yy) / 512;
      };
      // The four weights add up to 128 * 128 = 16384. Dividing by 512 leaves a factor of 32, which
      // the shift by 5 removes: a lone sample of 200 becomes 6400 and then 200 again.
      const int sum = tap((128 - fx) * (128 - fy), x, row) + tap(fx * (128 - fy), x + 1, row) +
                      tap((128 - fx) * fy, x, row + step) + tap(fx * fy, x + 1, row + step);
      d.p[r * dw + c] = static_cast<uint8_t>(sum >> 5);
    }
  }
  return d;
}

Plane PlaneOf(const std::vector<uint8_t>& bytes, int w, int h) { return {w, h, bytes}; }

double ScalePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A size mismatch or an empty picture scores 0 and so fails the threshold, while identical
  // pictures get 99 instead of a division by zero.
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

struct ScaleCase {
  const char* name;
  int dw, dh;
  bool sourceInterlaced, destinationInterlaced;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class Scaling : public ::testing::TestWithParam<ScaleCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        new fs::path(fs::temp_directory_path() / ("kalem_scale_" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    ASSERT_EQ(std::system(
                  ("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x576 -frames:v 1 "
                   "-pix_fmt yuv420p -f rawvideo " +
                   (*folder_ / "source.yuv").string())
                      .c_str()),
              0);
    std::ifstream in(*folder_ / "source.yuv", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // Made for its plane sizes; the samples are replaced from the file, which holds 414720 bytes
    // of Y, then 103680 each of U and V.
    source_ = new Logical(RandomLogical(CF_YV12, 720, 576, 0));
    std::copy_n(bytes.begin(), source_->y.size(), source_->y.begin());
    std::copy_n(bytes.begin() + source_->y.size(), source_->u.size(), source_->u.begin());
    std::copy_n(bytes.begin() + source_->y.size() + source_->u.size(), source_->v.size(),
                source_->v.begin());
  }
  static void TearDownTestSuite() {
    // The folder has to be removed before its path is deleted, since the path is read here.
    fs::remove_all(*folder_);
    delete folder_;
    delete source_;
  }
  static fs::path* folder_;
  static Logical* source_;
};
fs::path* Scaling::folder_ = nullptr;
Logical* Scaling::source_ = nullptr;

TEST_P(Scaling, MatchesTheModelsAndFfmpegsBilinearScale) {
  const ScaleCase c = GetParam();
  const Logical& s = *source_;
  const std::vector<uint8_t> bytes = WriteYuv(CF_YV12, s, 0, false);
  // The destination flag matters only for an interlaced source: both set scales field by field,
  // and the source alone stretches the first field over the whole output.
  const int mode = !c.sourceInterlaced ? 0 : c.destinationInterlaced ? 2 : 1;
  const double xr = 720.0 / c.dw, yr = 576.0 / c.dh;
  const Job job{
      CF_YV12, CF_YV12, 720, 576, c.dw, c.dh, 0, 0, c.sourceInterlaced, c.destinationInterlaced};
  std::vector<uint8_t> plain;
  // The plain model of the vector arithmetic is held to SSE2 by the kernel checker.
  for (auto [cpuClass, isa] : {std::pair{1, 0}, std::pair{3, 1}}) {
    ForcedChoice forced(cpuClass, isa);
    const std::vector<uint8_t> out = RunConverter(job, bytes);
    ASSERT_FALSE(out.empty());
    const Logical got = ReadYuv(CF_YV12, out.data(), c.dw, c.dh, 0, false);
    Plane y, u, v;
    if (cpuClass == 1) {
      // In mode 1 the ratio is halved because each step already skips a line: 576 to 288 rows
      // moves by 1 and reads source rows 0, 2, 4 and so on.
      y = FloatModel(PlaneOf(s.y, 720, 576), c.dw, c.dh, xr, mode == 1 ? yr / 2 : yr,
                     c.sourceInterlaced ? 2 : 1, mode == 2);
      // Chroma is expected to scale progressively at the same ratios, even when luma is handled by
      // field.
      u = FloatModel(PlaneOf(s.u, 360, 288), c.dw / 2, c.dh / 2, xr, yr, 1, false);
      v = FloatModel(PlaneOf(s.v, 360, 288), c.dw / 2, c.dh / 2, xr, yr, 1, false);
      // Kept for the ffmpeg comparison below, which judges the float result only.
      plain = out;
    } else {
      y = FixedModel(PlaneOf(s.y, 720, 576), c.dw, c.dh, mode);
      u = FixedModel(PlaneOf(s.u, 360, 288), c.dw / 2, c.dh / 2, 0);
      v = FixedModel(PlaneOf(s.v, 360, 288), c.dw / 2, c.dh / 2, 0);
    }
    EXPECT_EQ(Difference(got.y, y.p), "") << cpuClass;
    EXPECT_EQ(Difference(got.u, u.p), "") << cpuClass;
    EXPECT_EQ(Difference(got.v, v.p), "") << cpuClass;
  }
  if (mode != 0) return;  // ffmpeg's scaler knows no fields
  const fs::path reference = *folder_ / (std::string(c.name) + ".yuv");
  ASSERT_EQ(std::system(
                ("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 720x576 -i " +
                 (*folder_ / "source.yuv").string() + " -vf scale=" + std::to_string(c.dw) + ":" +
                 std::to_string(c.dh) + ":flags=bilinear -f rawvideo " + reference.string())
                    .c_str()),
            0);
  std::ifstream in(reference, std::ios::binary);
  const std::vector<uint8_t> theirs{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
  const Logical ours = ReadYuv(CF_YV12, plain.data(), c.dw, c.dh, 0, false);
  // Planes are joined as Y, U, V to match the yuv420p file that ffmpeg writes.
  std::vector<uint8_t> ordered = ours.y;
  ordered.insert(ordered.end(), ours.u.begin(), ours.u.end());
  ordered.insert(ordered.end(), ours.v.begin(), ours.v.end());
  // 30 dB allows a mean squared error of about 65, or roughly 8 levels per sample, since ffmpeg's
  // bilinear filter need not agree exactly.
  EXPECT_GE(ScalePsnr(ordered, theirs), 30.0);
}

// The four cases reach modes 0, 0, 2 and 1 in that order.
INSTANTIATE_TEST_SUITE_P(Sizes, Scaling,
                         ::testing::Values(ScaleCase{"up_1024x768", 1024, 768, false, false},
                                           ScaleCase{"down_352x288", 352, 288, false, false},
                                           ScaleCase{"fields_352x288", 352, 288, true, true},
                                           ScaleCase{"first_field_704x288", 704, 288, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal sizes reproduce the picture on both arithmetics, progressively and field by field;
// stretching the first field over an equal height leaves the second field unread.
TEST(EqualSizes, CopyExactlyOnEveryPath) {
  const int w = 48, h = 12;
  const Logical picture = RandomLogical(CF_YUV444P, w, h, 4);
  const std::vector<uint8_t>& src = picture.y;
  std::vector<uint8_t> out(src.size());
  for (const ConverterKernels* k : {&ModelKernels(), &Sse2Kernels()}) {
    for (ScalePlaneFn fn : {k->scalePlane, k->scalePlaneFields}) {
      // Cleared before each routine so that the previous one's correct output cannot hide samples
      // left unwritten.
      std::fill(out.begin(), out.end(), 0);
      fn(src.data(), out.data(), w, h, w, h);
      EXPECT_EQ(Difference(out, src), "");
    }
    // The output has half the height, as many rows as one field, so row r must equal source row 2
    // * r.
    k->scalePlaneOneField(src.data(), out.data(), w, h, w, h / 2);
    for (int r = 0; r < h / 2; ++r) {
      EXPECT_TRUE(
          std::equal(src.begin() + 2 * r * w, src.begin() + (2 * r + 1) * w, out.begin() + r * w))
          << r;
    }
  }
  for (auto [step, passes] : {std::pair{1, false}, std::pair{2, true}}) {
    std::fill(out.begin(), out.end(), 0);
    // A ratio of 1 keeps every fraction at zero, so no blending takes place and the copy must be
    // exact, both progressively and in two field passes.
    ScalePlain({src.data(), w, w, h, out.data(), w, w, h}, {1.0, 1.0, step, passes, 1, 1});
    EXPECT_EQ(Difference(out, src), "") << step;
  }
}

}  // namespace
}  // namespace kalem::testing
