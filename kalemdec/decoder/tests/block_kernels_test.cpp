// The DC routines of every level: the rounded DC everywhere, and exactly what the full
// transform gives for the same block.
#include <gtest/gtest.h>

#include <cstring>

#include "kalemdec/decoder/kernels/block_kernels.h"

namespace kalem {
namespace {

TEST(BlockKernelsTest, DcBlocksGiveTheirRoundedDcEverywhere) {
  const struct {
    int16_t dc;
    bool lastOne;
    uint8_t prediction;
    bool intra;
    int expected;
  } cases[] = {
      {1024, false, 0, true, 128},     // predictor 1024: all 128
      {3, false, 100, false, 100},     // 3 / 8 rounds to 0
      {11, false, 100, false, 101},    // 11 / 8 rounds to 1
      {12, true, 100, false, 102},     // with the mismatch coefficient: no longer flat
      {-2048, false, 0, true, 0},      // -256 clamps to black
      {2047, false, 200, false, 255},  // 256 over the prediction clamps to white
  };
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    const BlockKernels& k = BlockKernelsFor(level, KernelForm::Vector);
    for (const auto& c : cases) {
      int16_t block[64] = {c.dc};
      block[63] = c.lastOne ? 1 : 0;
      uint8_t prediction[64];
      for (uint8_t& p : prediction) p = c.prediction;
      uint8_t dc[64], full[64];
      if (c.intra) {
        k.dcPut(c.dc, c.lastOne, dc, 8);
        k.idctPut(block, full, 8);
      } else {
        k.dcAdd(c.dc, c.lastOne, prediction, dc, 8);
        k.idctAdd(block, prediction, full, 8);
      }
      EXPECT_EQ(dc[0], c.expected) << "level " << level << " dc " << c.dc;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(dc[i], full[i]) << "level " << level << " at " << i;
    }
  }
}

// Every DC value, at every level, with and without the mismatch coefficient: the DC routines
// equal the full transform (the vector forms add the mismatch coefficient's terms without
// transforming).
TEST(BlockKernelsTest, DcRoutinesEqualTheTransformForEveryDc) {
  uint8_t prediction[64];
  for (int i = 0; i < 64; ++i) prediction[i] = static_cast<uint8_t>((i * 37) % 256);
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    const BlockKernels& k = BlockKernelsFor(level, KernelForm::Vector);
    for (bool lastOne : {false, true}) {
      for (int dc = -2048; dc <= 2047; ++dc) {
        int16_t block[64] = {static_cast<int16_t>(dc)};
        block[63] = lastOne ? 1 : 0;
        uint8_t fast[64], full[64];
        k.dcPut(block[0], lastOne, fast, 8);
        k.idctPut(block, full, 8);
        ASSERT_EQ(0, std::memcmp(fast, full, 64)) << "put level " << level << " dc " << dc;
        k.dcAdd(block[0], lastOne, prediction, fast, 8);
        k.idctAdd(block, prediction, full, 8);
        ASSERT_EQ(0, std::memcmp(fast, full, 64)) << "add level " << level << " dc " << dc;
      }
    }
  }
}

}  // namespace
}  // namespace kalem
