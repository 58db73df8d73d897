#include "mpeg_video_encoder/encoder/video_encoder.h"

#include <cstring>

namespace venc {
namespace {

void WriteTime(std::uint8_t* out, std::int64_t time) {
  if (out != nullptr) std::memcpy(out, &time, sizeof time);
}

}  // namespace

int VideoEncoder::SizeCodeOf(int width, int height) {
  if (width == 0 || height == 0) return currentSizeCode;
  const bool halfWidth = width < format.width - 16;
  const bool halfHeight = height < format.height - 16;
  return halfWidth ? (halfHeight ? 4 : 7) : (halfHeight ? 6 : 8);
}

// Numbers, loads and registers the delivered picture (and the repeats that
// travel with it). A picture the store cannot take is refused before its
// number is opened, so later pictures still fit the schedule.
bool VideoEncoder::AcceptInput(const std::uint8_t* picture, int width, int height, bool sceneCut,
                               bool repeat, bool last, std::int64_t time) {
  const int count = schedule.CountToOpen(last);
  if (!references.CanAccept(count)) return false;
  schedule.Schedule(repeat, sceneCut, last, time);
  for (int i = 0; i < count; ++i) {
    const bool repeated = repeat || i > 0;
    const int number = schedule.LastRegistered() + 1;
    Picture* accepted = references.NewPicture(number, repeated);
    if (accepted == nullptr) return false;
    if (preFilter)
      preFilter->SetStrength(preFilterWeight != 0 ? 4 : 0, preFilterWeight, 0, preFilterLimit);
    currentSizeCode = SizeCodeOf(width, height);
    if (!accepted->Load(currentSizeCode, repeated, repeated ? nullptr : picture)) return false;
    const bool cut = detector->Decide(i == 0 && sceneCut, accepted->Measure(), currentSizeCode);
    if (!schedule.Register(cut)) return false;
    flushSubmitted = last;
  }
  return schedule.Resolve();
}

// Codes the ready picture and the repeats right behind it.
bool VideoEncoder::CodeReadyPictures(Picture* picture, int loadLevel, std::int64_t& firstTime) {
  firstTime = picture->Entry().inputTime;
  while (picture != nullptr) {
    ++nextPictureNumber;
    endCoded = picture->GetEndOfSequenceFlag();
    preset.AdaptToLoad(loadLevel);
    if (!pictureCoder.CodePicture(*picture)) return false;
    if (picture->GetBypassFlag()) ++repeatCount;
    references.Release(picture->GetCodingNumber());
    picture = references.Lookup(nextPictureNumber);
    if (picture != nullptr && !picture->GetBypassFlag()) picture = nullptr;
  }
  return !bitWriter.Overflowed();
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
  if (endCoded) {
    if (repeatCountOut != nullptr) *repeatCountOut = repeatCount;
    *drained = 1;
    return true;
  }
  if (!flushSubmitted) {
    const std::int64_t time =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(timeHigh) << 32) | timeLow);
    if (!AcceptInput(picture, width, height, sceneCut != 0, repeat != 0, last != 0, time))
      return false;
  }
  Picture* ready = references.Lookup(nextPictureNumber);
  if (ready == nullptr) return true;
  if (output == nullptr || outputSize < 1 || !bitWriter.Attach(output, outputSize)) return false;
  std::int64_t firstTime = kNoTime;
  if (!CodeReadyPictures(ready, loadLevel, firstTime)) return false;
  bitWriter.AlignToByte();
  *bytesWritten = bitWriter.GetByteCount();
  WriteTime(timeOut, firstTime);
  *drained = 0;
  if (repeatCountOut != nullptr) *repeatCountOut = repeatCount;
  return true;
}

}  // namespace venc
