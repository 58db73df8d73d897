/*
 * Keeps decoded pictures in three fixed buffers and hands them out one at a time, in display or
 * decoding order. A picture runs from NewPicture, which picks its entry and settles its skipped
 * flag, to EndPicture, which chooses what may leave. HasOutput, GetOutput and ReleaseOutput, or
 * CopyOut over the last two, then pass that one on. There is a single output slot, so it has to be
 * emptied before the next picture ends, and before a new reference decodes into the same entry.
 */
#include "kalemdec/decoder/internal/frame_store.h"

#include <new>

namespace kalem {

uint32_t FrameStoreInterface::CopyOut(PictureDescriptor* descriptor, int64_t* number) {
  PictureEntry* entry = nullptr;
  if (GetOutput(&entry) != kStoreOk) return kStoreRefused;
  // Runs only once an output is certain, so a refused call leaves the planes lent earlier as they
  // are.
  Reclaim();
  entry->buffer->CopyOut(descriptor);
  handedPlanes_ = true;
  *number = entry->number;
  return ReleaseOutput() != kStoreOk ? kStoreRefused : kStoreOk;
}

void FrameStoreInterface::Reclaim() {
  if (!handedPlanes_) return;
  ForEachBuffer([](PictureBuffer* b, int, int) { b->Reclaim(); }, 0, 0);
  handedPlanes_ = false;
}

void FrameStoreInterface::SetPictureAdjust(int brightness, int contrast) {
  brightness_ = brightness;
  contrast_ = contrast;
  ForEachBuffer([](PictureBuffer* b, int br, int co) { b->SetAdjust(br, co); }, brightness,
                contrast);
}

// Applies the stored brightness and contrast too, so values set before the buffers existed still
// reach them; any failed step gives null.
std::unique_ptr<PictureBuffer> FrameStoreInterface::MakeBuffer() const {
  std::unique_ptr<PictureBuffer> buffer(new (std::nothrow) PictureBuffer(level_));
  const StoreConfiguration& c = configuration_;
  if (!buffer ||
      !buffer->Configure(c.chromaFormat, c.width, c.verticalSize, c.extraLineBytes,
                         c.reservedBytes) ||
      !buffer->SetAdjust(brightness_, contrast_)) {
    return nullptr;
  }
  return buffer;
}

void FrameStoreInterface::StartPicture(PictureEntry* entry, int codingType, bool topFieldFirst,
                                       int64_t number, bool* skipped) {
  // Must come before the references are asked for below, as they are chosen by this type.
  currentType_ = codingType;
  PictureDescriptor& head = entry->buffer->head();
  head.codingType = static_cast<uint32_t>(codingType);
  head.fieldFlag = topFieldFirst ? 1 : 0;
  entry->number = number;
  inProgress_ = true;
  for (const PictureEntry* reference : {ForwardReference(), BackwardReference()}) {
    if (reference != nullptr && reference->buffer->head().skipped != 0) *skipped = true;
  }
  head.skipped = *skipped ? 1 : 0;
}

namespace {

// Two reference entries that take turns and one entry for B pictures.
class FrameStore final : public FrameStoreInterface {
 public:
  explicit FrameStore(int level) : FrameStoreInterface(level) { Reset(); }
  ~FrameStore() override { Clear(); }

  uint32_t Configure(const StoreConfiguration& configuration) override {
    Clear();
    configuration_ = configuration;
    endOfData_ = false;
    for (int i = 0; i < 3; ++i) {
      buffers_[i] = MakeBuffer();
      if (!buffers_[i]) {
        // Frees the buffers already made, so that NewPicture finds none and refuses.
        Clear();
        return kStoreFailed;
      }
      entries_[i].buffer = buffers_[i].get();
    }
    current_ = nullptr;
    return kStoreOk;
  }

  void Reset() override {
    output_ = current_ = newest_ = older_ = shownAtEnd_ = nullptr;
    nextFree_ = &entries_[0];
    other_ = &entries_[1];
    handedOut_ = 0;
    endOfData_ = inProgress_ = taken_ = false;
  }

  void Clear() override {
    Reset();
    FreeBuffers();
    // The entries hold plain pointers to the buffers just freed.
    for (PictureEntry& e : entries_) e = PictureEntry{};
  }

  uint32_t NewPicture(PictureEntry** entry, int codingType, bool topFieldFirst, int64_t number,
                      bool* skipped) override {
    *entry = nullptr;
    if (inProgress_ || endOfData_ || !buffers_[0]) return kStoreRefused;
    if (codingType == kBPicture) {
      current_ = &entries_[2];
    } else {
      // The two entries alternate: the first reference takes entry 0, the second entry 1 with 0 as
      // the older, and the third overwrites 0 with 1 as the older.
      older_ = newest_;
      newest_ = current_ = nextFree_;
      nextFree_ = other_;
      other_ = current_;
    }
    StartPicture(current_, codingType, topFieldFirst, number, skipped);
    *entry = current_;
    return kStoreOk;
  }

  PictureEntry* ForwardReference() const override {
    return currentType_ == kPPicture || currentType_ == kBPicture ? older_ : nullptr;
  }
  PictureEntry* BackwardReference() const override {
    return currentType_ == kBPicture ? newest_ : nullptr;
  }

  uint32_t EndPicture() override {
    if (!inProgress_) return kStoreOk;
    if (configuration_.decodeOrder) {
      output_ = current_;
    } else {
      // A reference is held until the next one ends: decoding I0 P3 B1 B2 P6 gives nothing, I0,
      // B1, B2, P3.
      output_ = currentType_ == kBPicture ? current_ : older_;
      // This reference already left at the end of the data, so it is not shown again when a
      // sequence follows.
      if (output_ == shownAtEnd_ && output_ != nullptr) output_ = shownAtEnd_ = nullptr;
    }
    inProgress_ = false;
    return kStoreOk;
  }

  // Has a side effect GetOutput relies on: after the end of data, only this call moves the last
  // reference into the output slot.
  int HasOutput() override {
    // The last reference leaves at the end but stays a reference: a sequence may follow.
    if (endOfData_ && !configuration_.decodeOrder && output_ == nullptr && newest_ != shownAtEnd_) {
      output_ = shownAtEnd_ = newest_;
    }
    return output_ != nullptr ? 1 : 0;
  }

  uint32_t GetOutput(PictureEntry** entry) override {
    *entry = nullptr;
    if (output_ == nullptr || taken_) return kStoreRefused;
    taken_ = true;
    *entry = output_;
    return kStoreOk;
  }

  uint32_t ReleaseOutput() override {
    if (output_ == nullptr) return kStoreRefused;
    // Releasing without a GetOutput succeeds but keeps the picture available.
    if (!taken_) return kStoreOk;
    ++handedOut_;
    output_ = nullptr;
    taken_ = false;
    return kStoreOk;
  }

  void FreeBuffers() override {
    for (auto& b : buffers_) b.reset();
  }

 private:
  void ForEachBuffer(void (*visit)(PictureBuffer*, int, int), int a, int b) override {
    for (auto& buffer : buffers_) {
      if (buffer) visit(buffer.get(), a, b);
    }
  }

  PictureEntry entries_[3];
  std::unique_ptr<PictureBuffer> buffers_[3];
  PictureEntry *output_ = nullptr, *current_ = nullptr, *newest_ = nullptr, *older_ = nullptr;
  PictureEntry *nextFree_ = nullptr, *other_ = nullptr;
  PictureEntry* shownAtEnd_ = nullptr;  // the last reference, handed out at the end
};

}  // namespace

std::unique_ptr<FrameStoreInterface> MakeFrameStore(int level) {
  return std::make_unique<FrameStore>(level);
}

}  // namespace kalem
