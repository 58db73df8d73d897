// The second parser of a chain: it sees every header the parser dispatches, keeps
// the ones that describe the stream, works out the stream's type code and declares
// itself done once it has seen enough. Handlers are chosen by info-block id.
#pragma once

#include <array>
#include <cstdint>

#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/ref_counted.h"

namespace kalem {

class StreamDetector : public RefCounted {
 public:
  bool IsDone() const { return done_; }
  // 1 while not done.
  uint32_t GetStreamType(uint32_t* type) const;
  uint16_t FirstIdentifier() const { return firstIdentifier_; }
  uint16_t StreamIdentifier() const { return streamIdentifier_; }
  // The kept description of the stream; it stays owned by the detector. 1 while not done.
  virtual uint32_t GetStreamInfo(const ParserInfoBlock** info) const;
  virtual void EndOfData() { done_ = true; }

  // A done detector takes no more blocks; ids beyond the table are ignored.
  uint32_t DispatchInfoBlock(ParserInfoBlock* block);

 protected:
  using Handler = uint32_t (StreamDetector::*)(ParserInfoBlock& block);

  StreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);

  template <class Derived>
  void SetHandler(uint32_t id, uint32_t (Derived::*handler)(ParserInfoBlock&)) {
    handlers_[id] = static_cast<Handler>(handler);
  }
  void SetDone() { done_ = true; }
  void SetStreamType(uint32_t type) { type_ = type; }
  uint32_t StreamType() const { return type_; }

 private:
  uint32_t Ignore(ParserInfoBlock&) { return 0; }

  std::array<Handler, kInfoBlockIdLimit> handlers_;
  uint32_t type_ = 0;
  uint16_t firstIdentifier_;
  uint16_t streamIdentifier_;
  bool done_ = false;
};

}  // namespace kalem
