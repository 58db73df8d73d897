/*
 * Works out what kind of audio or video an elementary stream holds from the info blocks of its
 * first headers, and keeps copies of those headers for the caller. Blocks come in through
 * DispatchInfoBlock until a handler declares the detector done; only then do GetStreamType and
 * GetStreamInfo answer. Audio is settled by a single frame header, whereas video collects a
 * sequence header and its extensions until a picture, a sequence end or the end of data closes the
 * set.
 */
#include "kalemspl/parser/internal/stream_detector.h"

#include <cstring>
#include <new>

#include "kalemspl/parser/internal/parse_status.h"

namespace kalem {

StreamDetector::StreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier)
    : firstIdentifier_(firstIdentifier), streamIdentifier_(streamIdentifier) {}

uint32_t StreamDetector::GetStreamType(uint32_t* type) const {
  if (!done_) return kParseFailed;
  *type = type_;
  return kParseOk;
}

uint32_t StreamDetector::GetStreamInfo(const ParserInfoBlock**) const { return kParseFailed; }

uint32_t StreamDetector::DispatchInfoBlock(ParserInfoBlock* block) {
  if (block == nullptr) return kParseFailed;
  // Once done, further blocks are accepted but ignored, which keeps the type and the copied
  // headers as they were. Ids beyond the table are no error here either.
  if (done_ || block->id >= kInfoBlockIdLimit) return kParseOk;
  return handlers_.Call(*this, *block);
}

namespace {

// Keeps a copy of the first block of a kind; false when memory runs out.
template <class Block>
bool KeepFirst(std::unique_ptr<Block>& copy, const ParserInfoBlock& block) {
  if (!copy) copy.reset(new (std::nothrow) Block);
  if (!copy) return false;
  // Copies on every call, even into an existing block. The first header survives because the
  // handlers finish the detector right after a successful copy.
  std::memcpy(&copy->fields, block.data, sizeof copy->fields);
  return true;
}

}  // namespace

AudioStreamDetector::AudioStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier)
    : StreamDetector(firstIdentifier, streamIdentifier) {
  handlers_.Set(kMpegAudioFrameId, &AudioStreamDetector::OnMpegAudio);
  handlers_.Set(kLpcmAudioId, &AudioStreamDetector::OnLpcm);
  handlers_.Set(kAc3FrameId, &AudioStreamDetector::OnAc3);
}

uint32_t AudioStreamDetector::OnMpegAudio(ParserInfoBlock& block) {
  // When memory runs out the detector stays undecided and reports no error, so the next frame gets
  // another try.
  if (!KeepFirst(mpeg_, block)) return kParseOk;
  SetStreamType(mpeg_->fields.id == 1 ? 5 : 10);
  SetDone();
  return kParseOk;
}

uint32_t AudioStreamDetector::OnLpcm(ParserInfoBlock& block) {
  if (!KeepFirst(lpcm_, block)) return kParseOk;
  SetStreamType(14);
  SetDone();
  return kParseOk;
}

uint32_t AudioStreamDetector::OnAc3(ParserInfoBlock& block) {
  if (!KeepFirst(ac3_, block)) return kParseOk;
  SetStreamType(11);
  SetDone();
  return kParseOk;
}

uint32_t AudioStreamDetector::GetStreamInfo(const ParserInfoBlock** info) const {
  if (!IsDone() || info == nullptr) return kParseFailed;
  // At most one copy is set, as the first frame of whichever kind ends detection. The pointer
  // leads into the detector's own block and must not outlive it.
  if (mpeg_) *info = &mpeg_->head;
  else if (lpcm_) *info = &lpcm_->head;
  else if (ac3_) *info = &ac3_->head;
  return kParseOk;
}

VideoStreamDetector::VideoStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier)
    : StreamDetector(firstIdentifier, streamIdentifier) {
  handlers_.Set(kSequenceHeaderId, &VideoStreamDetector::OnSequenceHeader);
  handlers_.Set(kSequenceExtensionId, &VideoStreamDetector::OnSequenceExtension);
  handlers_.Set(kSequenceDisplayExtensionId, &VideoStreamDetector::OnDisplayExtension);
  handlers_.Set(kSequenceScalableExtensionId, &VideoStreamDetector::OnScalableExtension);
  handlers_.Set(kPictureHeaderId, &VideoStreamDetector::OnPictureOrEnd);
  handlers_.Set(kSequenceEndId, &VideoStreamDetector::OnPictureOrEnd);
}

uint32_t VideoStreamDetector::OnSequenceHeader(ParserInfoBlock& block) {
  if (!info_) info_.reset(new (std::nothrow) VideoStreamInfoBlock);
  if (!info_) return kParseOk;
  VideoStreamInfo& f = info_->fields;
  // A repeated sequence header starts the description over: clearing the flags disowns extensions
  // gathered after the earlier one.
  f.flags = 0;
  std::memcpy(&f.sequence, block.data, sizeof f.sequence);
  // Set after the copy, which would overwrite it. Version 1 and type 4 are provisional: a sequence
  // extension that follows turns them into 2 and 9, otherwise they stand.
  f.sequence.mpeg_version = 1;
  SetStreamType(4);
  return kParseOk;
}

uint32_t VideoStreamDetector::OnSequenceExtension(ParserInfoBlock& block) {
  // An extension without a preceding sequence header has nothing to extend and is dropped.
  if (!info_) return kParseOk;
  VideoStreamInfo& f = info_->fields;
  f.flags |= VideoStreamInfo::kHasSequenceExtension;
  std::memcpy(&f.extension, block.data, sizeof f.extension);
  f.sequence.mpeg_version = 2;
  SetStreamType(9);
  return kParseOk;
}

uint32_t VideoStreamDetector::OnDisplayExtension(ParserInfoBlock& block) {
  if (!info_) return kParseOk;
  info_->fields.flags |= VideoStreamInfo::kHasDisplayExtension;
  std::memcpy(&info_->fields.display, block.data, sizeof info_->fields.display);
  return kParseOk;
}

uint32_t VideoStreamDetector::OnScalableExtension(ParserInfoBlock& block) {
  if (!info_) return kParseOk;
  // The flag tells readers that this part of the block is filled.
  info_->fields.flags |= VideoStreamInfo::kHasScalableExtension;
  std::memcpy(&info_->fields.scalable, block.data, sizeof info_->fields.scalable);
  return kParseOk;
}

// A picture means the sequence's extensions are over, so the type can no longer change from 4 to
// 9. Pictures met before any sequence header are passed over, and detection goes on.
uint32_t VideoStreamDetector::OnPictureOrEnd(ParserInfoBlock&) {
  if (info_) SetDone();
  return kParseOk;
}

// Settles a stream that stops after its sequence header, before any picture came.
void VideoStreamDetector::EndOfData() {
  if (info_) SetDone();
}

uint32_t VideoStreamDetector::GetStreamInfo(const ParserInfoBlock** info) const {
  if (!IsDone()) return kParseFailed;
  *info = &info_->head;
  return kParseOk;
}

}  // namespace kalem
