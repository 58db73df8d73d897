// The passes over an input before its units are used: one until the stream detector
// knows the stream, then the measuring passes. Only the last measuring pass, which
// begins once every stream is timed, follows the dispatcher's jumps: a stream whose
// first unit lay behind a jump would take a later unit for its first and come out
// short. The splitter surveys its input this way when it connects, mpegscan before
// it lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kalemspl/parser/parser_manager.h"

namespace kalem {

// Where the passes read: a place in the input that reading does not move.
class SurveyInput {
 public:
  // Up to `size` bytes at the place, 0 at the end of the input; false when reading fails.
  virtual bool ReadAtPlace(uint8_t* buffer, int32_t size, int32_t* got) = 0;
  virtual void AdvancePlace(int32_t count) = 0;
  virtual void MovePlace(int64_t position) = 0;

 protected:
  ~SurveyInput() = default;
};

class InputSurvey {
 public:
  static constexpr int32_t kReadSize = 16384;
  // The places a dispatcher may send the reading to in one pass or one seek search: a
  // damaged stream can keep asking for new ones for ever.
  static constexpr int kMaxJumps = 256;

  // Both are borrowed for the survey's life.
  InputSurvey(ParserManager& manager, SurveyInput& input);
  // False when the read buffer cannot be had.
  bool Allocate();
  // From the input's place until the detector knows the stream. Each pass answers 0,
  // the parser's failure, or 1 when reading fails.
  uint32_t FindStream();
  // From the first byte: until every stream is timed, then, following the
  // dispatcher's jumps, until it has measured the input.
  uint32_t Measure();
  // The chain and the input back at the first byte.
  void Restart();

 private:
  // Reads and parses until done() holds, the input ends for good or the dispatcher has
  // jumped kMaxJumps times; `jumps`: reading goes on where the dispatcher asks.
  uint32_t Pass(const std::function<bool()>& done, bool jumps);
  // Whether the dispatcher asked for a place, which is then where reading goes on.
  bool TakePendingPosition();

  ParserManager& manager_;
  SurveyInput& input_;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace kalem
