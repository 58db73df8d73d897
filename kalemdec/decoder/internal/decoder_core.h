// The decoder core: finds start codes in input of any piece size, parses the headers,
// decodes slices and macroblocks into the pictures of its frame store and hands finished
// pictures out. Each unit (the bytes from one start code to the next) is gathered whole
// before it is parsed, so the cut between inputs never changes a picture.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kalemdec/decoder/internal/coefficient_decoders.h"
#include "kalemdec/decoder/internal/frame_store.h"
#include "kalemdec/decoder/internal/quantiser_weights.h"
#include "kalemdec/decoder/kernels/block_kernels.h"
#include "kalemdec/decoder/mpeg_video_decoder.h"

namespace kalem {

inline constexpr uint32_t kCoreOk = 0;
inline constexpr uint32_t kCoreRefused = 1;
inline constexpr uint32_t kCoreNeedMoreData = 0x800000;
inline constexpr uint32_t kCoreNoStore = 0x8000FFFF;

// Start codes 0x01 to this one open slices, the code being the slice's row counted from 1.
inline constexpr int kLastSliceCode = 0xAF;

// Macroblock::motionType: frame_motion_type in a frame picture, field_motion_type in a field
// picture (where 16x8 has frame motion's code).
inline constexpr int kFieldMotion = 1;  // field prediction (frame or field pictures)
inline constexpr int kFrameMotion = 2;
inline constexpr int k16x8Motion = 2;
inline constexpr int kDualPrimeMotion = 3;

// A unit longer than this is damage: its bytes are dropped up to the next start code.
inline constexpr size_t kMaxUnitBytes = 8u << 20;

// Pictures larger than this are refused: three to a hundred buffers of them must fit.
inline constexpr int64_t kMaxPictureSamples = 4096 * 4096;

class MpegDecoderCore {
 public:
  explicit MpegDecoderCore(int level);
  MpegDecoderCore(const MpegDecoderCore&) = delete;
  MpegDecoderCore& operator=(const MpegDecoderCore&) = delete;

  uint32_t ParseInput(const uint8_t* data, uint32_t length, uint32_t* consumed);
  void SetTimeRecord(const PictureTimeRecord& record);
  uint32_t EndOfData(uint32_t flag);
  uint32_t HasPicture(int* count);
  uint32_t GetPicture(const PictureDescriptor** descriptor, int64_t* number, uint32_t* last);
  // Resets, then 1 (MPEG-1) for a picture start code or 2 for an extension start code
  // found first; refused when there is neither.
  uint32_t DetectStreamKind(const uint8_t* data, uint32_t length, uint32_t* kind);
  void Reset();

  void set_picture_types(int types) { pictureTypes_ = types; }
  void set_buffering_mode(int mode) { bufferingMode_ = mode; }
  uint32_t SetOutputOrder(bool decodeOrder);
  uint32_t SetBufferLayout(int extraLineBytes, int reservedBytes);
  uint32_t SetFrameStoreKind(int kind);
  void SetPictureAdjust(int brightness, int contrast);
  void GetPictureAdjust(int* brightness, int* contrast) const;

  const SequenceHeaderInfo& sequence_header() const { return sequence_; }
  const SequenceExtensionInfo& sequence_extension() const { return extension_; }
  const SequenceDisplayInfo& sequence_display() const { return display_; }
  // Slices abandoned on a macroblock they could not decode, since the core was made.
  uint64_t damaged_slices() const { return damagedSlices_; }
  // Sequence headers and extensions left out as damaged, since the core was made.
  uint64_t damaged_headers() const { return damagedHeaders_; }

 private:
  struct PictureHeader {
    int temporalReference = 0, codingType = 0, vbvDelay = 0;
    int fullPel[2] = {}, fCode[2] = {};  // MPEG-1 forward and backward
  };
  struct CodingExtension {
    int fCode[2][2] = {{15, 15}, {15, 15}};
    int intraDcPrecision = 0, structure = 3, topFieldFirst = 0, framePredFrameDct = 1;
    int concealmentVectors = 0, qScaleType = 0, intraVlcFormat = 0, alternateScan = 0;
    int repeatFirstField = 0, progressiveFrame = 1;
  };
  // The macroblock layer's state, carried from macroblock to macroblock within a slice.
  struct Macroblock {
    bool intra = false, quant = false, forward = false, backward = false, pattern = false;
    int codedBlockPattern = 0, dctType = 0;
    int motionType = 0;  // frame_motion_type or field_motion_type
    int vectorCount = 1;
    bool fieldFormat = false, dualPrime = false;
    int x = 0, y = 0, address = 0;
    int pmv[2][2][2] = {};  // [r][s][t]; field-format vertical held in frame units
    int fieldSelect[2][2] = {};
    int dmvector[2] = {};
    int quantiserCode = 1;
  };

  // Input and dispatch (decoder_core.cpp).
  uint32_t Dispatch(int code, const uint8_t* data, size_t size);
  void AppendToUnit(const uint8_t* data, size_t size);
  uint32_t FinishUnit(const uint8_t* data, size_t size);
  size_t SkipToNextPrefix(const uint8_t* data, size_t i, size_t length);
  uint32_t DispatchUnit();
  bool ShouldPause() const;
  bool ChangesSize(const uint8_t* data, size_t size) const;
  uint32_t OnSizeChange(const uint8_t* data, size_t size);
  bool ConfirmsNewSize(int code, const uint8_t* data, size_t size);
  uint32_t BeginNewSize();
  uint32_t ApplyNewSize();
  uint32_t JudgeSize(int code, const uint8_t* data, size_t size);
  // The size the first picture's slices bear out, where the first header claims less.
  uint32_t TakeSlicesSize(int64_t width, int64_t height);
  void HoldFirstPicture();
  uint32_t HoldSlice(int code, const uint8_t* data, size_t size);
  uint32_t JudgeRows();
  uint32_t JudgeFirstSize(int field);
  uint32_t ReplayHeldUnits();
  uint32_t OnSequenceEnd();
  bool HoldsEndedSequence();
  uint32_t EndPicture();
  uint32_t StartPictureBuffer();
  void AttachTimeRecord();
  int RepeatedFields() const;

  // Headers (header_parsers.cpp).
  uint32_t ParseSequenceHeader(const uint8_t* data, size_t size);
  uint32_t ParseGroupOfPictures(const uint8_t* data, size_t size);
  uint32_t ParsePictureHeader(const uint8_t* data, size_t size);
  uint32_t ParseExtension(const uint8_t* data, size_t size);
  uint32_t DropDamagedHeader();
  bool DamagesSequence(const SequenceExtensionInfo& e) const;
  bool NewSizeFits(const SequenceExtensionInfo* extension) const;
  uint32_t OnSequenceExtension();
  uint32_t OnPictureCodingExtension();
  uint32_t BeginPicture();
  uint32_t ConfigureStore();
  void LoadMatrices(const uint32_t* intra, const uint32_t* nonIntra);
  void SetMatrix(const uint8_t* matrix, bool intra);
  void UpdateSizes();
  void SelectBlockCoding();

  // Slices and macroblocks (slice_decoder.cpp).
  uint32_t ParseSlice(int code, const uint8_t* data, size_t size);
  int ReadSliceHeader(int code, SliceBits& bits);
  int SliceColumns(int code, const uint8_t* data, size_t size);
  bool DecodeMacroblocks(SliceBits& bits);
  bool DecodeMacroblockModes(SliceBits& reader);
  bool ReadMacroblockModes(SliceBits& bits);
  bool DecodeMotionVectors(SliceBits& bits, int s);
  bool DecodeMotionVector(SliceBits& bits, int r, int s);
  void UpdateMotionPredictors();
  void SetQuantiser(int code);

  // Prediction and reconstruction (macroblock_reconstruction.cpp).
  bool SkipMacroblocks(int count);
  const PictureBuffer* StillSource() const;
  bool PlaceMacroblock(SliceBits& bits, int increment);
  bool Predict();  // into place_, which the caller sets
  bool PredictFrameMacroblock();
  bool PredictFieldMacroblock();
  bool PredictDualPrime();
  const PictureBuffer* FieldReference(int s, int field) const;
  bool ReconstructIntra(SliceBits& bits, const BlockAddresses& out);
  bool ReconstructInter(SliceBits& bits, const BlockAddresses& out);
  // A decoded block not yet written into the picture; none while `block` is -1.
  struct PendingBlock {
    int block = -1;
    bool dcOnly = false;
  };
  void WriteBlock(const PendingBlock& pending, bool intra, const BlockAddresses& out);
  // Only the blocks that are coded are cleared: most macroblocks code a few of them. Vector
  // stores, as a memset of this size becomes a string store that is slow to start.
  int16_t* ClearedBlock(int b) {
    int16_t* block = coefficients_ + 64 * b;
    for (int k = 0; k < 64; k += 8) {
      _mm_store_si128(reinterpret_cast<__m128i*>(block + k), _mm_setzero_si128());
    }
    return block;
  }
  int BlockCount() const { return chromaFormat() == kChroma422 ? 8 : 6; }
  int chromaFormat() const { return static_cast<int>(extension_.chromaFormat); }
  bool fieldPicture() const { return coding_.structure != 3; }

  int level_;
  const BlockKernels& blocks_;

  // Input state.
  uint32_t shift_ = ~0u;
  int pendingCode_ = -1;
  std::vector<uint8_t> unit_;
  size_t unitReserve_ = 0;  // what unit_ reserves once the picture size is known
  // A sequence header of another size and, in MPEG-2, its sequence extension: judged once
  // the extension is there, parsed once the pictures of the old size are taken.
  std::vector<uint8_t> deferredSequence_, deferredExtension_;
  bool extensionAwaited_ = false, sequenceDeferred_ = false;
  // A size waits for the first slice after it to bear it out: the stream's first size, or a
  // new one its level allows (held in deferredSequence_ and deferredExtension_); a new number
  // of macroblock rows waits for the rows its first picture's slices reach.
  enum class SizeTrial { kNone, kFirst, kNew, kRows };
  SizeTrial trial_ = SizeTrial::kNone;
  bool sizeTried_ = false;  // the stream's first size had its trial
  int newRows_ = 0;         // the macroblock rows of the new size on trial
  bool firstRows_ = false;  // the rows on trial are the stream's first size's
  int rowsReached_ = 0;     // the rows the held slices reach
  size_t heldBytes_ = 0;
  // Units held back in order: a new size's first slices while their rows are judged, and
  // those that wait for the old size's pictures to be taken; ApplyNewSize replays them.
  std::vector<std::pair<int, std::vector<uint8_t>>> heldUnits_;
  bool unitTooLong_ = false;
  int64_t fedPosition_ = 0, pictureCodePosition_ = 0, pictureStart_ = 0;
  int64_t latestInputStart_ = 0, previousInputStart_ = 0;
  PictureTimeRecord latestTime_, previousTime_;

  // Settings.
  int pictureTypes_ = 0, bufferingMode_ = 1, storeKind_ = 0;
  bool decodeOrder_ = false;
  int extraLineBytes_ = 0, reservedBytes_ = 0, brightness_ = 0, contrast_ = 0;

  // Decoding state.
  // A sequence end code was read: its pictures leave before the next sequence decodes.
  bool sequenceEnded_ = false;
  bool endOfData_ = false, skipSlices_ = true, waitingForI_ = true, newPicturePending_ = false;
  bool secondField_ = false, firstFieldPending_ = false, refused_ = false;
  uint64_t damagedSlices_ = 0, damagedHeaders_ = 0;
  int firstFieldStructure_ = 0;
  bool extensionSeen_ = false;  // a sequence extension is in use
  bool scalableSeen_ = false, spatialPicture_ = false;
  int scalableMode_ = 0;
  int64_t pictureBase_ = 0, picturesSinceGop_ = 0;
  bool closedGop_ = false;
  int mbColumns_ = 0, mbRows_ = 0;

  SequenceHeaderInfo sequence_;
  SequenceExtensionInfo extension_;
  SequenceDisplayInfo display_;
  PictureHeader picture_;
  CodingExtension coding_;
  int fCode_[2][2] = {{15, 15}, {15, 15}};
  int dcShift_ = 3;
  uint8_t intraMatrix_[64] = {}, nonIntraMatrix_[64] = {};
  QuantiserWeights weights_;
  // The rows of the quantiser in use, in the order of the picture's scan.
  const ScanWeight* intraRow_ = nullptr;
  const ScanWeight* nonIntraRow_ = nullptr;
  // Whether a code's level can saturate under those rows.
  bool intraSaturates_ = true, nonIntraSaturates_ = true;
  BlockCoding blockCoding_;

  // Slice state.
  Macroblock mb_;
  int dcPredictor_[3] = {1024, 1024, 1024};
  bool firstMacroblock_ = true;

  std::unique_ptr<FrameStoreInterface> store_;
  StoreConfiguration storeConfiguration_;
  bool storeConfigured_ = false;
  PictureEntry* current_ = nullptr;
  PictureEntry* forward_ = nullptr;
  PictureEntry* backward_ = nullptr;

  bool measuring_ = false;  // macroblocks are read to measure a slice, not reconstructed
  BlockAddresses place_;    // the macroblock being predicted, frame-ordered lines
  alignas(32) int16_t coefficients_[8 * 64];

  PictureDescriptor output_;
};

}  // namespace kalem
