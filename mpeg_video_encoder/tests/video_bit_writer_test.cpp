#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include "mpeg_video_encoder/syntax/block_layer_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace venc {
namespace {

TEST(VideoBitWriter, PacksFieldsMostSignificantBitFirst) {
  std::vector<std::uint8_t> buffer(8, 0xEE);
  VideoBitWriter w;
  ASSERT_TRUE(w.Attach(buffer.data(), static_cast<int>(buffer.size())));
  w.PutBits(0x5, 3);          // 101
  w.PutBit(7);                // 1
  w.PutBits(0xABCDEF01, 32);  // crosses four bytes with pending bits
  EXPECT_EQ(w.GetByteCount(), 5);
  EXPECT_EQ(w.GetBitsSinceLastCall(), 36);
  w.AlignToByte();
  EXPECT_EQ(w.GetBitsSinceLastCall(), 4);
  const std::vector<std::uint8_t> want = {0xBA, 0xBC, 0xDE, 0xF0, 0x10, 0xEE};
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 6), want);
  w.MarkByteCount();
  w.PutBits(0, 16);
  EXPECT_EQ(w.GetBytesSinceMark(), 2);
}

TEST(VideoBitWriter, RefusesUnusableBuffersAndReportsDetachedState) {
  VideoBitWriter w;
  EXPECT_EQ(w.GetByteCount(), -1);
  EXPECT_EQ(w.GetBitsSinceLastCall(), -1);
  EXPECT_EQ(w.GetBytesSinceMark(), -1);
  std::uint8_t byte = 0;
  EXPECT_FALSE(w.Attach(nullptr, 10));
  EXPECT_FALSE(w.Attach(&byte, 0));
}

// A write that does not fit stores nothing, and nothing after it is stored
// until the writer is attached again.
TEST(VideoBitWriter, OverflowIsStickyAndWritesNothingPastTheBuffer) {
  std::vector<std::uint8_t> buffer(6, 0xEE);
  VideoBitWriter w;
  ASSERT_TRUE(w.Attach(buffer.data(), 4));
  w.PutBits(0x112233, 24);
  EXPECT_FALSE(w.Overflowed());
  w.PutBits(0x44556677, 32);
  EXPECT_TRUE(w.Overflowed());
  w.PutBits(0x1, 8);
  w.AlignToByte();
  EXPECT_TRUE(w.Overflowed());
  EXPECT_EQ(w.GetByteCount(), 3);
  const std::vector<std::uint8_t> want = {0x11, 0x22, 0x33, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(buffer, want);
  ASSERT_TRUE(w.Attach(buffer.data(), 4));
  EXPECT_FALSE(w.Overflowed());
  w.PutBits(0xCAFEF00D, 32);
  EXPECT_FALSE(w.Overflowed());
  EXPECT_EQ(buffer[3], 0x0D);
}

TEST(VideoBitWriter, CoderSetupFollowsVersionAndChroma) {
  VideoBitWriter w;
  EXPECT_FALSE(w.InitCoders(10, true, 2, 1, 3));  // no such chroma code
  EXPECT_FALSE(w.InitCoders(12, true, 2, 1, 2));  // precision beyond 11 bits
  ASSERT_TRUE(w.InitCoders(12, true, 1, 1, 2));   // MPEG-1 always uses 8 bits
  EXPECT_EQ(w.Coder(0).intraDcPrecision, 8);
  EXPECT_FALSE(w.Coder(0).intraVlcFormat);
  ASSERT_TRUE(w.InitCoders(11, true, 2, 1, 1));
  EXPECT_EQ(w.Coder(1).chromaFormat, 2);
  EXPECT_EQ(w.Coder(0).dcPredictors[2], 1024);
  EXPECT_EQ(w.Coder(0).BlockCount(), 8);
}

// Blocks of table codes, first-coefficient forms and every kind of escape.
MacroblockBlocks MixedBlocks(bool intra) {
  static const int kLevels[] = {1,   -1,   3,   40,   -64,  63,    64, -65,
                                127, -128, 200, -255, 2047, -2047, 2,  -5};
  MacroblockBlocks blocks{};
  blocks.intra = intra ? 1 : 0;
  for (int b = 0; b < 6; ++b) {
    BlockRunLevels& list = blocks.blocks[b];
    list.count = b == 5 ? 0 : 10 + 9 * b;
    for (int k = 0; k < list.count; ++k)
      list.pairs[k] = {(k * 7 + b) % (k % 3 == 0 ? 40 : 5), kLevels[(k + 3 * b) % 16]};
    if (intra) list.pairs[0] = {0, 37 * b};
  }
  return blocks;
}

// The block layer packed into room that surely holds it is the one written field by field.
TEST(VideoBitWriter, PackedBlockLayerEqualsTheCheckedOne) {
  for (int version : {1, 2})
    for (bool intra : {true, false}) {
      const MacroblockBlocks blocks = MixedBlocks(intra);
      auto write = [&](int size, int& bits) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 0xEE);
        VideoBitWriter w;
        EXPECT_TRUE(w.Attach(buffer.data(), size));
        EXPECT_TRUE(w.InitCoders(8, version == 2, version, 1, 2));
        w.PutBits(0x5, 3);  // the blocks start inside a byte
        w.PutBlocks(blocks);
        w.PutBlocks(blocks);  // again, from the predictors the first left
        w.PutBit(1);
        bits = w.GetBitsSinceLastCall();
        w.AlignToByte();
        EXPECT_FALSE(w.Overflowed());
        buffer.resize(static_cast<std::size_t>(w.GetByteCount()));
        return buffer;
      };
      int packedBits = 0, checkedBits = 0;
      const auto packed = write(4 * kBlockLayerMostBytes, packedBits);
      const auto checked = write(kBlockLayerMostBytes - 1, checkedBits);
      EXPECT_EQ(packed, checked) << "MPEG-" << version << (intra ? " intra" : " non-intra");
      EXPECT_EQ(packedBits, checkedBits);
    }
}

}  // namespace
}  // namespace venc
