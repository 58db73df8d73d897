#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace venc {

// Hands out 32-byte aligned blocks from the heap and remembers the raw block
// behind each one, so blocks are freed by their aligned address and whatever is
// still live goes with the allocator.
class AlignedAllocator {
 public:
  static constexpr std::size_t kAlignment = 32;

  explicit AlignedAllocator(int sizeHint = 0);
  ~AlignedAllocator();
  AlignedAllocator(const AlignedAllocator&) = delete;
  AlignedAllocator& operator=(const AlignedAllocator&) = delete;

  // Null when the heap refuses.
  void* Allocate(std::size_t bytes);
  // Null and pointers this allocator does not hold are ignored.
  void Free(void* aligned);

  int LiveCount() const { return count_; }
  int TableSize() const { return tableSize_; }

 private:
  struct Entry {
    void* raw = nullptr;
    void* aligned = nullptr;
  };

  std::size_t Hash(const void* aligned) const;
  static void Insert(std::vector<Entry>& table, std::size_t mask, int shift, Entry entry);
  bool Grow();

  int count_ = 0;
  int tableSize_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace venc
