// Frame stores: they own the picture buffers, choose the buffer of each new picture and the
// reference pictures, and hand pictures out in display or decoding order. FrameStore holds
// three pictures (two references and one B picture); PictureQueueStore queues up to 100 in
// decoding order and recycles their buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "kalemdec/decoder/internal/picture_buffer.h"

namespace kalem {

inline constexpr int kIPicture = 1;
inline constexpr int kPPicture = 2;
inline constexpr int kBPicture = 3;

// Statuses of the store operations.
inline constexpr uint32_t kStoreOk = 0;
inline constexpr uint32_t kStoreRefused = 1;
inline constexpr uint32_t kStoreFailed = 0x80004005;  // E_FAIL

struct PictureEntry {
  PictureBuffer* buffer = nullptr;
  uint32_t reserved = 0;
  int64_t number = 0;  // display number given at NewPicture
};

struct StoreConfiguration {
  int chromaFormat = kChroma420;
  int width = 0, verticalSize = 0;
  int extraLineBytes = 0, reservedBytes = 0;
  bool decodeOrder = false;
};

class FrameStoreInterface {
 public:
  explicit FrameStoreInterface(int level) : level_(level) {}
  virtual ~FrameStoreInterface() = default;

  virtual uint32_t Configure(const StoreConfiguration& configuration) = 0;
  virtual void Reset() = 0;
  virtual void Clear() = 0;
  // The entry the picture decodes into; `skipped` in/out: set when a reference it needs is
  // skipped. Refused while a picture is in progress, after end of data, or when full.
  virtual uint32_t NewPicture(PictureEntry** entry, int codingType, bool topFieldFirst,
                              int64_t number, bool* skipped) = 0;
  virtual PictureEntry* ForwardReference() const = 0;
  virtual PictureEntry* BackwardReference() const = 0;
  virtual uint32_t EndPicture() = 0;
  // Pictures that can be taken now.
  virtual int HasOutput() = 0;
  virtual uint32_t GetOutput(PictureEntry** entry) = 0;
  virtual uint32_t ReleaseOutput() = 0;
  virtual void FreeBuffers() = 0;

  // Copies the output picture out and releases it.
  uint32_t CopyOut(PictureDescriptor* descriptor, int64_t* number);
  // Takes back the planes the pictures copied out lent: before anything is decoded again.
  void Reclaim();
  void SetPictureAdjust(int brightness, int contrast);
  // The coding type the references are chosen by: a second field may differ from its first.
  void SetCodingType(int codingType) { currentType_ = codingType; }
  // No more pictures follow: the last reference picture becomes available.
  void SetEndOfData() { endOfData_ = true; }
  // A new sequence follows the end: pictures come again, after the ones still held.
  void ClearEndOfData() { endOfData_ = false; }

 protected:
  std::unique_ptr<PictureBuffer> MakeBuffer() const;
  // Marks the current entry's picture and decides its skipped flag from the references.
  void StartPicture(PictureEntry* entry, int codingType, bool topFieldFirst, int64_t number,
                    bool* skipped);
  virtual void ForEachBuffer(void (*visit)(PictureBuffer*, int, int), int a, int b) = 0;

  int level_;
  StoreConfiguration configuration_;
  int64_t handedOut_ = 0;
  bool endOfData_ = false, inProgress_ = false, taken_ = false;
  bool handedPlanes_ = false;  // a picture was copied out since the last Reclaim
  int brightness_ = 0, contrast_ = 0;
  int currentType_ = 0;
};

std::unique_ptr<FrameStoreInterface> MakeFrameStore(int level);
std::unique_ptr<FrameStoreInterface> MakePictureQueueStore(int level);

}  // namespace kalem
