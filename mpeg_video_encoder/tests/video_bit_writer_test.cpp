#include "mpeg_video_encoder/video_bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace venc {
namespace {

TEST(VideoBitWriter, PacksFieldsMostSignificantBitFirst)
{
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

TEST(VideoBitWriter, RefusesUnusableBuffersAndReportsDetachedState)
{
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
TEST(VideoBitWriter, OverflowIsStickyAndWritesNothingPastTheBuffer)
{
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

TEST(VideoBitWriter, CoderSetupFollowsVersionAndChroma)
{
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

}  // namespace
}  // namespace venc
