#include "mpeg_video_encoder/schedule/picture.h"

#include "mpeg_video_encoder/input/input_converter.h"

namespace venc {

Picture::Picture(const VideoFormat& format_, InputConverter* converter_)
    : format(format_), converter(converter_) {}

bool Picture::Load(int sizeCode_, bool repeat, const std::uint8_t* delivered) {
  sizeCode = sizeCode_;
  measureValid = false;
  if (!frame->SetBlockSize(sizeCode)) return false;
  if (repeat && delivered == nullptr) return true;
  if (converter == nullptr || delivered == nullptr) return false;
  return converter->SetSizeCode(sizeCode, false) && converter->Convert(delivered, *frame);
}

float Picture::Measure() {
  if (measureValid) return measure;
  const int columns = frame->MacroblockColumns();
  const int rows = frame->MacroblockRows();
  double sum = 0.0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) sum += frame->Mean(x, y);
  const int count = columns * rows;
  measure = count > 0 ? static_cast<float>(sum / count) : 0.0f;
  measureValid = true;
  return measure;
}

}  // namespace venc
