// The picture rate of the sequence lines and the paint hook's answers.
#include "kalemspl/info_page/sequence_lines.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// One row of the rate table: n and d are the raw extension fields, before one is added to each,
// and shown is the rate as text with two decimals.
struct RateCase {
  const char* name;
  bool mpeg2;
  uint32_t code, n, d;
  const char* shown;
};
// GoogleTest calls this to print a parameter, so a failure shows the case's name.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class PictureRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(PictureRateTest, ShowsTheRateOfTheCode) {
  kalem::SequenceFacts f;
  f.mpeg2 = GetParam().mpeg2;
  f.frameRateCode = GetParam().code;
  f.frameRateN = GetParam().n;
  f.frameRateD = GetParam().d;
  // Comparing the printed text avoids exact float comparison: 23.976 has to read 23.98.
  EXPECT_EQ(kalem::FormatLine("%.2f", double(kalem::PictureRate(f))), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PictureRateTest,
    testing::Values(RateCase{"ntsc_mpeg2", true, 4, 0, 0, "29.97"},
                    RateCase{"film", false, 1, 0, 0, "23.98"},
                    RateCase{"code_zero", false, 0, 0, 0, "25.00"},
                    RateCase{"reserved_code", true, 12, 0, 0, "25.00"},
                    RateCase{"extension_doubles", true, 3, 1, 0, "50.00"},
                    RateCase{"extension_ignored_for_mpeg1", false, 3, 1, 0, "25.00"}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST(PaintAfterBase, PaintsOnlyOnPaintAndAnswersAsTheBase) {
  int painted = 0;
  auto paint = [&] { ++painted; };
  EXPECT_EQ(kalem::PaintAfterBase(5, WM_COMMAND, paint), 5);
  EXPECT_EQ(painted, 0);
  // The base's 5 comes back as 1 here, while WM_COMMAND above passed it through unchanged.
  EXPECT_EQ(kalem::PaintAfterBase(5, WM_PAINT, paint), 1);
  EXPECT_EQ(kalem::PaintAfterBase(0, WM_PAINT, paint), 0);
  // Both WM_PAINT calls painted, even the one where the base answered 0.
  EXPECT_EQ(painted, 2);
}

}  // namespace
