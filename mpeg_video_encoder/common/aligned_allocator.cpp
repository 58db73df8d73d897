/*
 * Rounds malloc blocks up to a 32-byte boundary and files each raw and aligned address pair in an
 * open-addressed hash table with linear probing. Allocate makes room in the table before it takes
 * memory, so a block it hands out can be found again. Free searches by the aligned address, and
 * the destructor releases what is still listed.
 */
#include "mpeg_video_encoder/common/aligned_allocator.h"

#include <cstdlib>
#include <new>

namespace venc {
namespace {

constexpr std::size_t kSlack = 64;

int Log2Ceil(long long n) {
  int k = 0;
  while ((1LL << k) < n) ++k;
  return k;
}

// The low five bits of an aligned address are zero, so higher bits are folded in; the mask alone
// would send every address to entry 0 of a 16-entry table.
std::size_t HashOf(const void* p, std::size_t mask, int shift) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return ((a >> shift) ^ a) & mask;
}

}  // namespace

AlignedAllocator::AlignedAllocator(int sizeHint) {
  // A hint of 16 gives 16 entries, 17 gives 32, and anything below 2 starts with 256.
  shift_ = sizeHint < 2 ? 8 : Log2Ceil(sizeHint);
  tableSize_ = 1 << shift_;
  mask_ = static_cast<std::size_t>(tableSize_) - 1;
  entries_.assign(static_cast<std::size_t>(tableSize_), Entry{});
}

AlignedAllocator::~AlignedAllocator() {
  for (Entry& e : entries_)
    if (e.aligned) std::free(e.raw);
}

std::size_t AlignedAllocator::Hash(const void* aligned) const {
  return HashOf(aligned, mask_, shift_);
}

void AlignedAllocator::Insert(std::vector<Entry>& table, std::size_t tableMask, int tableShift,
                              Entry entry) {
  std::size_t i = HashOf(entry.aligned, tableMask, tableShift);
  while (table[i].aligned) i = (i + 1) & tableMask;
  table[i] = entry;
}

// The hash depends on mask and shift, so live entries are inserted anew. The members change only
// after the new table exists, which leaves the old one usable when this returns false.
bool AlignedAllocator::Grow() {
  const int newShift = shift_ + 1;
  const std::size_t newSize = std::size_t{1} << newShift;
  std::vector<Entry> bigger;
  try {
    bigger.assign(newSize, Entry{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const Entry& e : entries_)
    if (e.aligned) Insert(bigger, newSize - 1, newShift, e);
  entries_.swap(bigger);
  shift_ = newShift;
  tableSize_ = static_cast<int>(newSize);
  mask_ = newSize - 1;
  return true;
}

void* AlignedAllocator::Allocate(std::size_t bytes) {
  if (bytes > SIZE_MAX - kSlack) return nullptr;
  // The table must keep a free entry for the probe to end.
  if (count_ + 1 >= tableSize_ && !Grow()) return nullptr;
  void* raw = std::malloc(bytes + kSlack);
  if (!raw) return nullptr;
  const auto rawAddress = reinterpret_cast<std::uintptr_t>(raw);
  // Moves 32 to 63 bytes up, within the slack: 0x1010 becomes 0x1040.
  void* aligned = reinterpret_cast<void*>((rawAddress + 63) & ~std::uintptr_t{kAlignment - 1});
  Insert(entries_, mask_, shift_, Entry{raw, aligned});
  ++count_;
  if (tableSize_ < 2 * count_) Grow();  // a failed growth only lengthens the probes
  return aligned;
}

void AlignedAllocator::Free(void* aligned) {
  if (!aligned) return;
  // Free entries do not end the chain, so bound the probe by the table size.
  std::size_t i = Hash(aligned);
  for (int probes = 0; probes < tableSize_; ++probes, i = (i + 1) & mask_) {
    if (entries_[i].aligned == aligned) {
      std::free(entries_[i].raw);
      // Later entries of the chain stay where they are, so this may leave a hole in it.
      entries_[i] = Entry{};
      --count_;
      return;
    }
  }
}

}  // namespace venc
