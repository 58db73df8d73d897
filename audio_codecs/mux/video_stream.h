// MPEG-1/2 video inside the multiplexer: finds pictures and the sequence or
// GOP headers before them, and times each picture from its place in the GOP.
#pragma once

#include "audio_codecs/mux/mux_stream.h"

namespace mux {

class VideoStream : public MuxStream {
 public:
  VideoStream(audio::ByteFifo& input, const bool& inputEnded, int32_t bufferSize, int64_t origin,
              float frameRate);

  void UpdateParsing() override;

 protected:
  // The latest reference picture waits until a later one shows that it is not
  // the stream's last.
  int64_t ParsedEnd() const override;
  int64_t LastShownStart() const override { return referenceStart_; }

 private:
  enum class Scan { kGoOn, kStop };

  // Handles one start code at position; kStop ends this scan.
  Scan OnStartCode(int64_t position, uint8_t code);
  Scan OnPicture(int64_t position);
  void OnHeader(int64_t position);
  int64_t FrameTime(int64_t index) const;

  const double ticksPerFrame_;  // 27 MHz
  int64_t scanPosition_ = 0;
  int64_t parsedUpTo_ = 0;
  int64_t gopBase_ = 0;
  int64_t picturesInGop_ = 0;
  bool headerPending_ = false;
  int64_t headerPosition_ = 0;
  int64_t referenceStart_ = -1;  // unit start of the latest I or P picture
};

// Position of the first 00 00 01 xx whose four bytes lie in [from, end), or -1.
int64_t FindStartCode(const uint8_t* data, int64_t from, int64_t end);

}  // namespace mux
