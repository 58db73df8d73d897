/*
 * Exercises the linked list in two ways: by the order of its elements after removals, and by the
 * number of task memory blocks it holds while it grows, runs steadily and empties. Block counts
 * are compared with one taken beforehand, so blocks held elsewhere do not matter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com/task_memory.h"
#include "framework/item_list.h"

namespace {

std::vector<int> Walk(const CItemList<int>& list) {
  std::vector<int> seen;
  for (POSITION position = list.GetHeadPosition(); position;)
    seen.push_back(list.GetNext(position));
  return seen;
}

TEST(ItemList, KeepsOrderThroughRemovals) {
  CItemList<int> list;
  POSITION second = nullptr;
  for (int i = 1; i <= 5; ++i) {
    POSITION added = list.AddTail(i);
    if (i == 2) second = added;
  }
  list.RemoveAt(second);
  EXPECT_EQ(list.RemoveHead(), 1);
  list.AddTail(6);
  EXPECT_EQ(Walk(list), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_FALSE(list.IsEmpty());
}

TEST(ItemList, TakesBlocksOfNodesAndFreesThemWhenEmpty) {
  const LONG before = Kr4CoTaskMemBlocks();
  {
    CItemList<int> list;
    for (int i = 0; i < 10; ++i) list.AddTail(i);
    // Ten nodes fit in one block, so the eleventh element below takes a second.
    EXPECT_EQ(Kr4CoTaskMemBlocks(), before + 1);
    list.AddTail(10);
    EXPECT_EQ(Kr4CoTaskMemBlocks(), before + 2);
    for (int i = 0; i < 1000; ++i) list.RemoveAt(list.AddTail(i));  // steady traffic reuses nodes
    EXPECT_EQ(Kr4CoTaskMemBlocks(), before + 2);
    while (!list.IsEmpty()) list.RemoveHead();
    EXPECT_EQ(Kr4CoTaskMemBlocks(), before);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    // Takes a block again, so that the destructor has one to give back.
    list.AddTail(1);
  }
  EXPECT_EQ(Kr4CoTaskMemBlocks(), before);
}

}  // namespace
