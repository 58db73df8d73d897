/*
 * Delivered pixels are converted into the frame record attached to the picture, and their mean
 * block value is computed on first request and cached until the next Load. SetFrame has to come
 * before Load or Measure, as both use the record directly.
 */
#include "mpeg_video_encoder/schedule/picture.h"

#include "mpeg_video_encoder/input/input_converter.h"

namespace venc {

Picture::Picture(const VideoFormat& format, InputConverter* converter)
    : format_(format), converter_(converter) {}

bool Picture::Load(int sizeCode, bool repeat, const std::uint8_t* delivered) {
  sizeCode_ = sizeCode;
  measureValid_ = false;
  if (!frame_->SetBlockSize(sizeCode_)) return false;
  // The shared record already holds the pixels of the repeated picture, so there is nothing to
  // convert.
  if (repeat && delivered == nullptr) return true;
  if (converter_ == nullptr || delivered == nullptr) return false;
  return converter_->SetSizeCode(sizeCode_, false) && converter_->Convert(delivered, *frame_);
}

float Picture::Measure() {
  if (measureValid_) return measure_;
  const int columns = frame_->MacroblockColumns();
  const int rows = frame_->MacroblockRows();
  double sum = 0.0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) sum += frame_->Mean(x, y);
  const int count = columns * rows;
  measure_ = count > 0 ? static_cast<float>(sum / count) : 0.0f;
  measureValid_ = true;
  return measure_;
}

}  // namespace venc
