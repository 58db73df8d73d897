#include "mpeg_video_encoder/common/aligned_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace venc {
namespace {

TEST(AlignedAllocator, TableSizeFromHint) {
  const struct { int hint, size; } cases[] = {{0, 256}, {1, 256}, {2, 2}, {5, 8}, {8, 8}, {9, 16}};
  for (const auto& c : cases)
    EXPECT_EQ(AlignedAllocator(c.hint).TableSize(), c.size) << "hint " << c.hint;
}

TEST(AlignedAllocator, BlocksAreAlignedAndUsable) {
  AlignedAllocator allocator;
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{4096}}) {
    auto* p = static_cast<unsigned char*>(allocator.Allocate(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xA5, bytes);  // the sanitizer checks the room
  }
  EXPECT_EQ(allocator.LiveCount(), 4);
}

TEST(AlignedAllocator, GrowsPastHalfFullAndKeepsEveryBlock) {
  AlignedAllocator allocator;
  std::vector<void*> blocks;
  for (int i = 0; i < 128; ++i) blocks.push_back(allocator.Allocate(16));
  EXPECT_EQ(allocator.TableSize(), 256);
  blocks.push_back(allocator.Allocate(16));
  EXPECT_EQ(allocator.TableSize(), 512);
  for (void* p : blocks) allocator.Free(p);
  EXPECT_EQ(allocator.LiveCount(), 0);
}

// A tiny table makes long probe chains; freeing in random order punches holes
// in them, and every remaining block must still be found.
TEST(AlignedAllocator, FindsBlocksBehindFreedEntriesOfTheirChain) {
  AlignedAllocator allocator(2);
  std::vector<void*> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(allocator.Allocate(8 + i));
  std::mt19937 random(7);
  std::shuffle(blocks.begin(), blocks.end(), random);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    allocator.Free(blocks[i]);
    EXPECT_EQ(allocator.LiveCount(), static_cast<int>(blocks.size() - i - 1));
  }
}

TEST(AlignedAllocator, IgnoresNullAndForeignPointers) {
  AlignedAllocator allocator(4);
  void* mine = allocator.Allocate(64);
  int foreign = 0;
  allocator.Free(nullptr);
  allocator.Free(&foreign);
  allocator.Free(static_cast<char*>(mine) + 32);
  EXPECT_EQ(allocator.LiveCount(), 1);
  allocator.Free(mine);
  allocator.Free(mine);  // a second free finds nothing
  EXPECT_EQ(allocator.LiveCount(), 0);
}

TEST(AlignedAllocator, RefusedRequestChangesNothing) {
  AlignedAllocator allocator;
  EXPECT_EQ(allocator.Allocate(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(allocator.LiveCount(), 0);
}

}  // namespace
}  // namespace venc
