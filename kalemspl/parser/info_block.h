// The record of every parsed header: a fixed head naming the header and the place
// of its start code in the source, in front of the header's fields.
#pragma once

#include <array>
#include <cstdint>

namespace kalem {

// Ids of the headers the parsers read.
enum InfoBlockId : uint32_t {
  kAc3FrameId = 1,
  kMpegAudioFrameId = 2,
  kLpcmAudioId = 3,
  kSequenceHeaderId = 16,
  kGroupOfPicturesId = 17,
  kPictureHeaderId = 18,
  kSequenceDisplayExtensionId = 19,
  kSequenceScalableExtensionId = 20,
  kSequenceExtensionId = 21,
  kPictureCodingExtensionId = 22,
  kQuantMatrixExtensionId = 23,
  kCopyrightExtensionId = 24,
  kPictureDisplayExtensionId = 25,
  kPictureSpatialScalableExtensionId = 26,
  kPictureTemporalScalableExtensionId = 27,
  kSequenceEndId = 28,
  kVideoStreamInfoId = 29,
  kTsPacketHeaderId = 48,
  kAdaptationFieldId = 49,
  kAssociationSectionId = 50,
  kAccessSectionId = 51,
  kMapSectionId = 52,
  kPrivateSectionId = 53,
  kProgramTableId = 54,
  kProgramStreamsId = 55,
  kPackHeaderId = 64,
  kSystemHeaderId = 65,
  kPesHeaderId = 66,
  kPacketHeaderId = 67,
  kProgramEndId = 68,
};

// Handlers and attached objects index their tables by id below this bound.
inline constexpr uint32_t kInfoBlockIdLimit = 100;

// A time stamp further than this (90 kHz, 0.78 s) from the one before starts a new time
// base: files joined, each with its own clock.
inline constexpr int64_t kTimeBaseJump = 70000;
// The streams of one part start within this of each other (90 kHz, 5 s): a join one
// stream meets further from another's is its own gap, not the one they share.
inline constexpr int64_t kSameJoin = 450000;

// Whether a unit at `time` in the pack clock's run `run` after one of its stream at
// `previous` in `previousRun` leaps forward on a clock that ran on (runs: see
// TimingRecord): the stream paused (a recorder switched it away and back), the input's
// time did not jump.
inline bool ResumesAfterPause(int64_t previous, int64_t previousRun, int64_t time, int64_t run) {
  return run >= 0 && run == previousRun && time > previous;
}

struct ParserInfoBlock {
  uint32_t id = 0;
  uint32_t size = 0;      // bytes of the fields behind `data`
  void* data = nullptr;   // the header's fields; null for headers without any
  uint32_t step = 0;      // bytes of the header read so far while it is incomplete
  int64_t position = -1;  // source offset of the first byte of the start code
  int64_t counter = 0;    // parsed-bytes counter of that byte

  template <class Fields>
  const Fields& As() const {
    return *static_cast<const Fields*>(data);
  }
};

// The handlers of an object that takes info blocks: one member function per id, all
// starting at a fallback; derived classes set their own.
template <class Owner, class... Args>
class BlockHandlers {
 public:
  using Handler = uint32_t (Owner::*)(ParserInfoBlock&, Args...);

  explicit BlockHandlers(Handler fallback) { table_.fill(fallback); }
  template <class Derived>
  void Set(uint32_t id, uint32_t (Derived::*handler)(ParserInfoBlock&, Args...)) {
    table_[id] = static_cast<Handler>(handler);
  }
  // The caller refuses ids beyond the table first.
  uint32_t Call(Owner& owner, ParserInfoBlock& block, Args... args) const {
    return (owner.*table_[block.id])(block, args...);
  }

 private:
  std::array<Handler, kInfoBlockIdLimit> table_;
};

// A block with its fields behind it, as the parsers embed them.
template <class Fields, uint32_t Id>
struct InfoBlock {
  InfoBlock() {
    head.id = Id;
    head.size = sizeof(Fields);
    head.data = &fields;
  }
  InfoBlock(const InfoBlock&) = delete;
  InfoBlock& operator=(const InfoBlock&) = delete;

  ParserInfoBlock head;
  Fields fields{};
};

// A header that carries nothing but its place.
template <uint32_t Id>
struct EmptyInfoBlock {
  EmptyInfoBlock() { head.id = Id; }
  ParserInfoBlock head;
};

}  // namespace kalem
