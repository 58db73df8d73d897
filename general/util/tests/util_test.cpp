/*
 * Tests the growable vector, through its methods and by reading its fields directly, and the two
 * result code functions. Vectors have no constructor or destructor to rely on, so each test calls
 * init first and free last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "general/util/result_codes.h"
#include "general/util/ut_vector.h"

namespace {

std::vector<uintptr_t> Elements(const UT_Vector& v) { return {v.data, v.data + v.m_size}; }

TEST(Vector, GrowsGeometricallyOrBySteps) {
  for (uint32_t step : {0u, 10u}) {
    UT_Vector v;
    v.init();
    // Set after init, which resets the step to 0.
    v.growthStep = step;
    std::vector<uint32_t> capacities{v.capacity};
    for (uintptr_t i = 0; i < 30; ++i) {
      ASSERT_EQ(v.add(i), 0);
      if (capacities.back() != v.capacity) capacities.push_back(v.capacity);
    }
    // Without a step the capacity becomes c * 3 / 2 + 1 in whole numbers: 4 gives 7, 7 gives 11,
    // 11 gives 17. With a step of 10 it rises by 10 each time.
    const std::vector<uint32_t> expected =
        step ? std::vector<uint32_t>{4, 14, 24, 34} : std::vector<uint32_t>{4, 7, 11, 17, 26, 40};
    EXPECT_EQ(capacities, expected);
    EXPECT_EQ(v.m_size, 30u);
    EXPECT_EQ(v.data[29], 29u);
    v.free();
  }
}

TEST(Vector, RemovesTheFirstOccurrenceInOrder) {
  UT_Vector v;
  v.init();
  for (uintptr_t value : {1, 2, 3, 2, 4}) v.add(value);
  // Only the first 2 goes; the later one stays and the order is kept.
  EXPECT_TRUE(v.remove(2));
  EXPECT_EQ(Elements(v), (std::vector<uintptr_t>{1, 3, 2, 4}));
  EXPECT_FALSE(v.remove(9));
  uintptr_t out = 0;
  v.removeAt(0, &out);
  EXPECT_EQ(out, 1u);
  v.removeAt(7, &out);  // logged, nothing changes
  EXPECT_EQ(Elements(v), (std::vector<uintptr_t>{3, 2, 4}));
  EXPECT_TRUE(v.contains(4));
  EXPECT_FALSE(v.contains(1));
  v.free();
  UT_Vector small;
  small.init();
  // The inline slots hold no set values yet, so the search must be bounded by m_size.
  EXPECT_FALSE(small.remove(0));
  small.add(1);
  EXPECT_EQ(small.data, small.inlineStorage);
  small.free();  // never grew: nothing to free
}

TEST(ResultCodes, TextsAndMapping) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case texts[] = {{0, "OK"},
                        {17, "unknown error"},
                        {49, "unknown error"},
                        {60,
                         "Audio bit rate must be greater than 0 and lower than 192 kbps with 2 "
                         "channels or 160 kbps mono "},
                        {76, "Invalid file name"},
                        {1006, "dynamic-link library error"},
                        {0xA01F4, "socket error (OS)"}};
  for (const Case& c : texts) EXPECT_STREQ(MAB_getErrorMessage(c.code), c.text) << c.code;
  // Codes 1000 to 1015 map to the code minus 999, as in 1006 to 7. Codes outside that range, such
  // as 1016, -5 and 77, come back unchanged.
  const std::pair<int32_t, int32_t> mapped[] = {{0, 0},       {1000, 1}, {1006, 7}, {1015, 16},
                                                {1016, 1016}, {-5, -5},  {77, 77}};
  for (auto [code, sdk] : mapped) EXPECT_EQ(MAB_mapInternalError(code), sdk) << code;
  // Mapping changes the text too: 1006 taken directly gives the library error text checked above.
  EXPECT_STREQ(MAB_getErrorMessage(MAB_mapInternalError(1006)), "Cannot find or load a DLL");
}

}  // namespace
