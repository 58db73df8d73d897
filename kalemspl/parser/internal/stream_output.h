// The unit cutter of a parser: keeps the bytes the parser consumed and cuts them
// into output units, one per accepted header (mode 0) or of a fixed size (mode 1),
// each carrying the timing the packet-header parser had when its header was found.
// Each parser kind has its own accept rule (AddEntry); this base accepts everything.
#pragma once

#include <cstdint>

#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/internal/byte_buffer.h"
#include "kalemspl/parser/internal/ref_counted.h"
#include "kalemspl/parser/internal/timing_record.h"

namespace kalem {

// One accepted header (an entry) or one output unit; -1 means not set.
struct StreamUnitEntry {
  uint32_t kind = UINT32_MAX;  // id of the info block that opened it
  int64_t pts = -1;
  int64_t dts = -1;
  int64_t unitNumber = -1;
  int64_t order = -1;
  int64_t ms = -1;
  int64_t position = -1;          // stream position of the header's first byte
  int64_t counter = -1;           // parsed-bytes counter of that byte
  int64_t clockRun = -1;          // see TimingRecord
  int32_t length = -1;            // bytes of the unit
  const uint8_t* data = nullptr;  // set when the unit is handed out
};

class StreamOutput : public RefCounted {
 public:
  StreamOutput() = default;
  ~StreamOutput() override;

  enum Mode : uint32_t { kUnitPerEntry = 0, kFixedSize = 1 };

  // Empties the output and starts it over an own buffer or the caller's block.
  uint32_t Open(uint32_t mode, int32_t bufferSize, int32_t unitSize);
  uint32_t OpenExternal(uint32_t mode, uint8_t* block, int32_t size, int32_t unitSize);
  void Close();
  bool IsActive() const { return active_; }
  // A change starts the output over, but an output switched on keeps the tail of the
  // bytes fed while it was off; switching on needs a buffer.
  uint32_t SetActive(bool on);

  // The next complete unit; `last` when the stream has ended and it is the final one.
  uint32_t GetUnit(const StreamUnitEntry** unit, int64_t* sequence, bool* last);
  // The unit handed out comes again next time.
  void UngetUnit();
  void ReleaseUnit();
  int32_t UnitCount() const { return units_.write - units_.read; }

  // Offers a parsed header with the tracker's record (or null): 0 accepted or refused,
  // 1 when the output has ended or cannot grow.
  virtual uint32_t AddEntry(const ParserInfoBlock& block, const TimingRecord* record);

  // The parser's consumed bytes; position and counter belong to data[0].
  uint32_t Feed(const uint8_t* data, int32_t length, int64_t position, int64_t counter);
  void EndOfStream();
  // Before data from another place: the window start stays.
  void ResetForSeek();
  void Reset();

  bool HasEnded() const { return ended_; }
  // Bytes before the window start are never output; -1: not set.
  int64_t WindowStart() const { return windowStart_; }
  void SetWindowStart(int64_t position) { windowStart_ = position; }

 protected:
  // The part every accept rule shares: false when the block is refused for lying
  // before the window or the output not taking blocks; `result` is then the answer.
  bool InWindow(const ParserInfoBlock& block, uint32_t* result) const;
  // `length`: the unit's length when its header tells it, else -1; the next header
  // gives the real one (bytes between units go with the unit before them).
  uint32_t AppendEntry(const ParserInfoBlock& block, const TimingRecord* record,
                       int32_t length = -1);

 private:
  struct List {
    StreamUnitEntry* items = nullptr;
    int32_t read = 0;
    int32_t write = 0;
    int32_t capacity = 0;
  };
  static constexpr int32_t kListStep = 100;
  static constexpr int32_t kHeaderTail = 512;  // more than the longest header

  uint32_t Start(uint32_t mode, int32_t unitSize, bool haveBlock);
  static bool OpenList(List& list);
  static bool CompactList(List& list, bool fillFree);
  void ClearUnits();
  int64_t WindowOffset(int64_t position, int64_t counter) const;
  void KeepTailAndWrite(const uint8_t* data, int32_t length);
  bool AddUnit();
  uint32_t CutFixedUnits(int32_t available);
  uint32_t CutEntryUnits(int32_t available);
  void AssignTimes(StreamUnitEntry& unit);
  static void CopyTiming(StreamUnitEntry& to, const StreamUnitEntry& from);

  ByteBuffer buffer_;
  uint32_t mode_ = kUnitPerEntry;
  List units_;
  List entries_;
  int32_t unitSize_ = 0;
  bool ended_ = false;
  bool active_ = false;
  bool unitOut_ = false;
  int64_t windowStart_ = -1;
  int64_t nextUnitCounter_ = -1;
  int64_t unitSequence_ = 0;
  // Bytes of the cut units not yet released: the bytes after them are the uncut ones.
  int64_t unitBytes_ = 0;
};

}  // namespace kalem
