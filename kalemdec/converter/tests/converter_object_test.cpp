// The converter object: creation, format records and planning, sizes, the Convert and
// GetConverted contract, bitmap headers, and the plans the planners choose.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// AddressSanitizer replaces the allocator, so glibc's own statistics do not describe its heap;
// with this macro set, AllocatedBytes asks the sanitizer's counter instead.
#define KR4_ASAN_ALLOCATOR 1
#endif
#endif

#include "kalemdec/converter/internal/converter.h"
#include "kalemdec/converter/tests/converter_test_helpers.h"

namespace kalem {
namespace {

using testing::ForcedChoice;

// Gives each test a fresh converter, so formats, plans and queued pictures cannot leak from one
// test into the next. The fatal assertion in SetUp keeps a test body from running on a null
// pointer.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateColorConverter(&converter_)); }
  void TearDown() override { DestroyColorConverter(&converter_); }
  // The planners' choice is not reachable through IColorConverter, hence the downcast. It is
  // unchecked and holds as long as CreateColorConverter makes a ColorConverter.
  const Plan& CurrentPlan() const {
    return static_cast<ColorConverter*>(converter_)->CurrentPlan();
  }
  // Has to start as null: creation is refused when the pointer is already set.
  IColorConverter* converter_ = nullptr;
};

TEST(ConverterLife, CreateRefusesASetPointerAndDestroyClearsIt) {
  IColorConverter* converter = nullptr;
  ASSERT_TRUE(CreateColorConverter(&converter));
  IColorConverter* same = converter;
  // A second create on a live pointer must fail without touching it, otherwise the first converter
  // would be lost.
  EXPECT_FALSE(CreateColorConverter(&converter));
  EXPECT_EQ(converter, same);
  EXPECT_TRUE(DestroyColorConverter(&converter));
  EXPECT_EQ(converter, nullptr);
  // The pointer is null by now; destroying nothing counts as success, so cleanup code may run
  // twice.
  EXPECT_TRUE(DestroyColorConverter(&converter));
}

// The calls return 0 for success and 1 for refusal, so a supported code gives 0 here, not a true
// value. The loop runs past both ends of the known ranges and through the gaps at 88 to 96 and at
// 101.
TEST_F(ConverterTest, IsSupportedKnowsTheCodesWithLayouts) {
  for (uint32_t code = 70; code < 110; ++code) {
    const bool known =
        (code >= 80 && code <= 87) || (code >= 97 && code <= 100) || (code >= 102 && code <= 105);
    EXPECT_EQ(converter_->IsSupported(&code), known ? 0 : 1) << code;
  }
}

TEST_F(ConverterTest, EitherOrderPlansTheSameAndAFailedSetKeepsTheOtherRecord) {
  // The negative height asks for a picture stored the other way up. Sizes use its magnitude: 64
  // pixels x 4 bytes x 32 rows = 8192 bytes.
  ASSERT_EQ(converter_->SetDestinationFormat(CF_RGB32, 64, -32, 0, 0, 0), 0);
  uint32_t size = 7;
  converter_->GetDestinationSize(&size);
  EXPECT_EQ(size, 0u);  // nothing planned before both are known
  // The second record completes the pair, and planning happens inside this call. The source size
  // is then 64 x 32 luma bytes plus half as many for chroma, 3072.
  ASSERT_EQ(converter_->SetSourceFormat(CF_YV12, 64, 32, 0, 0, 0), 0);
  converter_->GetDestinationSize(&size);
  EXPECT_EQ(size, 64u * 4 * 32);
  converter_->GetSourceSize(&size);
  EXPECT_EQ(size, 64u * 32 * 3 / 2);

  // A refused code wipes the destination record, which reads back as code 0, and leaves the source
  // record as it was. The old plan goes with it, as the Convert call below shows.
  EXPECT_EQ(converter_->SetDestinationFormat(CF_YUV411P + 1, 64, 32, 0, 0, 0), 1);
  uint32_t code, offset, padding, interlaced;
  int32_t width, height;
  converter_->GetSourceFormat(&code, &width, &height, &offset, &padding, &interlaced);
  EXPECT_EQ(code, CF_YV12);
  EXPECT_EQ(width, 64);
  converter_->GetDestinationFormat(&code, &width, &height, &offset, &padding, &interlaced);
  EXPECT_EQ(code, 0u);
  PictureDescriptor picture;
  // 64 x 48 is 3072 bytes, exactly the source size, so Convert can refuse for want of a plan and
  // not for a short picture.
  std::vector<uint8_t> bytes(64 * 48);
  picture.outputBase = bytes.data();
  picture.allocationSize = bytes.size();
  uint32_t consumed = 0;
  EXPECT_EQ(converter_->Convert(&picture, &consumed, 0), 1);
}

TEST_F(ConverterTest, EightBitBitmapsAreReadButNeverPlanned) {
  BitmapInfoHeader info;
  info.biWidth = 16;
  info.biHeight = 8;
  info.biBitCount = 8;
  info.biSizeImage = 16 * 8;
  // Reading the header succeeds because nothing is planned yet; the refusal comes with the
  // destination, when a conversion from 8-bit pixels has to be found.
  ASSERT_EQ(converter_->SetSourceFromBitmapInfoHeader(&info, 0), 0);
  EXPECT_EQ(converter_->SetDestinationFormat(CF_RGB24, 16, 8, 0, 0, 0), 1);
  // One byte more than the 40-byte header is enough for a refusal, and so is a null header.
  info.biSize = 41;
  EXPECT_EQ(converter_->SetSourceFromBitmapInfoHeader(&info, 0), 1);
  EXPECT_EQ(converter_->SetSourceFromBitmapInfoHeader(nullptr, 0), 1);
}

TEST_F(ConverterTest, ConvertChecksTheSourceSizeAndCopiesTheRecordsFields) {
  ASSERT_EQ(converter_->SetSourceFormat(CF_YV12, 32, 16, 0, 0, 0), 0);
  ASSERT_EQ(converter_->SetDestinationFormat(CF_YUY2, 32, 16, 0, 0, 0), 0);
  // The odd starting values, 9 here and for the sequence below, make sure that a getter which
  // writes nothing is noticed.
  uint32_t sourceSize = 0, consumed = 0, count = 9;
  converter_->GetSourceSize(&sourceSize);
  std::vector<uint8_t> bytes(sourceSize, 128);
  PictureDescriptor picture;
  picture.outputBase = bytes.data();
  // One byte short of the 768 that 32 x 16 in YV12 needs. Convert must refuse before it queues
  // anything, so the count reads 0 afterwards.
  picture.allocationSize = sourceSize - 1;
  picture.time.start = 4711;
  picture.codingType = 2;
  picture.fieldFlag = 1;
  EXPECT_EQ(converter_->Convert(&picture, &consumed, 0), 1);
  converter_->GetQueuedCount(&count);
  EXPECT_EQ(count, 0u);
  picture.allocationSize = sourceSize;
  // The last argument marks the end of the stream and travels with the picture: GetConverted hands
  // it back in `last`. The refused call used up no sequence number, so this picture is number 0.
  ASSERT_EQ(converter_->Convert(&picture, &consumed, 1), 0);
  EXPECT_EQ(consumed, sourceSize);
  PictureDescriptor* out = nullptr;
  uint64_t sequence = 9;
  uint32_t last = 0;
  ASSERT_EQ(converter_->GetConverted(&out, &sequence, &last), 0);
  EXPECT_EQ(out->format, CF_YUY2);
  EXPECT_EQ(out->allocationSize, 32u * 2 * 16);
  EXPECT_EQ(out->time.start, 4711);
  EXPECT_EQ(out->codingType, 2u);
  EXPECT_EQ(out->fieldFlag, 1u);
  EXPECT_EQ(sequence, 0u);
  EXPECT_EQ(last, 1u);
  // The one queued picture has been handed out, so a second call finds an empty queue and returns
  // 1.
  EXPECT_EQ(converter_->GetConverted(&out, &sequence, &last), 1);
}

// Bytes the program holds from the allocator.
size_t AllocatedBytes() {
#ifdef KR4_ASAN_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  // Large blocks are mapped directly and counted in hblkhd, not in uordblks; without the second
  // term a huge stage buffer would go unseen. mallinfo2 has size_t fields, where the older
  // mallinfo has int ones that wrap.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A header of 5 x 67,108,867 16-bit pixels plans a 1 GB stage buffer for a 5 x 4 picture; it is
// made only for a picture of that size, so a header alone (the fuzzers' kind of input) allocates
// nothing large, and a short picture is refused before anything sized from its height is done.
TEST_F(ConverterTest, StageBuffersWaitForAPictureOfTheDeclaredSize) {
  // 40 bytes of header and three 4-byte colour masks.
  uint8_t header[52] = {};
  FillBitmapInfoHeader(5, 67108867, 16, kBiBitfields, header);
  // Taken before the formats are set, so memory allocated while planning counts against the limit
  // as well as memory allocated by Convert.
  const size_t before = AllocatedBytes();
  ASSERT_EQ(converter_->SetSourceFromBitmapInfoHeader(header, 0), 0);
  ASSERT_EQ(converter_->SetDestinationFormat(CF_YUV444P, 5, 4, 0, 0, 0), 0);
  ASSERT_NE(CurrentPlan().scale.code, 0u);  // a first stage into a stage buffer, then the scaler
  PictureDescriptor picture;
  // A bitmap picture begins with its own header, so these 52 bytes are a valid start with no pixel
  // rows behind it.
  picture.outputBase = header;
  picture.allocationSize = sizeof header;
  uint32_t consumed = 0;
  EXPECT_EQ(converter_->Convert(&picture, &consumed, 0), 1);
  // 16 MiB leaves ample room for small allocations and is far below the planned stage buffer.
  EXPECT_LT(AllocatedBytes() - before, size_t{1} << 24);
}

// Source and destination carry different offsets, 4 and 8, so mixing them up would show. The sizes
// are 4 + 16 x 2 x 3 / 2 = 52 bytes in and 8 + 16 x 2 x 2 = 72 bytes out.
TEST_F(ConverterTest, DestinationHeaderOffsetIsLeftInFrontOfThePicture) {
  ASSERT_EQ(converter_->SetSourceFormat(CF_YV12, 16, 2, 4, 0, 0), 0);
  ASSERT_EQ(converter_->SetDestinationFormat(CF_YUY2, 16, 2, 8, 0, 0), 0);
  uint32_t size = 0, consumed = 0;
  converter_->GetDestinationSize(&size);
  EXPECT_EQ(size, 8u + 64);
  std::vector<uint8_t> source(4 + 48, 0), lent(size, 0xAB);
  source[4] = 200;  // the first luma sample, after the source's header offset
  PictureDescriptor picture;
  picture.outputBase = source.data();
  picture.allocationSize = source.size();
  // A lent buffer must hold the offset as well as the picture: 71 bytes are refused, 72 are
  // accepted.
  ASSERT_EQ(converter_->SetOutputBuffer(lent.data(), static_cast<int32_t>(size) - 1), 1);
  ASSERT_EQ(converter_->SetOutputBuffer(lent.data(), static_cast<int32_t>(size)), 0);
  ASSERT_EQ(converter_->Convert(&picture, &consumed, 0), 0);
  // Byte 7 is the last one of the offset and keeps the 0xAB fill; byte 8 is the first luma sample,
  // since YUY2 puts luma first.
  EXPECT_EQ(lent[7], 0xAB);
  EXPECT_EQ(lent[8], 200);
}

TEST(BitmapHeader, FillRoundsRowsToWordsAndWritesTheMasksOfBitFields) {
  uint8_t bytes[52] = {};
  // Five 16-bit pixels take 10 bytes, rounded up to 12, over 3 rows. The three masks follow the
  // 40-byte header directly.
  FillBitmapInfoHeader(5, 3, 16, kBiBitfields, bytes);
  BitmapInfoHeader info;
  std::memcpy(&info, bytes, 40);
  EXPECT_EQ(info.biSize, 40u);
  EXPECT_EQ(info.biPlanes, 1);
  EXPECT_EQ(info.biSizeImage, 12u * 3);
  uint32_t masks[3];
  std::memcpy(masks, bytes + 40, 12);
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(masks[1], 0x07E0u);
  EXPECT_EQ(masks[2], 0x001Fu);
  // Five 24-bit pixels take 15 bytes, rounded up to 16. No bit fields are used here, so the first
  // 40 bytes are all that is looked at.
  FillBitmapInfoHeader(5, 2, 24, kBiRgb, bytes);
  std::memcpy(&info, bytes, 40);
  EXPECT_EQ(info.biSizeImage, 16u * 2);
}

// The stages each planner chooses for the pairs whose plan the Parts spell out.
struct PlanCase {
  const char* name;
  uint32_t from;
  int sw, sh;
  uint32_t to;
  int dw, dh;
  // Code 0 means that the stage is absent. Three zeros stand for a pair that must be refused.
  uint32_t firstCode, scaleCode, lastCode;
  // Negative when the last stage writes its rows upside down, and 0 when there is no last stage.
  int lastHeight;
};

// GoogleTest finds this by name and prints the case's name in failures instead of its raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// ConverterTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class Plans : public ConverterTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(Plans, HaveTheirStages) {
  const PlanCase c = GetParam();
  // Expected to succeed even in the cases that are refused: a source too large or with an
  // impossible height is turned down only when the destination completes the pair.
  ASSERT_EQ(converter_->SetSourceFormat(c.from, c.sw, c.sh, 0, 0, 0), 0);
  const int result = converter_->SetDestinationFormat(c.to, c.dw, c.dh, 0, 0, 0);
  if (c.firstCode + c.scaleCode + c.lastCode == 0) {
    EXPECT_EQ(result, 1);
    return;
  }
  ASSERT_EQ(result, 0);
  const Plan& plan = CurrentPlan();
  EXPECT_EQ(plan.first.code, c.firstCode);
  EXPECT_EQ(plan.scale.code, c.scaleCode);
  EXPECT_EQ(plan.last.code, c.lastCode);
  EXPECT_EQ(plan.last.height, c.lastHeight);
}

// halve_both expects 480 rows in its last stage, the source's height, because that stage does the
// halving itself. Widths 712 and 720 differ in that 720 is 45 whole groups of 16 pixels and 712 is
// 44.5. The size limits are hit exactly: 65536 x 16384 x 4 is 2^32, and 32768 x 16384 x 4 is 2^31,
// one more than a signed 32-bit count holds. INT32_MIN has no positive counterpart in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Planners, Plans,
    ::testing::Values(
        PlanCase{"halve_both", CF_YV12, 720, 480, CF_YV12, 360, 240, 0, 0, CF_YV12, 480},
        PlanCase{"double_width", CF_YV12, 352, 240, CF_RGB32, 704, 240, 0, 0, CF_RGB32, 240},
        PlanCase{"bottom_up_rgb", CF_YV12, 720, 480, CF_RGB32, 720, -480, 0, 0, CF_RGB32, -480},
        PlanCase{"bottom_up_yuy2", CF_YV12, 720, 480, CF_YUY2, 720, -480, CF_YUY2, 0, 0, 0},
        PlanCase{"uyvy_direct", CF_YUV422P, 64, 16, CF_UYVY, 64, 16, CF_UYVY, 0, 0, 0},
        PlanCase{"packed_444_refuses_resize", CF_YUV444, 64, 16, CF_YUV444, 32, 16, 0, 0, 0, 0},
        PlanCase{"block_width_712", CF_YV12, 712, 16, CF_YUV422B16, 712, 16, 0, 0, 0, 0},
        PlanCase{"block_width_720", CF_YUV422P, 720, 16, CF_YUV422B16, 720, 16, CF_YUV422B16, 0, 0,
                 0},
        PlanCase{"no_16bit_rgb_from_444", CF_YUV444P, 64, 16, CF_RGB565, 64, 16, 0, 0, 0, 0},
        PlanCase{"odd_yv12_refused", CF_YV12, 63, 16, CF_RGB24, 63, 16, 0, 0, 0, 0},
        // Byte counts are signed 32-bit: 2^32 bytes would wrap to an empty buffer.
        PlanCase{"source_bytes_wrap", CF_RGB32, 65536, 16384, CF_RGB24, 64, 16, 0, 0, 0, 0},
        PlanCase{"height_int32_min", CF_RGB32, 64, INT32_MIN, CF_RGB24, 64, 16, 0, 0, 0, 0},
        PlanCase{"destination_past_31_bits", CF_YV12, 64, 16, CF_RGB32, 32768, 16384, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The columns read as a path. odd_width_to_yv12 goes from RGB32 to YUV444P, is scaled there from 5
// to 6 columns, and only then becomes YV12, whose chroma needs an even width. In
// turned_scaled_copy the turning over is left to the last stage, hence its height of -8.
INSTANTIATE_TEST_SUITE_P(
    RgbPlanner, Plans,
    ::testing::Values(
        PlanCase{"odd_width_to_yv12", CF_RGB32, 5, 4, CF_YV12, 6, 4, CF_YUV444P, CF_YUV444P,
                 CF_YV12, 4},
        PlanCase{"odd_destination", CF_RGB32, 8, 4, CF_YV12, 7, 4, 0, 0, 0, 0},
        PlanCase{"resized_16bit_copy", CF_RGB555_BMP, 8, 4, CF_RGB555, 16, 4, 0, 0, 0, 0},
        PlanCase{"other_16bit_kind", CF_RGB565, 8, 4, CF_RGB555, 8, 4, 0, 0, 0, 0},
        PlanCase{"widen_then_scale", CF_RGB565, 8, 4, CF_RGB32, 16, 8, CF_RGB32, CF_RGB32, 0, 0},
        PlanCase{"scale_then_repack", CF_RGB32, 8, 4, CF_RGB24, 16, 8, 0, CF_RGB32, CF_RGB24, 8},
        PlanCase{"turned_scaled_copy", CF_RGB24, 8, 4, CF_RGB24, 16, -8, 0, CF_RGB24, CF_RGB24, -8},
        PlanCase{"16bit_422_via_444", CF_RGB555, 8, 4, CF_YUV422P, 8, 4, CF_YUV444P, 0, CF_YUV422P,
                 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact halvings and doublings that need no scaler, on both sample choices.
TEST(Halving, PlainKeepsEvenSamplesAndTheVectorPathOddOnes) {
  const int w = 64, h = 8;
  // Random samples make neighbours differ, so picking the wrong column of a pair shows up.
  const testing::Logical source = testing::RandomLogical(CF_YV12, w, h, 3);
  const std::vector<uint8_t> bytes = testing::WriteYuv(CF_YV12, source, 0, false);
  // Processor class 1 keeps column 2x and class 3 keeps column 2x + 1: output column 3 comes from
  // source column 6 or 7. Rows are the even ones in both classes.
  for (auto [cpuClass, phase] : {std::pair{1, 0}, std::pair{3, 1}}) {
    ForcedChoice forced(cpuClass, 1);
    const std::vector<uint8_t> out =
        testing::RunConverter({CF_YV12, CF_YV12, w, h, w / 2, h / 2}, bytes);
    ASSERT_FALSE(out.empty());
    testing::Logical half = testing::ReadYuv(CF_YV12, out.data(), w / 2, h / 2, 0, false);
    // The accessors return references and are not const, so reading through them needs a copy.
    testing::Logical model = source;
    for (int r = 0; r < h / 2; ++r) {
      for (int x = 0; x < w / 2; ++x) {
        EXPECT_EQ(half.Y(x, r), model.Y(2 * x + phase, 2 * r)) << cpuClass;
      }
    }
    for (int r = 0; r < h / 4; ++r) {
      // Chroma of the 32 x 4 result is 16 x 2, a quarter of the source's luma size each way, and
      // follows the same column choice.
      for (int x = 0; x < w / 4; ++x) {
        EXPECT_EQ(half.U(x, r), model.U(2 * x + phase, 2 * r)) << cpuClass;
        EXPECT_EQ(half.V(x, r), model.V(2 * x + phase, 2 * r)) << cpuClass;
      }
    }
  }
}

TEST(Doubling, DoubleWidthAndHeightRepeatEachConvertedPixel) {
  const int w = 32, h = 8;
  const testing::Logical source = testing::RandomLogical(CF_YV12, w, h, 5);
  const std::vector<uint8_t> bytes = testing::WriteYuv(CF_YV12, source, 0, false);
  ForcedChoice forced(3, 1);
  const std::vector<uint8_t> wide =
      testing::RunConverter({CF_YV12, CF_RGB32, w, h, 2 * w, h}, bytes);
  const std::vector<uint8_t> tall =
      testing::RunConverter({CF_YV12, CF_RGB32, w, h, w, 2 * h}, bytes);
  // The unscaled conversion serves as the model for double height: output rows 2r and 2r + 1 must
  // both equal its row r, whichever chroma rows the converter took.
  const std::vector<uint8_t> same = testing::RunConverter({CF_YV12, CF_RGB32, w, h, w, h}, bytes);
  ASSERT_FALSE(wide.empty());
  ASSERT_FALSE(tall.empty());
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < 2 * w; ++x) {
      // Double width takes its chroma rows by field.
      const int y = source.y[r * w + x / 2], c = 2 * (r / 4) + r % 2;
      const int u = source.u[c * w / 2 + x / 4], v = source.v[c * w / 2 + x / 4];
      const testing::Rgb rgb = testing::FixedFormula(y, u, v);
      // Byte 2 of each 4-byte pixel is red, after blue and green.
      ASSERT_EQ(wide[(r * 2 * w + x) * 4 + 2], rgb.r) << x << "," << r;
    }
  }
  for (int r = 0; r < 2 * h; ++r) {
    EXPECT_EQ(0, std::memcmp(tall.data() + r * w * 4, same.data() + (r / 2) * w * 4, w * 4)) << r;
  }
}

// Widths that are not whole vector steps take the plain forms on every processor.
TEST(PartialSteps, FallBackToThePlainArithmetic) {
  const int w = 36, h = 4;
  const testing::Logical source = testing::RandomLogical(CF_YV12, w, h, 9);
  const std::vector<uint8_t> bytes = testing::WriteYuv(CF_YV12, source, 0, false);
  // Asks for class 3, yet the expected bytes come from the floating-point model: 36 columns must
  // give the same result as on a plain processor.
  ForcedChoice forced(3, 1);
  const std::vector<uint8_t> out = testing::RunConverter({CF_YV12, CF_RGB24, w, h, w, h}, bytes);
  EXPECT_EQ(testing::Difference(out, testing::ModelRgb(CF_RGB24, source, false, 0, false, false)),
            "");
}

// Single colours through the whole converter: the values the formulas are known for.
struct ColourCase {
  const char* name;
  int y, u, v;
  int cpuClass;
  uint32_t code;
  // The first bytes of the output as they lie in memory: blue, green, red, or a 16-bit word with
  // its low byte first.
  std::vector<uint8_t> pixel;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, ComeOutAsTheFormulaSays) {
  const ColourCase c = GetParam();
  // Used for its correctly sized planes; all samples are overwritten below.
  testing::Logical flat = testing::RandomLogical(CF_YV12, 16, 2, 1);
  std::fill(flat.y.begin(), flat.y.end(), c.y);
  std::fill(flat.u.begin(), flat.u.end(), c.u);
  std::fill(flat.v.begin(), flat.v.end(), c.v);
  ForcedChoice forced(c.cpuClass, 1);
  const std::vector<uint8_t> out = testing::RunConverter(
      {CF_YV12, c.code, 16, 2, 16, 2}, testing::WriteYuv(CF_YV12, flat, 0, false));
  // Also catches a refused conversion, which returns no bytes, before the slice below reads past
  // the end.
  ASSERT_GE(out.size(), c.pixel.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.pixel.size()), c.pixel);
}

// White gives 254 because 1.164 x (235 - 16) = 254.9 is cut, not rounded; luma 255 gives 278 and
// is clamped. In red_plain 1.596 x 127 = 202.7 becomes 202, while green falls below 0.
INSTANTIATE_TEST_SUITE_P(
    KnownValues, Colours,
    ::testing::Values(ColourCase{"white_plain", 235, 128, 128, 1, CF_RGB24, {254, 254, 254}},
                      ColourCase{"white_vector", 235, 128, 128, 3, CF_RGB24, {254, 254, 254}},
                      ColourCase{"black_vector", 16, 128, 128, 3, CF_RGB32, {0, 0, 0, 0}},
                      ColourCase{"clamped_plain", 255, 128, 128, 1, CF_RGB24, {255, 255, 255}},
                      ColourCase{"clamped_vector", 255, 128, 128, 3, CF_RGB24, {255, 255, 255}},
                      ColourCase{"red_plain", 16, 128, 255, 1, CF_RGB24, {0, 0, 202}},
                      ColourCase{"rgb555_white", 255, 128, 128, 3, CF_RGB555, {0xFF, 0x7F}},
                      ColourCase{"rgb565_white", 255, 128, 128, 1, CF_RGB565, {0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalem
