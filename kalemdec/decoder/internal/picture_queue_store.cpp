// The queue of up to 100 pictures in decoding order; entries that neither display nor
// reference still needs rotate behind the others with their buffers.
#include <algorithm>
#include <new>
#include <vector>

#include "kalemdec/decoder/internal/frame_store.h"

namespace kalem {
namespace {

constexpr int kCapacity = 100;
constexpr int kBuffersAtStart = 6;

// entry.buffer is a plain pointer to the object that buffer owns. Moving a QueueEntry leaves that
// object where it is, so the pair stays matched through Compact's rotation.
struct QueueEntry {
  PictureEntry entry;
  std::unique_ptr<PictureBuffer> buffer;
};

class PictureQueueStore final : public FrameStoreInterface {
 public:
  explicit PictureQueueStore(int level) : FrameStoreInterface(level) { Reset(); }
  ~PictureQueueStore() override { Clear(); }

  uint32_t Configure(const StoreConfiguration& configuration) override {
    Clear();
    configuration_ = configuration;
    entries_.resize(kCapacity);
    // The remaining entries get a buffer in NewPicture, when it first reaches them.
    for (int i = 0; i < kBuffersAtStart; ++i) {
      if (!Equip(&entries_[i])) {
        Clear();
        return kStoreFailed;
      }
    }
    return kStoreOk;
  }

  void Reset() override {
    write_ = held_ = newest_ = previous_ = 0;
    read_ = 1;
    handedOut_ = 0;
    endOfData_ = inProgress_ = taken_ = false;
  }

  void Clear() override {
    Reset();
    entries_.clear();
    entries_.shrink_to_fit();
  }

  uint32_t NewPicture(PictureEntry** entry, int codingType, bool topFieldFirst, int64_t number,
                      bool* skipped) override {
    *entry = nullptr;
    if (inProgress_ || endOfData_ || Full()) return kStoreRefused;
    QueueEntry& current = entries_[write_];
    // A picture is never decoded into an entry without planes.
    if (!current.buffer && !Equip(&current)) return kStoreRefused;
    // Done only once the entry has its buffer, so a refusal leaves the references as they were. A
    // B picture shifts neither index: no later picture predicts from it.
    if (codingType != kBPicture) {
      previous_ = newest_;
      newest_ = write_;
    }
    StartPicture(&current.entry, codingType, topFieldFirst, number, skipped);
    *entry = &current.entry;
    return kStoreOk;
  }

  PictureEntry* ForwardReference() const override {
    const bool predicted = currentType_ == kPPicture || currentType_ == kBPicture;
    // NewPicture has already moved the indexes: for a P picture newest_ is the picture itself and
    // previous_ its reference. The two are equal while only one reference picture has been queued,
    // and null is returned then.
    return predicted && previous_ != newest_ ? Entry(previous_) : nullptr;
  }
  PictureEntry* BackwardReference() const override {
    return currentType_ == kBPicture ? Entry(newest_) : nullptr;
  }

  uint32_t EndPicture() override {
    if (Full()) return kStoreRefused;
    if (!inProgress_) return kStoreOk;
    ++write_;
    inProgress_ = false;
    Compact();
    return kStoreOk;
  }

  int HasOutput() override {
    if (write_ == 0) return 0;
    if (configuration_.decodeOrder) return write_ - held_;
    const int waiting = read_ < write_ ? write_ - read_ : 0;
    return waiting + (endOfData_ && held_ < write_ ? 1 : 0);
  }

  uint32_t GetOutput(PictureEntry** entry) override {
    *entry = nullptr;
    if (HasOutput() == 0 || entries_.empty() || taken_) return kStoreRefused;
    taken_ = true;
    *entry = Entry(ShownIndex());
    return kStoreOk;
  }

  uint32_t ReleaseOutput() override {
    if (HasOutput() == 0 || entries_.empty()) return kStoreRefused;
    if (!taken_) return kStoreOk;
    taken_ = false;
    if (configuration_.decodeOrder) {
      ++held_;
      ++read_;
    } else if ((endOfData_ && read_ == write_) || IsReference(read_)) {
      // The picture just shown was the held one, and the reference at read_ takes its place. At
      // the end of the data this brings held_ up to write_, which leaves no output.
      held_ = read_++;
    } else {
      ++read_;
    }
    ++handedOut_;
    return kStoreOk;
  }

  void FreeBuffers() override {
    for (QueueEntry& e : entries_) {
      e.buffer.reset();
      e.entry.buffer = nullptr;
    }
  }

 private:
  // One entry stays unused, so write_ is still a valid index after EndPicture advances it. A store
  // without entries counts as full.
  bool Full() const { return entries_.empty() || write_ + 1 >= static_cast<int>(entries_.size()); }

  bool Equip(QueueEntry* e) {
    e->buffer = MakeBuffer();
    e->entry.buffer = e->buffer.get();
    return e->buffer != nullptr;
  }

  PictureEntry* Entry(int index) const { return const_cast<PictureEntry*>(&entries_[index].entry); }

  bool IsReference(int index) const {
    const uint32_t type = entries_[index].entry.buffer->head().codingType;
    return type == kIPicture || type == kPPicture;
  }

  // Decoding order shows each picture as it comes; display order holds each reference
  // picture back until the next one arrives.
  int ShownIndex() const {
    if (configuration_.decodeOrder) return held_;
    // Tested before IsReference, because read_ then names an entry that no finished picture fills.
    if (endOfData_ && read_ == write_) return held_;
    return IsReference(read_) ? held_ : read_;
  }

  // Entries before both the held picture and the older reference are needed no more: they
  // move behind the others, buffers and all, and every index moves down.
  void Compact() {
    if (held_ <= 0 || write_ < held_) return;
    const int k = std::min(previous_, held_);
    if (k <= 0) return;
    // With k 2 and write_ 5, entries 2 to 4 move to 0 to 2 and the two old ones to 3 and 4, where
    // NewPicture reuses their buffers. A PictureEntry pointer names a slot, so one obtained
    // earlier may now lead to another picture.
    std::rotate(entries_.begin(), entries_.begin() + k, entries_.begin() + write_);
    write_ -= k;
    held_ -= k;
    read_ -= k;
    newest_ -= k;
    previous_ -= k;
  }

  void ForEachBuffer(void (*visit)(PictureBuffer*, int, int), int a, int b) override {
    for (QueueEntry& e : entries_) {
      if (e.buffer) visit(e.buffer.get(), a, b);
    }
  }

  std::vector<QueueEntry> entries_;
  int write_ = 0, held_ = 0, read_ = 1, newest_ = 0, previous_ = 0;
};

}  // namespace

std::unique_ptr<FrameStoreInterface> MakePictureQueueStore(int level) {
  return std::make_unique<PictureQueueStore>(level);
}

}  // namespace kalem
