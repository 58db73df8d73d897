/*
 * Converts pictures by running a plan of up to three stages: first, scale and last. Once both
 * formats are set, StoreFormat has PlanConversion choose the stages, compute their sizes and
 * allocate the queue. Convert then passes each picture through the stages into a queue record,
 * which GetConverted hands out in turn. Setting a format again makes a new plan and frees the
 * buffers of the old one, so pictures should be collected before that.
 */
#include "kalemdec/converter/internal/converter.h"

#include <climits>
#include <cstring>
#include <new>

namespace kalem {
namespace {

bool IsYuv(uint32_t code) { return code >= CF_YV12 && code <= CF_YUV411P; }

// The palette bitmap, code 96, falls outside these ranges, so it is refused as a source.
bool HasPlanner(uint32_t code) {
  return IsYuv(code) || IsBitmapCode(code) || (code >= CF_RGB555 && code <= CF_RGB32);
}

// Output paddings follow from which stages come after: a stage that writes the destination
// gets its padding, one that writes a stage buffer none.
void AssignPaddings(Plan& plan, int32_t destinationPadding) {
  const bool scaleFollows = plan.scale.code != 0, lastFollows = plan.last.code != 0;
  if (plan.first.code != 0)
    plan.first.padding = scaleFollows || lastFollows ? 0 : destinationPadding;
  if (scaleFollows) plan.scale.padding = lastFollows ? 0 : destinationPadding;
  if (lastFollows) plan.last.padding = destinationPadding;
}

// A stage buffer of `size` bytes and 1024 spare, used from a 32-byte boundary.
bool AllocateStage(uint32_t size, std::unique_ptr<uint8_t[]>& buffer, uint8_t*& start) {
  // The spare bytes also cover the up to 31 lost to alignment. `start` points into the buffer,
  // which stays the owner.
  buffer.reset(new (std::nothrow) uint8_t[size + 1024]);
  start = buffer ? Align32(buffer.get()) : nullptr;
  return buffer != nullptr;
}

}  // namespace

bool CreateColorConverter(IColorConverter** converter) {
  if (*converter != nullptr) return false;
  *converter = new (std::nothrow) ColorConverter(CurrentConverterClass(), CurrentConverterIsa());
  return *converter != nullptr;
}

bool DestroyColorConverter(IColorConverter** converter) {
  // The interface's destructor is protected and not virtual, so the delete has to go through the
  // concrete class. A null pointer is harmless here.
  delete static_cast<ColorConverter*>(*converter);
  *converter = nullptr;
  return true;
}

// The kernels are chosen once, at construction; later changes to the overrides affect only
// converters created afterwards.
ColorConverter::ColorConverter(int cpuClass, int isa)
    : cpuClass_(cpuClass), vector_(KernelsFor(cpuClass, isa)) {}

ColorConverter::~ColorConverter() { Reset(); }

int ColorConverter::IsSupported(const uint32_t* format) {
  const uint32_t code = *format;
  const bool known = (code >= CF_YV12 && code <= CF_YUV411P) ||
                     (code >= CF_RGB555_BMP && code <= CF_RGB32_BMP) ||
                     (code >= CF_RGB555 && code <= CF_RGB32);
  return known ? 0 : 1;
}

int ColorConverter::SetSourceFormat(uint32_t code, int32_t width, int32_t height,
                                    uint32_t headerOffset, uint32_t padding, uint32_t interlaced) {
  return StoreFormat(source_, {code, width, height, interlaced, headerOffset, padding});
}

int ColorConverter::SetDestinationFormat(uint32_t code, int32_t width, int32_t height,
                                         uint32_t headerOffset, uint32_t padding,
                                         uint32_t interlaced) {
  return StoreFormat(destination_, {code, width, height, interlaced, headerOffset, padding});
}

int ColorConverter::SetSourceFromBitmapInfoHeader(const void* header, uint32_t interlaced) {
  if (header == nullptr) return 1;
  BitmapInfoHeader info;
  // Copied because the caller's memory may not be aligned for the struct.
  std::memcpy(&info, header, sizeof(info));
  if (info.biSize != sizeof(info)) return 1;
  uint32_t masks[3] = {};
  if (info.biCompression == kBiBitfields) {
    // With BI_BITFIELDS the caller must supply 52 readable bytes: the 40-byte header and the three
    // masks behind it.
    std::memcpy(masks, static_cast<const uint8_t*>(header) + sizeof(info), sizeof(masks));
  }
  const uint32_t code = BitmapSourceCode(info, masks);
  if (code == 0 || info.biHeight == 0) return 1;
  return StoreFormat(source_,
                     {code, info.biWidth, info.biHeight, interlaced, 0, BitmapRowPadding(info)});
}

// Stores one side and plans as soon as the other is known. The first of the two calls therefore
// succeeds without a check of the format, and an impossible pair is reported by the second.
int ColorConverter::StoreFormat(PictureFormat& target, const PictureFormat& given) {
  PictureFormat& other = &target == &source_ ? destination_ : source_;
  const PictureFormat saved = other;
  target = given;
  if (other.code == 0 || PlanConversion()) return 0;
  // Reset clears both sides, so the other one is put back from its copy. After a failure the
  // caller needs to set only the refused side again.
  Reset();
  other = saved;
  return 1;
}

bool ColorConverter::PlanConversion() {
  // Cleared first, so that a refused request leaves no stages of the old plan behind.
  plan_ = {};
  const PictureFormat& s = source_;
  const PictureFormat& d = destination_;
  if (!HasPlanner(s.code) || s.width < 1 || s.height == 0 || d.width < 1 || d.height == 0) {
    return false;
  }
  const uint32_t sw = s.width, sh = Rows(s.height), dw = d.width, dh = Rows(d.height);
  // Size and direction are judged apart. From 320 x 240 to 320 x -240 the row counts match, so
  // nothing is scaled, but the signs differ, so the picture is turned over.
  const PlanRequest request{
      s, d, sw, sh, dw, dh, sw != dw || sh != dh, (s.height < 0) != (d.height < 0)};
  Plan plan;
  plan.sourceWidth = sw;
  plan.sourceHeight = sh;
  plan.destinationWidth = dw;
  plan.destinationHeight = dh;
  if (!(IsYuv(s.code) ? PlanFromYuv(request, plan) : PlanFromRgb(request, plan))) return false;
  if (plan.scale.code != 0 && (plan.scale.run = ScalerFor(plan.scale.code)) == nullptr) {
    return false;
  }
  // Has to come before the sizes below, which count each stage's row padding.
  AssignPaddings(plan, static_cast<int32_t>(d.padding));
  const uint64_t sourceBytes = FormatBytes(s.code, sw, sh, s.padding);
  const uint64_t firstSize =
      FormatBytes(plan.first.code, sw, sh, static_cast<uint32_t>(plan.first.padding));
  const uint64_t scaleSize =
      FormatBytes(plan.scale.code, dw, dh, static_cast<uint32_t>(plan.scale.padding));
  const uint64_t lastSize =
      FormatBytes(plan.last.code, dw, dh, static_cast<uint32_t>(plan.last.padding));
  const bool hasScale = plan.scale.code != 0, hasLast = plan.last.code != 0;
  // The last stage in use writes the destination, so its output size is the picture size there.
  const uint64_t lastOutput = hasLast ? lastSize : hasScale ? scaleSize : firstSize;
  const uint64_t destinationBytes = d.headerOffset + lastOutput;
  // Byte counts travel as signed 32-bit values, and buffers get 1024 spare bytes.
  constexpr uint64_t kMostBytes = INT32_MAX - 1024;
  // The sums are made in 64 bits, so an oversized format is refused here before the casts below
  // could cut it short. The last stage's size is covered through destinationBytes.
  for (uint64_t bytes : {sourceBytes + s.headerOffset, firstSize, scaleSize, destinationBytes}) {
    if (bytes > kMostBytes) return false;
  }
  plan_ = plan;
  // AllocateStages keeps a buffer that already exists, so one sized for the old plan must go or it
  // would be reused at the wrong size.
  FreeBuffers();
  sourceSize_ = static_cast<uint32_t>(sourceBytes == 0 ? 0 : sourceBytes + s.headerOffset);
  destinationSize_ = static_cast<uint32_t>(destinationBytes);
  // The stage buffers, sized from the source's declared height, wait for the first picture that
  // has that size: a header alone makes no large allocation.
  stage2Size_ = hasLast && hasScale ? static_cast<uint32_t>(scaleSize) : 0;
  // Stage 1 is needed only when another stage reads what the first wrote, and stage 2 only between
  // scaling and a last stage. A plan with just a first stage writes straight to the destination
  // and needs neither.
  stage1Size_ =
      (hasLast || hasScale) && plan.first.code != 0 ? static_cast<uint32_t>(firstSize) : 0;
  return queue_.Allocate(destinationSize_) == 0;
}

// Called for each picture but allocates only what is still absent. If the second allocation fails,
// the first buffer is kept for the next attempt.
bool ColorConverter::AllocateStages() {
  if (stage2Size_ != 0 && !stage2_ && !AllocateStage(stage2Size_, stage2_, stage2Start_))
    return false;
  return stage1Size_ == 0 || stage1_ || AllocateStage(stage1Size_, stage1_, stage1Start_);
}

void ColorConverter::FreeBuffers() {
  queue_.Free();
  stage1_.reset();
  stage2_.reset();
  stage1Start_ = stage2Start_ = nullptr;
}

// Forgets the formats and the plan as well as the buffers, whereas ResetQueue leaves formats and
// plan in place.
int ColorConverter::Reset() {
  FreeBuffers();
  source_ = {};
  destination_ = {};
  plan_ = {};
  sourceSize_ = destinationSize_ = stage1Size_ = stage2Size_ = 0;
  return 0;
}

int ColorConverter::Convert(const PictureDescriptor* picture, uint32_t* consumed, uint32_t last) {
  // Compared as signed values: an allocation size of 0x80000000 or more turns negative and is
  // refused, since sourceSize_ never goes beyond the signed range.
  if (source_.code == 0 || destination_.code == 0 || picture == nullptr ||
      picture->outputBase == nullptr ||
      static_cast<int32_t>(picture->allocationSize) < static_cast<int32_t>(sourceSize_)) {
    return 1;
  }
  const uint8_t* input = picture->outputBase + source_.headerOffset;
  if (IsBitmapCode(source_.code) &&
      !BitmapMatches(source_, input, picture->allocationSize - source_.headerOffset)) {
    return 1;
  }
  // Done before a record is begun, so a failed allocation doesn't leave a half-written one in the
  // queue.
  if (!AllocateStages()) return 1;
  QueueRecord* record = nullptr;
  if (queue_.BeginWrite(&record, last) != 0) return 1;
  PictureDescriptor& out = record->picture;
  out.format = destination_.code;
  out.allocationSize = destinationSize_;
  out.time = picture->time;
  out.codingType = picture->codingType;
  out.fieldFlag = picture->fieldFlag;
  out.repeatedFields = picture->repeatedFields;
  out.progressiveFrame = picture->progressiveFrame;
  out.aspectRatioInformation = picture->aspectRatioInformation;
  const Plan& p = plan_;
  uint8_t* const destination = out.outputBase + destination_.headerOffset;
  // `input` and `inputPadding` follow the data: after each stage they describe what it just wrote.
  // With all three stages the path is source, stage 1, stage 2, destination; with no scaling, the
  // last stage reads stage 1 directly.
  int inputPadding = static_cast<int>(source_.padding);
  if (p.first.code != 0) {
    const bool later = p.scale.code != 0 || p.last.code != 0;
    uint8_t* output = later ? stage1Start_ : destination;
    p.first.run(*this, input, output, p.first.width, p.first.height, inputPadding, p.first.padding);
    input = output;
    inputPadding = p.first.padding;
  }
  if (p.scale.code != 0) {
    uint8_t* output = p.last.code != 0 ? stage2Start_ : destination;
    p.scale.run(*this, input, output, source_.interlaced != 0, destination_.interlaced != 0,
                inputPadding, p.scale.padding);
    input = output;
    inputPadding = p.scale.padding;
  }
  if (p.last.code != 0) {
    p.last.run(*this, input, destination, p.last.width, p.last.height, inputPadding,
               p.last.padding);
  }
  // The record is committed only after the final stage has written its pixels. The failing returns
  // above leave *consumed untouched.
  queue_.CommitWrite();
  *consumed = picture->allocationSize;
  return 0;
}

int ColorConverter::GetConverted(PictureDescriptor** picture, uint64_t* sequence, uint32_t* last) {
  QueueRecord* record = nullptr;
  if (queue_.Count() == 0 || queue_.BeginRead(&record, sequence, last) != 0) return 1;
  // The descriptor is copied into a member so the pointer given out survives EndRead. The pixels
  // are not copied: outputBase still refers to the memory the record used.
  handedOut_ = record->picture;
  *picture = &handedOut_;
  queue_.EndRead();
  return 0;
}

int ColorConverter::GetQueuedCount(uint32_t* count) {
  *count = queue_.Count();
  return 0;
}

int ColorConverter::SetOutputBuffer(uint8_t* buffer, int32_t capacity) {
  return queue_.AttachBuffer(buffer, capacity);
}

int ColorConverter::SetEndOfStream(uint32_t flag) {
  queue_.MarkEndOfStream(flag);
  return 0;
}

int ColorConverter::ResetQueue() {
  queue_.Clear();
  return 0;
}

namespace {
void CopyOut(const PictureFormat& f, uint32_t* code, int32_t* width, int32_t* height,
             uint32_t* headerOffset, uint32_t* padding, uint32_t* interlaced) {
  *code = f.code;
  *width = f.width;
  *height = f.height;
  *headerOffset = f.headerOffset;
  *padding = f.padding;
  *interlaced = f.interlaced;
}
}  // namespace

int ColorConverter::GetSourceFormat(uint32_t* code, int32_t* width, int32_t* height,
                                    uint32_t* headerOffset, uint32_t* padding,
                                    uint32_t* interlaced) {
  CopyOut(source_, code, width, height, headerOffset, padding, interlaced);
  return 0;
}

int ColorConverter::GetDestinationFormat(uint32_t* code, int32_t* width, int32_t* height,
                                         uint32_t* headerOffset, uint32_t* padding,
                                         uint32_t* interlaced) {
  CopyOut(destination_, code, width, height, headerOffset, padding, interlaced);
  return 0;
}

// Zero until both formats are set and planned; afterwards it includes the header offset.
int ColorConverter::GetSourceSize(uint32_t* size) {
  *size = sourceSize_;
  return 0;
}

int ColorConverter::GetDestinationSize(uint32_t* size) {
  *size = destinationSize_;
  return 0;
}

// Grows on demand and never shrinks. The memory is shared by all callers on this converter, and a
// larger request may move it, so a pointer from an earlier call must not be used after a new one.
uint8_t* ColorConverter::Scratch(size_t bytes) const {
  if (scratch_.size() < bytes) scratch_.resize(bytes);
  return scratch_.data();
}

}  // namespace kalem
