// The slice reader's 64-bit window against a reader that takes one bit at a time: random
// peeks, skips and reads of every width, across the slice's end into the zeros past it.
#include "kalemdec/decoder/internal/slice_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kalem {
namespace {

// The model: bit n of the slice, zero past its end.
uint32_t ModelBits(const std::vector<uint8_t>& data, size_t position, int n) {
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) {
    const size_t bit = position + k;
    const uint32_t b = bit / 8 < data.size() ? (data[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
    v = (v << 1) | b;
  }
  return v;
}

TEST(SliceBits, WindowReadsAsOneBitAtATime) {
  std::mt19937 random(11);
  for (size_t size : {0, 1, 3, 7, 8, 9, 15, 64, 301}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    SliceBits bits(data.data(), data.size());
    size_t position = 0;
    // Run well past the end: the zeros and the overrun flag matter there too.
    while (position < 8 * size + 200) {
      const int n = 1 + static_cast<int>(random() % 32);
      ASSERT_EQ(bits.Peek(n), ModelBits(data, position, n)) << size << " at " << position;
      const int skip = static_cast<int>(random() % 33);
      const auto way = random() % 3;
      if (way == 0) {
        bits.Skip(skip);
      } else if (way == 1 && skip > 0) {
        ASSERT_EQ(bits.Get(skip), ModelBits(data, position, skip)) << size << " at " << position;
      } else if (way == 2) {  // zero bits too, read as 0
        ASSERT_EQ(bits.GetOrZero(skip), ModelBits(data, position, skip))
            << size << " at " << position;
      }
      position += static_cast<size_t>(skip);
      ASSERT_EQ(bits.position(), position);
      ASSERT_EQ(bits.Overrun(), position > 8 * size) << size << " at " << position;
    }
  }
}

// Loose skips leave fewer bits in the window: peeks of up to 17 stay exact between them,
// and a strict skip or Settle() brings back peeks of 32.
TEST(SliceBits, LooseSkipsKeepShortPeeksAndSettleRestoresLongOnes) {
  std::mt19937 random(12);
  for (size_t size : {0, 5, 9, 64, 301}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    SliceBits bits(data.data(), data.size());
    size_t position = 0;
    while (position < 8 * size + 200) {
      for (int k = static_cast<int>(random() % 6); k > 0; --k) {
        const int n = 1 + static_cast<int>(random() % 17);
        ASSERT_EQ(bits.Peek(n), ModelBits(data, position, n)) << size << " at " << position;
        bits.SkipLoose(n);
        position += static_cast<size_t>(n);
      }
      ASSERT_EQ(bits.Peek(17), ModelBits(data, position, 17)) << size << " at " << position;
      const int skip = static_cast<int>(random() % 7);
      if (random() % 2 == 0) {
        bits.Settle();
      } else {
        bits.Skip(skip);
        position += static_cast<size_t>(skip);
      }
      ASSERT_EQ(bits.Peek(32), ModelBits(data, position, 32)) << size << " at " << position;
      ASSERT_EQ(bits.position(), position);
    }
  }
}

TEST(SliceBits, SignedFieldsAreTwosComplement) {
  const uint8_t data[] = {0xFF, 0xE0, 0x01, 0x80};
  SliceBits bits(data, sizeof data);
  EXPECT_EQ(bits.GetSigned(12), -2);   // 1111 1111 1110
  EXPECT_EQ(bits.GetSigned(12), 1);    // 0000 0000 0001
  EXPECT_EQ(bits.GetSigned(8), -128);  // 1000 0000
}

}  // namespace
}  // namespace kalem
