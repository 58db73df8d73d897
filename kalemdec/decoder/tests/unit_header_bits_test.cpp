// Header fields read across bytes and past the unit's end.
#include "kalemdec/decoder/internal/unit_header_bits.h"

#include <gtest/gtest.h>

namespace kalem {
namespace {

TEST(UnitHeaderBits, FieldsCrossBytesAndZerosPastTheEnd) {
  const uint8_t unit[] = {0xB3, 0x16, 0x00, 0xF0, 0x5A};
  UnitHeaderBits bits(unit, sizeof unit);
  EXPECT_EQ(bits.Get(12), 0xB31u);
  EXPECT_EQ(bits.Get(12), 0x600u);
  EXPECT_EQ(bits.Get(1), 1u);
  EXPECT_EQ(bits.Get(3), 7u);
  EXPECT_EQ(bits.Get(4), 0u);
  EXPECT_TRUE(bits.complete());
  // Eight bits remain: the rest of a 32-bit field is zeros and the header is cut.
  EXPECT_EQ(bits.Get(32), 0x5A000000u);
  EXPECT_FALSE(bits.complete());
  EXPECT_EQ(bits.Get(5), 0u);
}

TEST(UnitHeaderBits, WholeUnitReadExactlyStaysComplete) {
  const uint8_t unit[] = {0x12, 0x34, 0x56, 0x78};
  UnitHeaderBits bits(unit, sizeof unit);
  EXPECT_EQ(bits.Get(32), 0x12345678u);
  EXPECT_TRUE(bits.complete());
  EXPECT_EQ(bits.Get(1), 0u);
  EXPECT_FALSE(bits.complete());
}

}  // namespace
}  // namespace kalem
