// The MPEG video decoder's door: the interface object that creates the decoder core lazily,
// keeps a copy of every setting for a core created later, feeds it compressed bytes and
// hands out finished pictures and the sequence facts.
#pragma once

#include <cstdint>

#include "kalemdec/decoder/picture_records.h"

namespace kalem {

// HRESULT-style results of the interface object.
inline constexpr int32_t kDecS_OK = 0;
inline constexpr int32_t kDecS_FALSE = 1;
inline constexpr int32_t kDecE_INVALIDARG = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kDecE_OUTOFMEMORY = static_cast<int32_t>(0x8007000E);
inline constexpr int32_t kDecE_UNEXPECTED = static_cast<int32_t>(0x8000FFFF);
// Decode in buffering mode 0: the input ended inside a unit; present the rest with more.
inline constexpr int32_t kDecNeedMoreData = 0x800000;

struct DecoderInputRecord {
  uint32_t reserved0[2] = {};
  PictureTimeRecord time;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  uint32_t reserved1[4] = {};
};

// Sequence header values in stream order, then both matrices in transmission order.
struct SequenceHeaderInfo {
  uint32_t streamKind = 1;  // 1 MPEG-1, 2 MPEG-2
  uint32_t horizontalSizeValue = 0, verticalSizeValue = 0;
  uint32_t horizontalSize = 0, verticalSize = 0;  // in use, with the extension's bits
  uint32_t aspectRatioInformation = 0, frameRateCode = 0, bitRateValue = 0;
  uint32_t vbvBufferSizeValue = 0, constrainedParametersFlag = 0;
  uint32_t loadIntraQuantiserMatrix = 0, loadNonIntraQuantiserMatrix = 0;
  uint32_t intraQuantiserMatrix[64] = {};
  uint32_t nonIntraQuantiserMatrix[64] = {};
};

struct SequenceExtensionInfo {
  uint32_t profileAndLevelIndication = 0, progressiveSequence = 1, chromaFormat = 1;
  uint32_t horizontalSizeExtension = 0, verticalSizeExtension = 0, bitRateExtension = 0;
  uint32_t markerBit = 0, vbvBufferSizeExtension = 0, lowDelay = 0;
  uint32_t frameRateExtensionN = 0, frameRateExtensionD = 0;
};

struct SequenceDisplayInfo {
  uint32_t videoFormat = 3, colourDescription = 0, colourPrimaries = 1;
  uint32_t transferCharacteristics = 1, matrixCoefficients = 1;
  uint32_t displayHorizontalSize = 0, displayVerticalSize = 0;
};

class MpegVideoDecoder {
 public:
  virtual ~MpegVideoDecoder() = default;

  // Scans a media type's format block for a picture (MPEG-1) or extension (MPEG-2) start
  // code; S_FALSE when neither is there, E_INVALIDARG when a core exists already.
  virtual int32_t Initialize(const uint8_t* format, uint32_t length) = 0;
  // Parses the record's bytes; `consumed` may fall short of the length (a picture is ready
  // first): take the pictures and call again with the rest. 0 ok, 1 refused.
  virtual int32_t Decode(const DecoderInputRecord* record, uint32_t* consumed,
                         uint32_t endOfData) = 0;
  // S_FALSE and a null descriptor when no picture is ready. The descriptor stays valid
  // until the next call.
  virtual int32_t GetPicture(const PictureDescriptor** picture, int64_t* number,
                             uint32_t* last) = 0;
  virtual int32_t HasPicture(uint32_t* ready) = 0;
  // 1: the core carries an unfinished unit into the next input; 0: Decode returns
  // kDecNeedMoreData for it.
  virtual int32_t SetBufferingMode(uint32_t mode) = 0;
  // Non-zero: three pictures, Decode returns as soon as one is ready; 0: a queue of up to 100.
  virtual int32_t SetFrameStoreKind(uint32_t kind) = 0;
  virtual int32_t SetDropMode(uint32_t mode) = 0;  // always stays 0
  // 0 every picture, 1 no B pictures, 2 I pictures only (the others leave marked skipped).
  virtual int32_t SetPictureTypes(uint32_t types) = 0;
  // Non-zero: pictures leave in decoding order.
  virtual int32_t SetOutputOrder(uint32_t decodeOrder) = 0;
  virtual int32_t SetBufferLayout(uint32_t extraLineBytes, uint32_t reservedBytes) = 0;
  // The last reference picture becomes available.
  virtual int32_t EndOfData(uint32_t flag) = 0;
  virtual int32_t SetPictureAdjust(int32_t brightness, int32_t contrast) = 0;
  virtual int32_t GetPictureAdjust(int32_t* brightness, int32_t* contrast) = 0;
  virtual int32_t ResetDecoding() = 0;
  virtual int32_t ReleaseCore() = 0;
  virtual int32_t GetSequenceHeaderInfo(const SequenceHeaderInfo** info) = 0;
  virtual int32_t GetSequenceExtensionInfo(const SequenceExtensionInfo** info) = 0;
  virtual int32_t GetSequenceDisplayInfo(const SequenceDisplayInfo** info) = 0;
  // Slices abandoned on a macroblock that could not be decoded (0 without a core).
  virtual uint64_t GetDamagedSlices() const = 0;
  // Sequence headers and extensions left out as damaged: out of range, or beyond the profile
  // and level they declare (0 without a core). Decoding goes on with the sequence in use.
  virtual uint64_t GetDamagedHeaders() const = 0;
};

// False when *decoder is set already or the object cannot be allocated (then null).
bool CreateMpegVideoDecoder(MpegVideoDecoder** decoder);
// Destroys *decoder when set and clears the pointer; always true.
bool DestroyMpegVideoDecoder(MpegVideoDecoder** decoder);

}  // namespace kalem
