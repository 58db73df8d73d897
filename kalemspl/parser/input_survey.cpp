/*
 * Drives the parser manager over an input in bounded reads until a given condition holds.
 * FindStream and Measure only choose that condition and whether jumps are followed; the loop in
 * Pass does the work. The input's place and the parser's start position must move together, which
 * Restart and TakePendingPosition see to.
 */
#include "kalemspl/parser/input_survey.h"

#include <new>

#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/internal/stream_detector.h"
#include "kalemspl/parser/internal/stream_dispatcher.h"

namespace kalem {

InputSurvey::InputSurvey(ParserManager& manager, SurveyInput& input)
    : manager_(manager), input_(input) {}

bool InputSurvey::Allocate() {
  buffer_.reset(new (std::nothrow) uint8_t[kReadSize]);
  return buffer_ != nullptr;
}

uint32_t InputSurvey::FindStream() {
  StreamDetector* detector = manager_.GetSecondParser();
  if (detector == nullptr) return kParseFailed;
  return Pass([detector] { return detector->IsDone(); }, false);
}

// Nothing is rewound between the passes: the second reads on where the first stopped. A missing
// tracker or dispatcher just drops its pass.
uint32_t InputSurvey::Measure() {
  // No jump before every stream is timed.
  if (PacketHeaderParser* tracker = manager_.GetPacketHeaderParser()) {
    const uint32_t result = Pass([tracker] { return tracker->IsActive(); }, false);
    if (result != kParseOk) return result;
  }
  StreamDispatcher* dispatcher = manager_.GetStreamDispatcher();
  if (dispatcher == nullptr) return kParseOk;
  return Pass([dispatcher] { return dispatcher->IsReady(); }, true);
}

void InputSurvey::Restart() {
  manager_.Reset();
  input_.MovePlace(0);
  manager_.SetStartPosition(0);
}

bool InputSurvey::TakePendingPosition() {
  StreamDispatcher* dispatcher = manager_.GetStreamDispatcher();
  int64_t position = 0;
  if (dispatcher == nullptr || dispatcher->TakePendingPosition(&position) != kParseOk) {
    return false;
  }
  input_.MovePlace(position);
  // A return to the first byte is a full restart; other places get the seek reset.
  if (position == 0) {
    manager_.Reset();
  } else {
    manager_.ResetForSeek();
  }
  manager_.SetStartPosition(position);
  return true;
}

uint32_t InputSurvey::Pass(const std::function<bool()>& done, bool jumps) {
  if (buffer_ == nullptr) return kParseFailed;
  bool ended = false;
  for (int jumped = 0; !done();) {
    // Past the bound the pass ends as it stands.
    if (jumps && TakePendingPosition() && ++jumped > kMaxJumps) return kParseOk;
    int32_t got = 0;
    if (!input_.ReadAtPlace(buffer_.get(), kReadSize, &got)) return kParseFailed;
    if (got == 0) {
      // A second end without a new place to read from ends the pass as it stands.
      if (ended) return kParseOk;
      ended = true;
      // This may satisfy done() or bring a new place to read from, so both are checked again.
      manager_.EndOfData();
      continue;
    }
    ended = false;
    int32_t used = 0;
    const uint32_t result = manager_.Parse(buffer_.get(), got, &used);
    if (result != kParseOk) return result;
    // Advances by what was parsed, so unused bytes are read again.
    input_.AdvancePlace(used);
    // A short read counts as the end, but only once all its bytes are used.
    if (got < kReadSize && used == got) manager_.EndOfData();
  }
  return kParseOk;
}

}  // namespace kalem
