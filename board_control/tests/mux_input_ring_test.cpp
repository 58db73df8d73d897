// The transport multiplexing component's byte ring: whole writes or none,
// reads of what is there, wrapping at the capacity, growing up to its limit.
#include "board_control/transport_mux/mux_input_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> Counting(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(MuxInputRing, WritesWholeOrNotAtAllAndWrapsAtTheCapacity) {
  tsmuxc::MuxInputRing ring(true);
  EXPECT_FALSE(ring.Write(Counting(1, 0).data(), 1)) << "no buffer yet";
  ASSERT_TRUE(ring.Allocate(10));
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_TRUE(ring.Write(Counting(7, 0).data(), 7));
  EXPECT_FALSE(ring.Write(Counting(4, 7).data(), 4)) << "one byte too many";
  EXPECT_EQ(ring.GetCount(), 7u);

  std::vector<uint8_t> out(10);
  EXPECT_EQ(ring.Read(5, out.data()), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), Counting(5, 0));
  // Two bytes left at 5 and 6; eight more run over the end and on from 0.
  EXPECT_TRUE(ring.Write(Counting(8, 7).data(), 8));
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(ring.Read(100, out.data()), 10u) << "a read takes no more than is there";
  EXPECT_EQ(out, Counting(10, 5));
  EXPECT_EQ(ring.Read(1, out.data()), 0u);

  EXPECT_TRUE(ring.Write(Counting(3, 0).data(), 3));
  ring.Clear();
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_TRUE(ring.Write(Counting(10, 0).data(), 10)) << "a cleared ring takes its whole capacity";
  ring.Free();
  EXPECT_FALSE(ring.Write(Counting(1, 0).data(), 1));
}

// A ring with a limit takes what does not fit by growing, its content (wrapped or not) kept in
// order; past the limit a write fails whole.
TEST(MuxInputRing, GrowsUpToItsLimitKeepingItsContent) {
  tsmuxc::MuxInputRing ring(true);
  ASSERT_TRUE(ring.Allocate(8, 40));
  ASSERT_TRUE(ring.Write(Counting(6, 0).data(), 6));
  std::vector<uint8_t> out(40);
  ASSERT_EQ(ring.Read(4, out.data()), 4u);
  ASSERT_TRUE(ring.Write(Counting(6, 6).data(), 6)) << "wraps within the first buffer";
  EXPECT_TRUE(ring.IsFull());
  EXPECT_TRUE(ring.Write(Counting(20, 12).data(), 20)) << "grows";
  EXPECT_EQ(ring.GetCount(), 28u);
  EXPECT_FALSE(ring.Write(Counting(13, 32).data(), 13)) << "past the limit";
  EXPECT_TRUE(ring.Write(Counting(12, 32).data(), 12)) << "up to the limit";
  EXPECT_TRUE(ring.IsFull());
  EXPECT_EQ(ring.Read(40, out.data()), 40u);
  EXPECT_EQ(out, Counting(40, 4));
}

// Taking back the last bytes written, across the wrap too, leaves the rest in order and makes
// room for what comes next; more than the ring holds is refused whole.
TEST(MuxInputRing, TakesBackTheLastBytesWritten) {
  tsmuxc::MuxInputRing ring(false);
  ASSERT_TRUE(ring.Allocate(10));
  ASSERT_TRUE(ring.Write(Counting(8, 0).data(), 8));
  std::vector<uint8_t> out(10);
  ASSERT_EQ(ring.Read(6, out.data()), 6u);
  ASSERT_TRUE(ring.Write(Counting(7, 8).data(), 7)) << "wraps: 8 and 9 at the end, 10 to 14 first";
  EXPECT_FALSE(ring.Unwrite(10));
  EXPECT_EQ(ring.GetCount(), 9u);
  EXPECT_TRUE(ring.Unwrite(5));
  EXPECT_TRUE(ring.Write(Counting(3, 100).data(), 3));
  ASSERT_EQ(ring.Read(10, out.data()), 7u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7),
            (std::vector<uint8_t>{6, 7, 8, 9, 100, 101, 102}));
}

}  // namespace
