/*
 * Routes header blocks by id through a table of member functions that derived classes fill, until
 * the done flag ends it.
 */
#include "kalemspl/parser/stream_detector.h"

#include "kalemspl/parser/parse_status.h"

namespace kalem {

StreamDetector::StreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier)
    : firstIdentifier_(firstIdentifier), streamIdentifier_(streamIdentifier) {
  // An id that gets no handler of its own then returns 0 instead of calling an unset pointer.
  handlers_.fill(&StreamDetector::Ignore);
}

uint32_t StreamDetector::GetStreamType(uint32_t* type) const {
  if (!done_) return kParseFailed;
  *type = type_;
  return kParseOk;
}

uint32_t StreamDetector::GetStreamInfo(const ParserInfoBlock**) const { return kParseFailed; }

uint32_t StreamDetector::DispatchInfoBlock(ParserInfoBlock* block) {
  if (block == nullptr) return kParseFailed;
  // The id test must precede the lookup, which checks no bounds.
  if (done_ || block->id >= kInfoBlockIdLimit) return kParseOk;
  return (this->*handlers_[block->id])(*block);
}

}  // namespace kalem
