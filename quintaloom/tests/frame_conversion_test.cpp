// The conversion of board pictures to planar 4:2:0 frames: which routine a pair of sizes
// takes (and which pairs none takes), the line layouts of the three splits, the 320-pixel
// scalers against their formulas, short pictures, and the results against ffmpeg's scaler.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "media_files/board_layout.h"
#include "quintaloom/internal/frame_conversion.h"

namespace {

using quint::ConversionPlan;
using quint::FrameSize;
using quint::Scaling;
using quint::Split;

// One row of the plan table. An empty scaling means PlanConversion must return nothing; split and
// sourceLines are then not compared, and the refused rows give Woven and 0 only to complete the
// initializer.
struct PlanCase {
  const char* name;
  FrameSize in, out;
  bool deinterlace;
  std::optional<Scaling> scaling;  // none: refused
  Split split;
  int sourceLines;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of the struct's bytes. The overloads for LayoutCase and ScalerCase do the same.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, ChooseTheRoutineOrRefuse) {
  const PlanCase& c = GetParam();
  const std::optional<ConversionPlan> plan = quint::PlanConversion(c.in, c.out, c.deinterlace);
  // Presence is compared first, and fatally: past this line plan and c.scaling are both set or
  // both empty, so the one check on plan also covers the dereference of c.scaling.
  ASSERT_EQ(plan.has_value(), c.scaling.has_value());
  if (!plan) return;
  EXPECT_EQ(plan->scaling, *c.scaling);
  EXPECT_EQ(plan->split, c.split);
  EXPECT_EQ(plan->sourceLines, c.sourceLines);
}

constexpr FrameSize kPal{720, 576};
constexpr std::nullopt_t kRefused = std::nullopt;

// The expected sourceLines is 576 when the output is as tall as the 576-line picture, with
// deinterlacing too, and 288 or 240 when it is as tall as one field. Board SIF to SIF keeps its
// 288 lines. The refused rows show that an exact 2:1 width is not enough: 704 to 352 is turned
// down while 640 to 320 is taken.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Plans,
    ::testing::Values(
        PlanCase{"fd1_woven", kPal, kPal, false, Scaling::None, Split::Woven, 576},
        PlanCase{"fd1_deinterlaced", kPal, kPal, true, Scaling::None, Split::LineDoubled, 576},
        PlanCase{"sif_first_field",
                 kPal,
                 {352, 288},
                 false,
                 Scaling::Decimate352,
                 Split::Progressive,
                 288},
        PlanCase{
            "hd1_both_fields", kPal, {352, 576}, false, Scaling::Decimate352, Split::Woven, 576},
        PlanCase{"sif_from_board_sif",
                 {352, 288},
                 {352, 288},
                 false,
                 Scaling::None,
                 Split::Progressive,
                 288},
        PlanCase{"qsif_resized_field",
                 kPal,
                 {176, 144},
                 false,
                 Scaling::Resizer,
                 Split::Progressive,
                 288},
        PlanCase{"square_sif_from_640",
                 {640, 480},
                 {320, 240},
                 false,
                 Scaling::Halve,
                 Split::Progressive,
                 240},
        PlanCase{"square_sif_from_720",
                 {720, 480},
                 {320, 240},
                 false,
                 Scaling::Scale320,
                 Split::Progressive,
                 240},
        PlanCase{"sif_from_704_shears", {704, 576}, {352, 288}, false, kRefused, Split::Woven, 0},
        PlanCase{"sif_from_640_shears", {640, 480}, {352, 240}, false, kRefused, Split::Woven, 0},
        PlanCase{"320_from_704", {704, 480}, {320, 240}, false, kRefused, Split::Woven, 0},
        PlanCase{"taller_than_input", {720, 288}, {352, 576}, false, kRefused, Split::Woven, 0},
        PlanCase{"wider_than_input", {352, 288}, {720, 576}, false, kRefused, Split::Woven, 0},
        PlanCase{"fields_of_another_height", kPal, {720, 480}, false, kRefused, Split::Woven, 0},
        PlanCase{"odd_width", {720, 576}, {500, 288}, false, kRefused, Split::Woven, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A board picture whose rows are constant: luma, Cb and Cr tell the source line.
struct RowPicture {
  static int Y(int line) { return line % 251; }
  static int Cb(int line) { return (3 * line) % 251; }
  static int Cr(int line) { return (5 * line) % 251; }
  explicit RowPicture(FrameSize s) : size(s), board(media::BoardPictureBytes(s.width, s.height)) {
    // Planar 4:2:2: chroma has half the width but the full height, so a 720x576 picture has 414720
    // luma bytes and 207360 for each chroma plane.
    std::vector<uint8_t> y(size_t(s.width) * s.height), cb(y.size() / 2), cr(y.size() / 2);
    for (int line = 0; line < s.height; ++line) {
      std::fill_n(y.begin() + line * s.width, s.width, Y(line));
      std::fill_n(cb.begin() + line * s.width / 2, s.width / 2, Cb(line));
      std::fill_n(cr.begin() + line * s.width / 2, s.width / 2, Cr(line));
    }
    // Whether the fields lie apart follows from the height, not from the case: Prepare receives no
    // such flag either, only the two sizes and deinterlace.
    media::PackBoardLayout(y.data(), cb.data(), cr.data(), s.width, s.height,
                           media::BoardFieldsApart(s.height), board.data());
  }
  FrameSize size;
  std::vector<uint8_t> board;
};

// The two sources are plain function pointers, so the table's lambdas must not capture anything.
// They return a line of the whole picture, counted across both fields, not a line within one
// field.
struct LayoutCase {
  const char* name;
  FrameSize in, out;
  bool deinterlace;
  int (*lumaSource)(int line);    // the source line of each output luma line
  int (*chromaSource)(int line);  // the source line of each output chroma line
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Since every source row is constant, neither cropping nor horizontal filtering should change its
// value, and one sample from the middle of an output row is enough to name the line it came from.
TEST_P(Layouts, TakeEachOutputLineFromItsSourceLine) {
  const LayoutCase& c = GetParam();
  const RowPicture picture(c.in);
  quint::FrameConverter converter;
  ASSERT_TRUE(converter.Prepare(c.in, c.out, c.deinterlace));
  std::vector<uint8_t> planar(quint::FrameConverter::kFrameBytes);
  ASSERT_TRUE(converter.Convert(picture.board.data(), picture.board.size(), planar.data()));
  const int w = c.out.width, h = c.out.height;
  // The planes are packed by the output size, not by the size of the buffer: for 352x288 Cb begins
  // at byte 101376 and Cr at 126720, however large kFrameBytes is.
  const uint8_t* cb = planar.data() + w * h;
  const uint8_t* cr = cb + w * h / 4;
  for (int line = 0; line < h; ++line) {
    const int source = c.lumaSource(line);
    ASSERT_EQ(planar[line * w + w / 2], RowPicture::Y(source)) << "luma line " << line;
  }
  for (int line = 0; line < h / 2; ++line) {
    const int source = c.chromaSource(line);
    ASSERT_EQ(cb[line * w / 2 + w / 4], RowPicture::Cb(source)) << "Cb line " << line;
    ASSERT_EQ(cr[line * w / 2 + w / 4], RowPicture::Cr(source)) << "Cr line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, Layouts,
    ::testing::Values(
        // Woven: the fields back in picture order, chroma from the first field's lines.
        LayoutCase{"fd1", kPal, kPal, false, [](int l) { return l; }, [](int l) { return 2 * l; }},
        // The second field dropped: every odd line repeats the one above.
        LayoutCase{"fd1_deinterlaced", kPal, kPal, true, [](int l) { return l & ~1; },
                   [](int l) { return 2 * l; }},
        // The first field alone, chroma from every second of its lines.
        LayoutCase{"sif",
                   kPal,
                   {352, 288},
                   false,
                   [](int l) { return 2 * l; },
                   [](int l) { return 4 * l; }},
        LayoutCase{
            "hd1", kPal, {352, 576}, false, [](int l) { return l; }, [](int l) { return 2 * l; }},
        LayoutCase{"square_sif_640",
                   {640, 480},
                   {320, 240},
                   false,
                   [](int l) { return 2 * l; },
                   [](int l) { return 4 * l; }},
        LayoutCase{"board_sif",
                   {352, 288},
                   {352, 288},
                   false,
                   [](int l) { return l; },
                   [](int l) { return 2 * l; }}),
    [](const auto& info) { return std::string(info.param.name); });

// One line's luma, Cb and Cr of a grouped line.
std::vector<uint8_t> Component(const uint8_t* line, int width, int offset, int perGroup) {
  std::vector<uint8_t> samples;
  // A group holds 16 pixels in 32 bytes: 16 luma, then 8 Cb, then 8 Cr. A 640-pixel line thus
  // gives 640 luma or 320 chroma samples. Cb sample 20 is sample 4 of group 2, at byte 2 * 32 + 16
  // + 4 = 84.
  for (int i = 0; i < width * perGroup / 16; ++i)
    samples.push_back(line[(i / perGroup) * 32 + offset + i % perGroup]);
  return samples;
}

struct ScalerCase {
  const char* name;
  int inWidth;
  // Expected output sample j of a plane row x.
  int (*expected)(const std::vector<uint8_t>& x, int j);
};

void PrintTo(const ScalerCase& c, std::ostream* out) { *out << c.name; }

class Scalers320 : public ::testing::TestWithParam<ScalerCase> {};

// The input is already 240 lines high, so only the horizontal filter is at work. Both instruction
// sets must give the formula's exact bytes, with no tolerance, and chroma uses the same formula on
// rows of half the length.
TEST_P(Scalers320, FollowTheirFiltersOnEveryComponent) {
  const ScalerCase& c = GetParam();
  for (quint::QuintIsa isa : {quint::QuintIsa::Scalar, quint::QuintIsa::Vector}) {
    quint::SetQuintIsaOverride(int(isa));
    // Seeded afresh in each pass, so the scalar and the vector code convert the same picture.
    std::mt19937 random(7);
    std::vector<uint8_t> board(2 * c.inWidth * 240);
    for (uint8_t& b : board) b = uint8_t(random());
    quint::FrameConverter converter;
    ASSERT_TRUE(converter.Prepare({c.inWidth, 240}, {320, 240}, false));
    std::vector<uint8_t> planar(quint::FrameConverter::kFrameBytes);
    ASSERT_TRUE(converter.Convert(board.data(), board.size(), planar.data()));
    // Line 0 gives luma line 0 and chroma line 0.
    const std::vector<uint8_t> y = Component(board.data(), c.inWidth, 0, 16);
    const std::vector<uint8_t> cb = Component(board.data(), c.inWidth, 16, 8);
    const std::vector<uint8_t> cr = Component(board.data(), c.inWidth, 24, 8);
    for (int j = 0; j < 320; ++j) ASSERT_EQ(planar[j], c.expected(y, j)) << "luma " << j;
    for (int k = 0; k < 160; ++k) {
      ASSERT_EQ(planar[320 * 240 + k], c.expected(cb, k)) << "Cb " << k;
      // Cr follows 76800 luma and 19200 Cb bytes, at offset 96000.
      ASSERT_EQ(planar[320 * 240 * 5 / 4 + k], c.expected(cr, k)) << "Cr " << k;
    }
  }
  // The last pass leaves the Vector override in place; -1 replaces it before other tests run.
  quint::SetQuintIsaOverride(-1);
}

// Halves round up: Avg(3, 4) is 8 >> 1 = 4.
int Avg(int a, int b) { return (a + b + 1) >> 1; }

INSTANTIATE_TEST_SUITE_P(
    Widths, Scalers320,
    ::testing::Values(ScalerCase{"halved_640", 640,
                                 [](const std::vector<uint8_t>& x, int j) {
                                   // The first sample has no left neighbour and stands in for it.
                                   // The right end needs no such care: for j = 319, 2 * j + 1 is
                                   // 639, the last sample of the row.
                                   const int before = x[j == 0 ? 0 : 2 * j - 1];
                                   // The weights are 1/4, 1/2, 1/4, but the nested averages round
                                   // twice, and the order matters. With 10, 20, 31 the inner
                                   // average is 21 and the result 21, where a single rounding, (10
                                   // + 40 + 31 + 2) >> 2, would give 20.
                                   return Avg(x[2 * j], Avg(before, x[2 * j + 1]));
                                 }},
                      ScalerCase{"quarters_720", 720,
                                 [](const std::vector<uint8_t>& x, int j) {
                                   // 720 to 320 is a step of 9/4 samples: p is the whole part and
                                   // q the quarters left over. For j = 3, 27 / 4 gives p = 6 and q
                                   // = 3, so x[7] weighs three quarters. The last j, 319, gives p
                                   // = 717, so x[p + 1] stays inside the row; chroma ends at 358
                                   // of 360.
                                   const int p = 9 * j / 4, q = 9 * j % 4;
                                   return ((4 - q) * x[p] + q * x[p + 1] + 2) >> 2;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameConverter, ShortPicturesAndMissingPlansWriteNothing) {
  quint::FrameConverter converter;
  // The fill value makes any write visible: the count at the end must find it in every byte.
  std::vector<uint8_t> planar(quint::FrameConverter::kFrameBytes, 0xAB);
  std::vector<uint8_t> picture(720 * 288 * 2 - 1);  // one byte short of a field
  // Nothing has been prepared yet, so there is no plan to convert with.
  EXPECT_FALSE(converter.Convert(picture.data(), picture.size(), planar.data()));
  ASSERT_TRUE(converter.Prepare(kPal, {352, 288}, false));
  EXPECT_FALSE(converter.Convert(picture.data(), picture.size(), planar.data()));
  EXPECT_FALSE(converter.Convert(nullptr, 0, planar.data()));
  // A refused Prepare must also drop the plan before it. The picture below is larger than the
  // 414720 bytes the earlier plan needed, so Convert could only succeed by using that old plan.
  EXPECT_FALSE(converter.Prepare({704, 576}, {352, 288}, false));
  picture.resize(704 * 576 * 2);
  EXPECT_FALSE(converter.Convert(picture.data(), picture.size(), planar.data()));
  EXPECT_EQ(std::count(planar.begin(), planar.end(), 0xAB), std::ptrdiff_t(planar.size()));
}

// ffmpeg's bilinear scaler as the judge: a 720x576 test picture in the board's layout
// converted to SIF (the first field), HD1 (both fields) and FD1, against ffmpeg's scaling of
// the central 704 columns (the 352-pixel routine's window) of the same fields.
TEST(FrameConverter, MatchesFfmpegsBilinearScaling) {
  audio_test::TempDir dir;
  const std::string source = dir.Path("src.yuv");
  const audio_test::CommandResult made = audio_test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576 -frames:v 1 -pix_fmt yuv422p -f rawvideo "
      "'" +
      source + "'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::ifstream in(source, std::ios::binary);
  const std::vector<uint8_t> planes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(planes.size(), 720u * 576 * 2);
  std::vector<uint8_t> board(planes.size());
  // The file holds Y, then Cb, then Cr; with chroma at half the luma's bytes, Cr begins at one and
  // a half times 720 * 576.
  media::PackBoardLayout(planes.data(), planes.data() + 720 * 576,
                         planes.data() + 720 * 576 * 3 / 2, 720, 576, true, board.data());
  struct Judge {
    const char* name;
    FrameSize out;
    const char* filter;
  };
  // The crop starts at column 8 because (720 - 704) / 2 = 8. It comes before field and scale, so
  // ffmpeg filters the same window. FD1 is not scaled at all; there only the reduction of chroma
  // from 4:2:2 to 4:2:0 can differ.
  const Judge judges[] = {
      {"SIF", {352, 288}, "crop=704:576:8:0,field=top,scale=352:288:flags=bilinear"},
      {"HD1", {352, 576}, "crop=704:576:8:0,scale=352:576:flags=bilinear"},
      {"FD1", kPal, "null"}};
  for (const Judge& judge : judges) {
    const std::string reference = dir.Path(std::string(judge.name) + ".yuv");
    // Raw video has no header, so the pixel format and size must be given for the input.
    const audio_test::CommandResult scaled = audio_test::RunCommand(
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv422p -s 720x576 -i '" + source + "' -vf " +
        judge.filter + " -pix_fmt yuv420p -f rawvideo '" + reference + "'");
    ASSERT_EQ(scaled.exitCode, 0) << scaled.output;
    std::ifstream ref(reference, std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(ref), {}};
    quint::FrameConverter converter;
    ASSERT_TRUE(converter.Prepare(kPal, judge.out, false));
    std::vector<uint8_t> planar(quint::FrameConverter::kFrameBytes);
    ASSERT_TRUE(converter.Convert(board.data(), board.size(), planar.data()));
    ASSERT_EQ(expected.size(), size_t(judge.out.width) * judge.out.height * 3 / 2);
    double squares = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      squares += (double(planar[i]) - expected[i]) * (double(planar[i]) - expected[i]);
    // The error is taken over the bytes of all three planes together. The floor of 1.0 keeps
    // identical pictures from dividing by zero.
    const double psnr = 10 * std::log10(255.0 * 255.0 * expected.size() / std::max(squares, 1.0));
    // 35 dB allows a mean squared error of about 20.6, or some 4.5 levels per sample.
    EXPECT_GE(psnr, 35.0) << judge.name;
  }
}

}  // namespace
