/*
 * Checks the average returned after each added value, for several windows, and that setting a
 * window starts afresh. Results are compared exactly, which works because the expected averages
 * have exact binary forms.
 */
#include "general/util/sliding_average.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct AverageCase {
  const char* name;
  uint32_t window;
  std::vector<float> values;
  std::vector<double> averages;  // after each value
};

void PrintTo(const AverageCase& c, std::ostream* os) { *os << c.name; }

class SlidingAverageCases : public testing::TestWithParam<AverageCase> {};

TEST_P(SlidingAverageCases, AveragesTheFilledSlots) {
  UT_SlidingAverage average;
  average.setWindow(GetParam().window);
  std::vector<double> results;
  for (float value : GetParam().values) results.push_back(average.add(value));
  EXPECT_EQ(results, GetParam().averages);
}

// In Wrapping the fifth value replaces the first: (2 + 3 + 4 + 5) / 4 = 3.5. A stored -1 ends the
// summing, so after 6, -1, 3 only the 6 counts, and a -1 in the first slot leaves nothing to
// average and gives 0.
INSTANTIATE_TEST_SUITE_P(
    SlidingAverage, SlidingAverageCases,
    testing::Values(AverageCase{"Filling", 4, {2, 4}, {2.0, 3.0}},
                    AverageCase{"Wrapping", 4, {1, 2, 3, 4, 5}, {1.0, 1.5, 2.0, 2.5, 3.5}},
                    AverageCase{"MinusOneEndsTheRun", 4, {6, -1, 3}, {6.0, 6.0, 6.0}},
                    AverageCase{"MinusOneInTheFirstSlot", 2, {-1, 8}, {0.0, 0.0}},
                    AverageCase{"NoWindow", 0, {5}, {0.0}}),
    [](const testing::TestParamInfo<AverageCase>& info) { return info.param.name; });

TEST(SlidingAverage, SetWindowEmptiesTheSlots) {
  UT_SlidingAverage average;
  EXPECT_EQ(average.add(3), 0.0);
  average.setWindow(3);
  average.add(10);
  average.add(20);
  average.setWindow(2);
  // A single 4 averages to 4, so neither 10 nor 20 survived the second setWindow.
  EXPECT_EQ(average.add(4), 4.0);
}

}  // namespace
