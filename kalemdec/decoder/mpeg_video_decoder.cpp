/*
 * Wraps a decoder core in an interface object that answers with status codes. Initialize or the
 * first Decode creates the core; setters store their value and also pass it to a core that exists,
 * and Decode replays the stored values on a core it creates itself. Bytes go in through Decode,
 * and finished pictures are fetched with GetPicture, which asks the core whether one is ready
 * first. ReleaseCore drops the core and restores the default settings, after which the object can
 * be used again.
 */
#include "kalemdec/decoder/mpeg_video_decoder.h"

#include <memory>
#include <new>

#include "kalemdec/decoder/internal/decoder_core.h"
#include "kalemdec/decoder/kernels/kernel_level.h"

namespace kalem {
namespace {

class VideoDecoder final : public MpegVideoDecoder {
 public:
  VideoDecoder() : level_(DetectCpuLevel()) {}
  // The class is final, so this virtual call reaches the ReleaseCore below even during
  // destruction.
  ~VideoDecoder() override { ReleaseCore(); }

  int32_t Initialize(const uint8_t* format, uint32_t length) override {
    // Detection runs on a newly created core only; call ReleaseCore before initializing again.
    if (core_) return kDecE_INVALIDARG;
    if (!CreateCore()) return kDecE_OUTOFMEMORY;
    uint32_t kind = 0;
    // The core stays in place on this path, so a later Decode uses it.
    if (format == nullptr || length == 0) return kDecS_FALSE;
    return core_->DetectStreamKind(format, length, &kind) == kCoreOk ? kDecS_OK : kDecS_FALSE;
  }

  int32_t Decode(const DecoderInputRecord* record, uint32_t* consumed,
                 uint32_t endOfData) override {
    *consumed = 0;
    // The settings must reach a new core before ParseInput sees its first bytes.
    if (!core_) {
      if (!CreateCore()) return kDecE_OUTOFMEMORY;
      core_->set_picture_types(pictureTypes_);
      core_->set_buffering_mode(bufferingMode_);
      core_->SetOutputOrder(outputOrder_ != 0);
      core_->SetFrameStoreKind(static_cast<int>(storeKind_));
      core_->SetBufferLayout(static_cast<int>(extraLineBytes_), static_cast<int>(reservedBytes_));
      core_->SetPictureAdjust(brightness_, contrast_);
    }
    if (record == nullptr) return kDecE_UNEXPECTED;
    core_->SetTimeRecord(record->time);
    // A record without data keeps this status, so an empty record with endOfData set can close the
    // stream.
    uint32_t status = kCoreOk;
    if (record->data != nullptr && record->length > 0) {
      status = core_->ParseInput(record->data, record->length, consumed);
    }
    // Comes after parsing, so that the bytes of this record count before the end is signalled.
    if (endOfData != 0) core_->EndOfData(1);
    return static_cast<int32_t>(status);
  }

  int32_t GetPicture(const PictureDescriptor** picture, int64_t* number, uint32_t* last) override {
    *picture = nullptr;
    if (!core_) return kDecE_UNEXPECTED;
    int ready = 0;
    if (core_->HasPicture(&ready) != kCoreOk) return kDecE_UNEXPECTED;
    // Only the picture pointer is set here; number and last keep the caller's values.
    if (ready == 0) return kDecS_FALSE;
    return static_cast<int32_t>(core_->GetPicture(picture, number, last));
  }

  int32_t HasPicture(uint32_t* ready) override {
    *ready = 0;
    int count = 0;
    if (!core_ || core_->HasPicture(&count) != kCoreOk) return kDecE_UNEXPECTED;
    *ready = count > 0 ? 1 : 0;
    return kDecS_OK;
  }

  int32_t SetBufferingMode(uint32_t mode) override {
    bufferingMode_ = static_cast<int>(mode);
    if (core_) core_->set_buffering_mode(bufferingMode_);
    return kDecS_OK;
  }
  int32_t SetFrameStoreKind(uint32_t kind) override {
    storeKind_ = kind;
    if (core_) core_->SetFrameStoreKind(static_cast<int>(kind));
    return kDecS_OK;
  }
  int32_t SetDropMode(uint32_t) override { return kDecS_OK; }  // the core never drops
  int32_t SetPictureTypes(uint32_t types) override {
    pictureTypes_ = static_cast<int>(types);
    if (core_) core_->set_picture_types(pictureTypes_);
    return kDecS_OK;
  }
  int32_t SetOutputOrder(uint32_t decodeOrder) override {
    outputOrder_ = decodeOrder;
    if (core_) core_->SetOutputOrder(decodeOrder != 0);
    return kDecS_OK;
  }
  int32_t SetBufferLayout(uint32_t extraLineBytes, uint32_t reservedBytes) override {
    extraLineBytes_ = extraLineBytes;
    reservedBytes_ = reservedBytes;
    if (core_)
      core_->SetBufferLayout(static_cast<int>(extraLineBytes), static_cast<int>(reservedBytes));
    return kDecS_OK;
  }
  int32_t EndOfData(uint32_t flag) override {
    // A zero flag does nothing, and without a core there is no picture to release.
    if (core_ && flag != 0) core_->EndOfData(flag);
    return kDecS_OK;
  }
  int32_t SetPictureAdjust(int32_t brightness, int32_t contrast) override {
    brightness_ = brightness;
    contrast_ = contrast;
    if (core_) core_->SetPictureAdjust(brightness, contrast);
    return kDecS_OK;
  }
  int32_t GetPictureAdjust(int32_t* brightness, int32_t* contrast) override {
    // The core's values replace the stored ones; without a core the caller gets what was last set,
    // or 0.
    if (core_) core_->GetPictureAdjust(&brightness_, &contrast_);
    *brightness = brightness_;
    *contrast = contrast_;
    return kDecS_OK;
  }
  int32_t ResetDecoding() override {
    if (core_) core_->Reset();
    return kDecS_OK;
  }
  int32_t ReleaseCore() override {
    // Resets the core before destroying it; without one this does nothing, so repeated calls are
    // harmless.
    ResetDecoding();
    core_.reset();
    // These values must match the member initializers, so that a released object behaves like a
    // new one. level_ is kept.
    pictureTypes_ = brightness_ = contrast_ = 0;
    outputOrder_ = storeKind_ = extraLineBytes_ = reservedBytes_ = 0;
    bufferingMode_ = 1;
    return kDecS_OK;
  }
  // Hands out a pointer to the core's own record, not a copy: it must not be used after
  // ReleaseCore. Without a core, *info is left untouched.
  int32_t GetSequenceHeaderInfo(const SequenceHeaderInfo** info) override {
    if (!core_) return kDecE_UNEXPECTED;
    *info = &core_->sequence_header();
    return kDecS_OK;
  }
  int32_t GetSequenceExtensionInfo(const SequenceExtensionInfo** info) override {
    if (!core_) return kDecE_UNEXPECTED;
    *info = &core_->sequence_extension();
    return kDecS_OK;
  }
  int32_t GetSequenceDisplayInfo(const SequenceDisplayInfo** info) override {
    if (!core_) return kDecE_UNEXPECTED;
    *info = &core_->sequence_display();
    return kDecS_OK;
  }
  // The count belongs to the core, so it is lost with ReleaseCore.
  uint64_t GetDamagedSlices() const override { return core_ ? core_->damaged_slices() : 0; }
  uint64_t GetDamagedHeaders() const override { return core_ ? core_->damaged_headers() : 0; }

 private:
  bool CreateCore() {
    // The nothrow form turns a failed allocation of the core object into null, which the callers
    // report as kDecE_OUTOFMEMORY.
    core_.reset(new (std::nothrow) MpegDecoderCore(level_));
    return core_ != nullptr;
  }

  // Chosen once at construction and given to each core this object creates.
  int level_;
  std::unique_ptr<MpegDecoderCore> core_;
  int pictureTypes_ = 0, bufferingMode_ = 1;
  uint32_t outputOrder_ = 0, storeKind_ = 0, extraLineBytes_ = 0, reservedBytes_ = 0;
  int32_t brightness_ = 0, contrast_ = 0;
};

}  // namespace

bool CreateMpegVideoDecoder(MpegVideoDecoder** decoder) {
  // Refusing a set pointer keeps a live decoder from being overwritten and leaked; callers must
  // start with null.
  if (*decoder != nullptr) return false;
  *decoder = new (std::nothrow) VideoDecoder();
  return *decoder != nullptr;
}

bool DestroyMpegVideoDecoder(MpegVideoDecoder** decoder) {
  // Deleting null has no effect, and clearing the pointer allows a second call or a new creation
  // through it.
  delete *decoder;
  *decoder = nullptr;
  return true;
}

}  // namespace kalem
