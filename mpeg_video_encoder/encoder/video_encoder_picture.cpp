/*
 * Takes pictures in delivery order and writes them in coding order. EncodePicture first feeds the
 * new picture to the schedule and the reference list, then codes the next numbered picture if it
 * is there, together with the repeats that directly follow it. After the last picture is
 * submitted, further calls drain what remains, one such group at a time, until the end of the
 * sequence has been coded.
 */
#include "mpeg_video_encoder/encoder/video_encoder.h"

#include <cstring>

namespace venc {
namespace {

// Copies eight bytes in the machine's byte order; memcpy is used because a byte pointer promises
// no alignment. A null target is skipped.
void WriteTime(std::uint8_t* out, std::int64_t time) {
  if (out != nullptr) std::memcpy(out, &time, sizeof time);
}

}  // namespace

int VideoEncoder::SizeCodeOf(int width, int height) {
  if (width == 0 || height == 0) return currentSizeCode_;
  // The margin of 16 lets slightly smaller pictures pass as full size: with a format width of 720,
  // 704 is full width and 352 is half.
  const bool halfWidth = width < format_.width - 16;
  const bool halfHeight = height < format_.height - 16;
  return halfWidth ? (halfHeight ? 4 : 7) : (halfHeight ? 6 : 8);
}

// Numbers, loads and registers the delivered picture (and the repeats that
// travel with it). A picture the store cannot take is refused before its
// number is opened, so later pictures still fit the schedule.
bool VideoEncoder::AcceptInput(const std::uint8_t* picture, int width, int height, bool sceneCut,
                               bool repeat, bool last, std::int64_t time) {
  const int count = schedule_.CountToOpen(last);
  if (!references_.CanAccept(count)) return false;
  schedule_.Schedule(repeat, sceneCut, last, time);
  for (int i = 0; i < count; ++i) {
    // At most the first pass carries delivered pixels; later passes are repeats and load with a
    // null picture.
    const bool repeated = repeat || i > 0;
    const int number = schedule_.LastRegistered() + 1;
    Picture* accepted = references_.NewPicture(number, repeated);
    if (accepted == nullptr) return false;
    // Set again for each picture so that setter calls made since the last one take effect.
    if (preFilter_)
      preFilter_->SetStrength(preFilterWeight_ != 0 ? 4 : 0, preFilterWeight_, 0, preFilterLimit_);
    currentSizeCode_ = SizeCodeOf(width, height);
    if (!accepted->Load(currentSizeCode_, repeated, repeated ? nullptr : picture)) return false;
    // The caller's cut applies to the first picture of the batch alone. Measure needs the picture
    // loaded, so it comes after Load.
    const bool cut = detector_->Decide(i == 0 && sceneCut, accepted->Measure(), currentSizeCode_);
    if (!schedule_.Register(cut)) return false;
    flushSubmitted_ = last;
  }
  return schedule_.Resolve();
}

// Codes the ready picture and the repeats right behind it.
bool VideoEncoder::CodeReadyPictures(Picture* picture, int loadLevel, std::int64_t& firstTime) {
  // Read before the loop, because Release gives the picture back.
  firstTime = picture->Entry().inputTime;
  while (picture != nullptr) {
    ++nextPictureNumber_;
    endCoded_ = picture->GetEndOfSequenceFlag();
    preset_.AdaptToLoad(loadLevel);
    if (!pictureCoder_.CodePicture(*picture)) return false;
    if (picture->GetBypassFlag()) ++repeatCount_;
    references_.Release(picture->GetCodingNumber());
    picture = references_.Lookup(nextPictureNumber_);
    // A picture that is not a repeat ends the loop and waits for the next call.
    if (picture != nullptr && !picture->GetBypassFlag()) picture = nullptr;
  }
  return !bitWriter_.Overflowed();
}

bool VideoEncoder::EncodePicture(const std::uint8_t* picture, std::int32_t width,
                                 std::int32_t height, std::uint8_t, std::uint8_t sceneCut,
                                 std::uint8_t repeat, std::uint32_t timeLow, std::uint32_t timeHigh,
                                 std::uint8_t last, std::uint8_t* drained, std::uint8_t* output,
                                 std::int32_t outputSize, std::int32_t* bytesWritten,
                                 std::uint8_t* timeOut, std::int32_t* unused15,
                                 std::int32_t* unused16, std::int32_t loadLevel,
                                 std::int32_t* repeatCountOut) {
  *bytesWritten = 0;
  WriteTime(timeOut, kNoTime);
  if (unused15 != nullptr) *unused15 = -1;
  if (unused16 != nullptr) *unused16 = -1;
  if (endCoded_) {
    if (repeatCountOut != nullptr) *repeatCountOut = repeatCount_;
    *drained = 1;
    return true;
  }
  // Input stops after the last picture, so draining calls may pass any picture arguments.
  if (!flushSubmitted_) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    const std::int64_t time =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(timeHigh) << 32) | timeLow);
    if (!AcceptInput(picture, width, height, sceneCut != 0, repeat != 0, last != 0, time))
      return false;
  }
  Picture* ready = references_.Lookup(nextPictureNumber_);
  if (ready == nullptr) return true;
  // Checked only when there is something to code, so calls that merely fill the schedule need no
  // output buffer.
  if (output == nullptr || outputSize < 1 || !bitWriter_.Attach(output, outputSize)) return false;
  std::int64_t firstTime = kNoTime;
  if (!CodeReadyPictures(ready, loadLevel, firstTime)) return false;
  // Alignment comes first so that the byte count includes a partly filled last byte.
  bitWriter_.AlignToByte();
  *bytesWritten = bitWriter_.GetByteCount();
  // drained is 0 even when this call coded the end of the sequence; the next call reports it.
  WriteTime(timeOut, firstTime);
  *drained = 0;
  if (repeatCountOut != nullptr) *repeatCountOut = repeatCount_;
  return true;
}

}  // namespace venc
