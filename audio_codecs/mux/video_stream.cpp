#include "audio_codecs/mux/video_stream.h"

#include <algorithm>
#include <cstring>

#include "audio_codecs/mux/mux_time.h"

namespace mux {

namespace {
constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kSequenceEndCode = 0xB7;
constexpr uint8_t kGopCode = 0xB8;
constexpr int32_t kBPicture = 3;
}  // namespace

int64_t FindStartCode(const uint8_t* data, int64_t from, int64_t end) {
  // Look for the 01 byte and check the two zeros before it.
  int64_t i = from + 2;
  while (i + 1 < end) {
    const void* one = std::memchr(data + i, 0x01, static_cast<size_t>(end - 1 - i));
    if (one == nullptr) return -1;
    i = static_cast<const uint8_t*>(one) - data;
    if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
    ++i;
  }
  return -1;
}

VideoStream::VideoStream(audio::ByteFifo& input, const bool& inputEnded, int32_t bufferSize,
                         int64_t origin, float frameRate)
    : MuxStream(0xE0, input, inputEnded, bufferSize, origin),
      ticksPerFrame_(static_cast<double>(kTicks27PerSecond) / frameRate) {}

int64_t VideoStream::FrameTime(int64_t index) const {
  return origin_ + static_cast<int64_t>(static_cast<double>(index) * ticksPerFrame_);
}

// The last picture shown is the last reference picture in coding order: B
// pictures are shown before the reference picture that follows them. Bytes
// beyond a decoder buffer are not held, so an odd stream cannot stall its input.
int64_t VideoStream::ParsedEnd() const {
  const bool hold = referenceStart_ >= 0 && parsedUpTo_ - referenceStart_ < BufferSize();
  return hold ? std::min(parsedUpTo_, referenceStart_) : parsedUpTo_;
}

void VideoStream::OnHeader(int64_t position) {
  if (headerPending_) return;
  headerPosition_ = position;
  headerPending_ = true;
}

VideoStream::Scan VideoStream::OnPicture(int64_t position) {
  if (position + 6 > BufferedEnd()) return Scan::kStop;  // temporal reference not here yet
  const uint8_t* bytes = At(position + 4);
  const int64_t temporalReference = (bytes[0] << 2) | (bytes[1] >> 6);
  const int64_t displayIndex = gopBase_ + temporalReference;
  const int64_t decodeIndex = gopBase_ + picturesInGop_;
  ++picturesInGop_;
  const int64_t start = headerPending_ ? headerPosition_ : position;
  const int32_t type = (bytes[1] >> 3) & 7;
  if (type != kBPicture) referenceStart_ = start;
  QueueUnit(
      {start, position, FrameTime(displayIndex), FrameTime(decodeIndex - 1), headerPending_, type});
  headerPending_ = false;
  return Scan::kGoOn;
}

VideoStream::Scan VideoStream::OnStartCode(int64_t position, uint8_t code) {
  switch (code) {
    case kSequenceHeaderCode:
      OnHeader(position);
      return Scan::kGoOn;
    case kGopCode:
      OnHeader(position);
      gopBase_ += picturesInGop_;
      picturesInGop_ = 0;
      return Scan::kGoOn;
    case kPictureCode:
      return OnPicture(position);
    case kSequenceEndCode:
      if (headerPending_) {
        // A header with no picture behind it travels as a unit of its own.
        const int64_t time = FrameTime(gopBase_ + picturesInGop_);
        QueueUnit({headerPosition_, headerPosition_, time, time, true, 3});
        headerPending_ = false;
      }
      return Scan::kStop;
    default:
      return Scan::kGoOn;
  }
}

void VideoStream::UpdateParsing() {
  const int64_t read = ReadPosition();
  const int64_t end = BufferedEnd();
  const uint8_t* data = At(read);
  if (scanPosition_ < read) scanPosition_ = read;
  while (scanPosition_ + 3 < end) {
    const int64_t found = FindStartCode(data, scanPosition_ - read, end - read);
    if (found < 0) {
      scanPosition_ = end - 3;
      break;
    }
    const int64_t position = read + found;
    const Scan scan = OnStartCode(position, data[found + 3]);
    if (scan == Scan::kStop && data[found + 3] == kPictureCode) {
      scanPosition_ = position;  // retried once the picture header has arrived
      break;
    }
    scanPosition_ = position + 4;
    if (scan == Scan::kStop) break;
  }
  if (!headerPending_) parsedUpTo_ = scanPosition_;
}

}  // namespace mux
