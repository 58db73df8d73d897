// Every output code of the YUV sources against the tests' own models of the specified
// arithmetic, byte for byte, on the plain path and on the vector path.
#include <gtest/gtest.h>

#include <tuple>

#include "kalemdec/converter/tests/converter_test_helpers.h"

namespace kalem::testing {
namespace {

// Runs the converter on random YUV pictures and compares its output with models computed
// separately in the tests. Two case builders list the source and target codes, and each
// parameterised test writes the picture once, then repeats the conversion under several forced
// processor choices against the same source bytes. YUV targets are read back into planes before
// comparison, while RGB and bitmap targets are compared as bytes. The case printers also supply
// the test names.
constexpr int kPictureWidth = 48,
              kPictureHeight = 10;  // 10 rows: the field rules' short last group

// cpuClass and isa go to ForcedChoice before a conversion; name only labels a failure, since one
// test body covers several choices.
struct Choice {
  int cpuClass, isa;
  const char* name;
};
// The layout test runs kPlain and kSse2; the RGB test adds kModel, whose class above 1 selects the
// fixed expectation there.
constexpr Choice kPlain{1, 0, "plain"}, kModel{2, 0, "model"}, kSse2{3, 1, "sse2"};

bool SameLogical(const Logical& a, const Logical& b) {
  return a.y == b.y && a.u == b.u && a.v == b.v;
}

// YUV to YUV at an unchanged size.
struct LayoutCase {
  uint32_t from, to;
  bool interlaced;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << CodeName(c.from) << "_to_" << CodeName(c.to) << (c.interlaced ? "_fields" : "");
}

// Each listed pair yields a frame case and a field case: the 44 pairs below make 88 tests.
std::vector<LayoutCase> LayoutCases() {
  const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> pairs = {
      {CF_YV12, {CF_YV12, CF_YUV422P, CF_YUV444P, CF_UYVY, CF_YUY2}},
      {CF_YUV422P, {CF_YV12, CF_YUV422P, CF_YUV444P, CF_UYVY, CF_YUY2, CF_YUV422B16}},
      {CF_YUV444P, {CF_YV12, CF_YUV422P, CF_YUV444P, CF_UYVY, CF_YUY2, CF_YUV422B16}},
      {CF_UYVY, {CF_YV12, CF_YUV422P, CF_UYVY, CF_YUY2, CF_YUV422B16}},
      {CF_YUY2, {CF_YV12, CF_YUV422P, CF_UYVY, CF_YUY2, CF_YUV422B16}},
      {CF_YUV444, {CF_YV12, CF_YUV422P, CF_YUV444P, CF_YUV444, CF_YUV422B16}},
      {CF_YUV422B16, {CF_YV12, CF_YUV422P, CF_YUV444P, CF_UYVY, CF_YUY2, CF_YUV422B16}},
      {CF_YUV411P, {CF_YV12, CF_YUV422P, CF_YUV444P, CF_UYVY, CF_YUY2, CF_YUV411P}}};
  std::vector<LayoutCase> cases;
  for (const auto& [from, targets] : pairs) {
    for (uint32_t to : targets) {
      for (bool interlaced : {false, true}) cases.push_back({from, to, interlaced});
    }
  }
  return cases;
}

class YuvLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(YuvLayouts, MatchTheModelOnEveryPath) {
  const LayoutCase c = GetParam();
  const Logical source = RandomLogical(c.from, kPictureWidth, kPictureHeight, 7);
  // The two paddings differ, so using one picture's line padding for the other would misplace
  // rows.
  const int sourcePadding = 16, destinationPadding = 32;
  const std::vector<uint8_t> bytes = WriteYuv(c.from, source, sourcePadding, c.interlaced);
  // 4:2:0 into packed 4:2:2 has no field form.
  const bool fields = c.interlaced && !(c.from == CF_YV12 && (c.to == CF_UYVY || c.to == CF_YUY2));
  const Logical expected = ModelChroma(source, c.to, fields);
  for (Choice choice : {kPlain, kSse2}) {
    // Scoped to one turn of the loop: constructed before the converter runs and destroyed before
    // the next choice.
    ForcedChoice forced(choice.cpuClass, choice.isa);
    // The job keeps c.interlaced even where `fields` is false, so the converter itself has to fall
    // back to the frame form for those pairs.
    const Job job{c.from,         c.to,          kPictureWidth,      kPictureHeight, kPictureWidth,
                  kPictureHeight, sourcePadding, destinationPadding, c.interlaced,   c.interlaced};
    const std::vector<uint8_t> out = RunConverter(job, bytes);
    // Fatal, because the next statement reads through out.data().
    ASSERT_FALSE(out.empty()) << choice.name;
    const Logical actual =
        ReadYuv(c.to, out.data(), kPictureWidth, kPictureHeight, destinationPadding, c.interlaced);
    EXPECT_TRUE(SameLogical(actual, expected)) << choice.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, YuvLayouts, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) {
                           // GoogleTest needs unique names of letters, digits and underscores; the
                           // "_fields" suffix separates the two cases of a pair.
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// YUV to RGB and bitmaps at an unchanged size, upright and turned over.
struct RgbCase {
  uint32_t from, to;
  bool turned, interlaced;
};

void PrintTo(const RgbCase& c, std::ostream* os) {
  *os << CodeName(c.from) << "_to_" << CodeName(c.to) << (c.turned ? "_turned" : "")
      << (c.interlaced ? "_fields" : "");
}

std::vector<RgbCase> RgbCases() {
  const std::vector<uint32_t> all = {CF_RGB555_BMP, CF_RGB565_BMP, CF_RGB24_BMP, CF_RGB32_BMP,
                                     CF_RGB555,     CF_RGB565,     CF_RGB24,     CF_RGB32};
  const std::vector<uint32_t> wide = {CF_RGB24_BMP, CF_RGB32_BMP, CF_RGB24, CF_RGB32};
  std::vector<RgbCase> cases;
  for (uint32_t from :
       {CF_YV12, CF_YUV422P, CF_YUV411P, CF_YUV444P, CF_UYVY, CF_YUY2, CF_YUV422B16}) {
    // These three sources are paired with all eight targets, the other four only with the 24- and
    // 32-bit ones: 3 x 8 x 2 + 4 x 4 x 2 = 80 cases.
    const bool any = from == CF_YV12 || from == CF_YUV422P || from == CF_YUV411P;
    for (uint32_t to : any ? all : wide) {
      // Field input is set only for turned CF_YV12; its upright cases are frames.
      for (bool turned : {false, true})
        cases.push_back({from, to, turned, from == CF_YV12 && turned});
    }
  }
  return cases;
}

class YuvToRgb : public ::testing::TestWithParam<RgbCase> {};

TEST_P(YuvToRgb, MatchTheFormulaOfEachPath) {
  const RgbCase c = GetParam();
  const Logical source = RandomLogical(c.from, kPictureWidth, kPictureHeight, 11);
  const std::vector<uint8_t> bytes = WriteYuv(c.from, source, 16, c.interlaced);
  // What the RGB rows read: 4:4:4 decimated to 4:2:2 first.
  const Logical rows = c.from == CF_YUV444P ? ModelChroma(source, CF_YUV422P, false) : source;
  const int padding = 8;
  for (Choice choice : {kPlain, kModel, kSse2}) {
    ForcedChoice forced(choice.cpuClass, choice.isa);
    // A negative destination height asks for the turned picture. The destination is never marked
    // interlaced, even when the source is.
    const Job job{c.from,
                  c.to,
                  kPictureWidth,
                  kPictureHeight,
                  kPictureWidth,
                  c.turned ? -kPictureHeight : kPictureHeight,
                  16,
                  padding,
                  c.interlaced,
                  false};
    std::vector<uint8_t> out = RunConverter(job, bytes);
    // The expected formula depends on the choice: CF_YV12 is fixed under classes 2 and 3 but not
    // under 1, while CF_YUV422B16 uses the other formula under every class.
    const bool fixed = choice.cpuClass > 1 && c.from != CF_YUV422B16;
    const std::vector<uint8_t> expected =
        ModelRgb(c.to, rows, c.turned, padding, fixed, c.interlaced);
    // A bitmap's allocation size may exceed its header's image; the rest stays unwritten.
    if (c.to < CF_RGB555 && out.size() > expected.size()) out.resize(expected.size());
    EXPECT_EQ(Difference(out, expected), "") << choice.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, YuvToRgb, ::testing::ValuesIn(RgbCases()), [](const auto& info) {
  std::ostringstream name;
  PrintTo(info.param, &name);
  return name.str();
});

}  // namespace
}  // namespace kalem::testing
