#include "mpeg_video_encoder/schedule/gop_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace venc {
namespace {

using Order = GopPattern::Order;

// Types of pictures [from, from + count) as letters, flagged pictures in lower case.
std::string Pattern(const GopPattern& gop, int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) {
    const char letter = " IPB"[gop.GetPictureType(i)];
    s += gop.GetPictureFlag(i) ? static_cast<char>(letter + ('a' - 'A')) : letter;
  }
  return s;
}

struct Case {
  Order order;
  int n, m, distance;
  bool uniform;
  const char* first;
  const char* steady;
};

TEST(GopPattern, FirstAndSteadyGroups) {
  const Case cases[] = {
      {Order::Display, 12, 3, 1, false, "IBBPBBPBBPBP", "BBIBBPBBPBBP"},
      {Order::Coding, 12, 3, 1, false, "IPBBPBBPBBPB", "IBBPBBPBBPBB"},
      {Order::Display, 12, 3, 1, true, "IBBPBBPBBPBP", "IBBPBBPBBPBP"},
      {Order::Coding, 12, 3, 1, true, "IPBBPBBPBBPB", "IPBBPBBPBBPB"},
      {Order::Display, 6, 1, 1, false, "IPPPPP", "IPPPPP"},
      {Order::Coding, 6, 1, 1, false, "IPPPPP", "IPPPPP"},
      {Order::Display, 4, 0, 1, false, "IIII", "IIII"},
      {Order::Display, 6, 0, 3, false, "IppIpp", "IppIpp"},
      {Order::Display, 1, 1, 1, false, "I", "I"},
      {Order::Display, 5, 4, 1, false, "IBBBP", "BBBIP"},
      // The distance lowers M to 1 and raises N to a multiple of itself.
      {Order::Display, 10, 3, 4, false, "IpppPpppPppp", "IpppPpppPppp"},
      {Order::Coding, 15, 3, 2, true, "IpPpPpPpPpPpPpPp", "IpPpPpPpPpPpPpPp"},
  };
  for (const Case& c : cases) {
    GopPattern gop(c.order, c.n, c.m, c.distance, c.uniform);
    ASSERT_TRUE(gop.IsUsable());
    const int n = gop.PictureCount();
    EXPECT_EQ(Pattern(gop, 0, n), c.first) << c.n << "/" << c.m << "/" << c.distance;
    EXPECT_EQ(Pattern(gop, n, n), c.steady) << c.n << "/" << c.m << "/" << c.distance;
    EXPECT_EQ(Pattern(gop, 5 * n, n), c.steady);
  }
}

TEST(GopPattern, DistanceRaisesPictureCount) {
  GopPattern gop(Order::Display, 10, 3, 4, false);
  EXPECT_EQ(gop.PictureCount(), 12);
  EXPECT_EQ(gop.ReferenceDistance(), 1);
  EXPECT_EQ(GopPattern(Order::Display, 6, 0, 3, false).ReferenceDistance(), 0);
}

TEST(GopPattern, RefusesImpossibleGroups) {
  EXPECT_FALSE(GopPattern(Order::Display, 0, 0, 1, false).IsUsable());
  EXPECT_FALSE(GopPattern(Order::Display, 3, 4, 1, false).IsUsable());
  EXPECT_FALSE(GopPattern(Order::Coding, 3, 1, 4, false).IsUsable());
  EXPECT_TRUE(GopPattern(Order::Coding, 3, 3, 3, false).IsUsable());
}

}  // namespace
}  // namespace venc
