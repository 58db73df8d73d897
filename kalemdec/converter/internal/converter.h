// The converter object, its plan and the shapes of its stage routines.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kalemdec/converter/color_converter.h"
#include "kalemdec/converter/internal/converter_kernels.h"
#include "kalemdec/converter/internal/picture_queue.h"

namespace kalem {

class ColorConverter;

struct PictureFormat {
  uint32_t code = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t interlaced = 0;
  uint32_t headerOffset = 0;
  uint32_t padding = 0;
};

// One stage: reads a picture of width x |height| (negative: turned over) with the source
// padding, writes it with the destination padding.
using PictureConverterFn = void (*)(const ColorConverter& converter, const uint8_t* source,
                                    uint8_t* destination, int width, int height, int sourcePadding,
                                    int destinationPadding);
// Resizes from the plan's absolute source size to its absolute destination size.
using ScalerFn = void (*)(const ColorConverter& converter, const uint8_t* source,
                          uint8_t* destination, bool sourceInterlaced, bool destinationInterlaced,
                          int sourcePadding, int destinationPadding);

struct Stage {
  uint32_t code = 0;  // of its output; 0: absent
  int32_t width = 0;
  int32_t height = 0;
  int32_t padding = 0;
  PictureConverterFn run = nullptr;
};

struct ScaleStage {
  uint32_t code = 0;  // of the format it scales; 0: absent
  int32_t padding = 0;
  ScalerFn run = nullptr;
};

struct Plan {
  uint32_t sourceWidth = 0, sourceHeight = 0;
  uint32_t destinationWidth = 0, destinationHeight = 0;
  Stage first;
  ScaleStage scale;
  Stage last;
};

// What every planner starts from: the two records and the flags derived from them.
struct PlanRequest {
  const PictureFormat& source;
  const PictureFormat& destination;
  uint32_t sw, sh, dw, dh;
  bool resize;
  bool flip;
  int32_t FirstHeight() const { return Signed(sh); }
  int32_t LastHeight() const { return Signed(dh); }

 private:
  // Negated in unsigned arithmetic: 2^31 rows (from INT32_MIN) stay INT32_MIN.
  int32_t Signed(uint32_t rows) const { return static_cast<int32_t>(flip ? 0u - rows : rows); }
};

// The rows of a signed height, INT32_MIN included.
constexpr uint32_t Rows(int32_t height) {
  return height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
}

// The source code a bitmap header describes (0: none), and its row padding; a header without
// an image size has rows rounded up to whole 4-byte words.
uint32_t BitmapSourceCode(const BitmapInfoHeader& info, const uint32_t masks[3]);
uint32_t BitmapRowPadding(const BitmapInfoHeader& info);
// Whether the header in front of a bitmap picture of `bytes` bytes describes the picture the
// caller declared: its code, width and height, with every row inside the bytes. The stages
// read the header's row padding and pixel offset, so nothing else may reach them.
bool BitmapMatches(const PictureFormat& declared, const uint8_t* picture, uint32_t bytes);
// FormatSize without the 32-bit wrap, to refuse formats whose byte counts would wrap.
uint64_t FormatBytes(uint32_t code, uint64_t width, uint64_t height, uint64_t padding);
// Where the pixels of a bitmap start: after the header, and after three masks for bit fields.
inline int BitmapPixelOffset(uint32_t code, uint32_t compression) {
  return code == CF_RGB565_BMP || compression == kBiBitfields ? 52 : 40;
}
// Writes the header of bitmap code 97-100 for width x |height| and returns where the pixel
// rows start; *padding gets the bytes after each row.
uint8_t* WriteBitmapHeader(uint32_t code, int32_t width, int32_t height, int* padding,
                           uint8_t* destination);

// Planners by source code; false: the pair is refused.
bool DestinationFits(const PlanRequest& request);
bool PlanFromYuv(const PlanRequest& request, Plan& plan);
bool PlanFromRgb(const PlanRequest& request, Plan& plan);
// The scaling entry of a scale code (null: no scaler for it).
ScalerFn ScalerFor(uint32_t code);

class ColorConverter final : public IColorConverter {
 public:
  explicit ColorConverter(int cpuClass, int isa);
  ~ColorConverter();

  int IsSupported(const uint32_t* format) override;
  int Convert(const PictureDescriptor* picture, uint32_t* consumed, uint32_t last) override;
  int GetConverted(PictureDescriptor** picture, uint64_t* sequence, uint32_t* last) override;
  int GetQueuedCount(uint32_t* count) override;
  int SetSourceFormat(uint32_t code, int32_t width, int32_t height, uint32_t headerOffset,
                      uint32_t padding, uint32_t interlaced) override;
  int SetSourceFromBitmapInfoHeader(const void* header, uint32_t interlaced) override;
  int SetDestinationFormat(uint32_t code, int32_t width, int32_t height, uint32_t headerOffset,
                           uint32_t padding, uint32_t interlaced) override;
  int SetOutputBuffer(uint8_t* buffer, int32_t capacity) override;
  int SetEndOfStream(uint32_t flag) override;
  int ResetQueue() override;
  int Reset() override;
  int GetSourceFormat(uint32_t* code, int32_t* width, int32_t* height, uint32_t* headerOffset,
                      uint32_t* padding, uint32_t* interlaced) override;
  int GetSourceSize(uint32_t* size) override;
  int GetDestinationFormat(uint32_t* code, int32_t* width, int32_t* height, uint32_t* headerOffset,
                           uint32_t* padding, uint32_t* interlaced) override;
  int GetDestinationSize(uint32_t* size) override;

  int CpuClass() const { return cpuClass_; }
  const Plan& CurrentPlan() const { return plan_; }
  // The vector forms when the class has them and `count` is a whole number of `step`s,
  // else the plain forms: a vector form never sees a partial step.
  const ConverterKernels& Kernels(int count, int step) const {
    return count % step == 0 ? vector_ : PlainKernels();
  }
  const ConverterKernels& VectorKernels() const { return vector_; }
  // Working memory of a stage routine, kept between pictures.
  uint8_t* Scratch(size_t bytes) const;

 private:
  int StoreFormat(PictureFormat& target, const PictureFormat& given);
  bool PlanConversion();
  // The planned stage buffers, made once a picture of the planned size came.
  bool AllocateStages();
  void FreeBuffers();

  const int cpuClass_;
  const ConverterKernels& vector_;
  PictureFormat source_;
  PictureFormat destination_;
  Plan plan_;
  uint32_t sourceSize_ = 0;
  uint32_t destinationSize_ = 0;
  uint32_t stage1Size_ = 0, stage2Size_ = 0;
  std::unique_ptr<uint8_t[]> stage1_, stage2_;
  uint8_t* stage1Start_ = nullptr;
  uint8_t* stage2Start_ = nullptr;
  ConvertedPictureQueue queue_;
  PictureDescriptor handedOut_;
  mutable std::vector<uint8_t> scratch_;
};

}  // namespace kalem
