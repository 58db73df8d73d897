// The three ways media enter a running engine: video frames, audio samples, scene text.
#include <cstdio>

#include "general/os/os_debug.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/capture/cap_convert.h"
#include "mab/engine/mab_captions.h"
#include "mab/engine/mab_engine.h"
#include "mab/mab_audio_params.h"
#include "mab/mab_limits.h"

namespace {

// Carries pushed media into the connector rings the components read. Video and audio follow one
// pattern: note the time, copy or convert into a pooled buffer, tag it, push it, and on refusal
// give the buffer back. The two are linked through audioLost_: refused sound sets it, captured
// pictures then give way, and the next accepted audio buffer carries the mark and clears it. Scene
// text waits for room instead, or is kept as the pending scene while there is no ring. Each push
// is counted in pushesInFlight_ for its whole duration.
static_assert(mab_limits::kRingFull == MAB_ERR_RING_FULL);
constexpr int32_t kForever = 0x7fffffff;
// Pixel columns at which MAB_DecodeCaptionLine samples the 16 bits of a caption line, about 27
// pixels apart. They must stay in rising order, because its bounds check looks only at the last
// one.
constexpr int32_t kCaptionSampleX[16] = {287, 314, 341, 368, 395, 422, 449, 476,
                                         502, 529, 556, 583, 610, 637, 664, 691};

// Bytes a picture of the format needs at width x height; 0 for a format not taken. Formats
// 5 to 8 name layouts nothing converts, so they are refused rather than queued as stale
// pictures.
int64_t SourceBytes(int32_t pushFormat, int64_t width, int64_t height) {
  // The 64-bit parameters keep the products from overflowing. At 640x480 the results are 460800
  // for format 0, 921600 for three-byte pixels, 1228800 for four-byte pixels and 614400 for packed
  // 4:2:2.
  switch (pushFormat) {
    case 0:
      return width * height * 3 / 2;
    case 1:
    case 3:
      return width * height * 3;
    case 2:
    case 4:
      return width * height * 4;
    case 11:
    case 15:
      return width * height * 2;
    default:
      return 0;
  }
}

// Writes the planar picture; false when the converter refuses the source.
bool Convert(int32_t pushFormat, const uint8_t* data, int32_t width, int32_t height, uint8_t* out) {
  const int64_t lumaSize = int64_t(width) * height;
  CAP_PlanarPicture planar;
  planar.Y = out;
  // The chroma planes follow the luma without gaps, so out needs width * height * 3 / 2 bytes. At
  // 640x480 U starts at byte 307200 and V at 384000.
  planar.U = out + lumaSize;
  planar.V = planar.U + lumaSize / 4;
  planar.width = width;
  planar.height = height;
  planar.stride = width;
  if (pushFormat == 11 || pushFormat == 15) {
    CAP_PackedPicture packed{data, width, height, width * 2,
                             pushFormat == 11 ? kCapYuy2 : kCapUyvy};
    // This converter returns 0 for success while the RGB one returns nonzero, hence the comparison
    // here and none below.
    return convertPictureToYUV420(&planar, &packed) == 0;
  }
  const bool rgb24 = pushFormat == 1 || pushFormat == 3;
  const int stride = width * (rgb24 ? 3 : 4);
  CAP_RgbPicture rgb{data, width, height, stride, rgb24 ? kCapRgb24 : kCapRgb32};
  if (pushFormat == 3 || pushFormat == 4) {  // bottom-up: start at the last stored row
    // With 480 rows of 1920 bytes reading starts at byte 919680 and steps back 1920 bytes a row,
    // which turns the picture upright.
    rgb.data = data + int64_t(height - 1) * stride;
    rgb.stride = -stride;
  }
  return convertRGBToYUV420(&planar, &rgb, 1, 0);
}

// Counts a push under way for the whole of its call.
class PushInFlight {
 public:
  // Declared first in each push method, so it is destroyed last: the count drops only when the
  // method has finished with the engine's pools and rings, whichever return it takes.
  explicit PushInFlight(std::atomic<int32_t>& count) : count_(count) { ++count_; }
  ~PushInFlight() { --count_; }
  // A copy would count down once more than was counted up.
  PushInFlight(const PushInFlight&) = delete;
  PushInFlight& operator=(const PushInFlight&) = delete;

 private:
  std::atomic<int32_t>& count_;
};

}  // namespace

// Reads a bit as 1 where the luma, the second byte of each UYVY pixel, is above 64. Bits fill each
// byte from the lowest up: column 287 gives bit 0 of pair[0] and column 502 bit 0 of pair[1]. pair
// is written only on success.
bool MAB_DecodeCaptionLine(const MAB_CaptionLines::Set& set, int32_t captionLine, int32_t width,
                           uint8_t pair[2]) {
  if (!set.data || set.lineCount < 2 || captionLine < set.firstLine ||
      captionLine >= int64_t(set.firstLine) + set.lineCount)
    return false;
  const int64_t rowBytes = int64_t(width) * 2;
  const int64_t row = int64_t(captionLine - set.firstLine) * rowBytes;
  // The rightmost sample lies at byte 2 * 691 + 1 = 1383 of its row, so the picture must be at
  // least 692 pixels wide: 720 passes, 640 is refused.
  const int64_t lastLuma = 2 * int64_t(kCaptionSampleX[15]) + 1;
  if (lastLuma >= rowBytes || row + lastLuma >= set.byteCount) return false;
  uint8_t bytes[2] = {0, 0};
  for (int bit = 0; bit < 16; ++bit)
    if (set.data[row + 2 * kCaptionSampleX[bit] + 1] > 64)
      bytes[bit / 8] |= uint8_t(1 << (bit % 8));
  pair[0] = bytes[0];
  pair[1] = bytes[1];
  return true;
}

MAB_Engine::FrameSize MAB_Engine::frameSize() const {
  if (captureWidth_ > 0 && captureHeight_ > 0) return {captureWidth_, captureHeight_};
  return running_;
}

// before is the count the caller read ahead of its push, so the alarm reports only what was added
// since, and nothing is raised when the count did not grow.
void MAB_Engine::noteOverflow(MAB_Connector* connector, int32_t before) {
  int32_t growth = connector->overflowCount() - before;
  if (growth <= 0) return;
  char text[16];
  snprintf(text, sizeof text, "%d", growth % 1000);
  MAB_raiseAlarm(2011, ALA_EVENT, text, nullptr);
}

// Returns a pooled buffer that the caller must push or release, or null with *result set. Format 0
// is already planar and is copied by getBuffer; other formats get an unfilled buffer that Convert
// writes. A source larger than needed is accepted.
MAB_MediaBuffer* MAB_Engine::convertFrame(const uint8_t* data, int32_t size, FrameSize frame,
                                          int64_t time, int32_t* result) {
  int64_t needed = SourceBytes(pushFormat_, frame.width, frame.height);
  if (needed == 0) {
    reportError("New video frame", "video format not supported : %d", pushFormat_);
    *result = MAB_ERR_PIXEL_FORMAT;
    return nullptr;
  }
  if (size < needed) {
    MAB_EventLogWarning(__FILE__, __LINE__, "New video frame",
                        "buffer too small (%d bytes for %dx%d)", size, frame.width, frame.height);
    *result = MAB_ERR_INTERNAL;
    return nullptr;
  }
  uint32_t planar = uint32_t(int64_t(frame.width) * frame.height * 3 / 2);
  MAB_MediaBuffer* buffer = videoPool_.getBuffer(pushFormat_ == 0 ? data : nullptr, planar, time);
  if (buffer &&
      (pushFormat_ == 0 || Convert(pushFormat_, data, frame.width, frame.height, buffer->data()))) {
    if (captureMode_ == 1 && isCrushLinesEnabled())
      crushFirstLine(buffer->data(), frame.width, frame.height);
    return buffer;
  }
  videoPool_.releaseBuffer(buffer);
  *result = MAB_ERR_INTERNAL;
  return nullptr;
}

void MAB_Engine::decodeCaptions(const MAB_CaptionLines& lines, int32_t width, MAB_VBIData* record) {
  MAB_DecodeCaptionLine(lines.sets[0], 21, width, record->bytes);
  MAB_DecodeCaptionLine(lines.sets[1], 284, width, record->bytes + 2);
}

int32_t MAB_Engine::newVideoFrame(int64_t time, const uint8_t* data, int32_t size,
                                  const MAB_CaptionLines* captionLines, int32_t timeCodeSeconds,
                                  int32_t timeCodeFrames, uint32_t timeCodeFlags, int32_t) {
  PushInFlight pushing(pushesInFlight_);
  lastVideoTime_ = time;
  if (!videoEnabled_) return 0;
  FrameSize frame = frameSize();
  wallClock_.setReference(time);
  MAB_Connector* connector = videoConnector_;
  if (!connector) {
    if (!data) return 0;
    MAB_EventLogWarning(__FILE__, __LINE__, "New video frame", "the video connector is null");
    return MAB_ERR_INTERNAL;
  }
  if (!data) {
    MAB_EventLogWarning(__FILE__, __LINE__, "New video frame", "buffer is null");
    return MAB_ERR_INTERNAL;
  }
  // While the capture's sound coder is behind (its ring refused the last block), pictures give
  // way before their conversion, so that the sound loses as little as it can.
  if (captureMode_ == 1 && soundBehind()) {
    connector->countDropped();
    return MAB_ERR_RING_FULL;
  }
  // Noted before the conversion, so the Systems streams' clock advances even if this picture is
  // lost afterwards. At 25 frames a second the end is time + 400000.
  noteMediaEnd(input_.frameRate > 0 ? time + int64_t(1e7 / input_.frameRate) : time);
  int32_t result = 0;
  MAB_MediaBuffer* buffer = convertFrame(data, size, frame, time, &result);
  if (!buffer) return result;
  MAB_VBIData* record = nullptr;
  if (pushFormat_ == 15 && useVBI_ && captionLines && (record = vbiPool_.get()))
    decodeCaptions(*captionLines, frame.width, record);
  buffer->setVbiData(record);
  buffer->setTimeCode(timeCodeSeconds, timeCodeFrames, timeCodeFlags);
  monitor_.updateVideoLevel(buffer->data(), time, frame.width, frame.height);
  int32_t before = connector->overflowCount();
  if (connector->push(buffer, 0) == 0) return 0;
  noteOverflow(connector, before);
  OS_DebugError("New video frame", __FILE__, __LINE__, "connector overflow");
  // The record is detached first, so that the buffer does not return to its pool still pointing to
  // a released record.
  buffer->setVbiData(nullptr);
  if (record) vbiPool_.release(record);
  videoPool_.releaseBuffer(buffer);
  return MAB_ERR_RING_FULL;
}

// Raises mediaEnd_ to end and never lowers it, although video and audio may call from different
// threads. A failed exchange reloads seen, so the loop stops once another thread has stored a time
// at least as late.
void MAB_Engine::noteMediaEnd(int64_t end) {
  int64_t seen = mediaEnd_;
  while (end > seen && !mediaEnd_.compare_exchange_weak(seen, end)) {
  }
}

// Gives the duration in 100 ns units: 3840 bytes of 48 kHz stereo, at 192000 bytes a second, last
// 200000, or 20 ms. A rate of 0 gives 0 instead of a division by zero. index must be 0 to 3, which
// the callers check.
int64_t MAB_Engine::audioLength(int32_t size, int32_t index) const {
  // 16-bit samples at the input's rate, or 48 kHz stereo from a driver that asks for
  // resampling.
  const bool resampled = audioCapture_ && audioCapture_->needsAudioResampling();
  const int64_t bytesPerSecond = resampled ? 48000 * 2 * 2
                                           : int64_t(input_.audioSampleRate[index]) *
                                                 ENC_AudioChannels(input_.audioMode[index]) * 2;
  return bytesPerSecond > 0 ? int64_t(size) * 10000000 / bytesPerSecond : 0;
}

void MAB_Engine::noteSoundLost(int64_t time, int64_t length, int32_t index) {
  audioLost_[index] = true;
  soundLost_[index] += length;
  lostEnd_[index] = time + length;
}

// Books sound that never became a push exactly like a refused one: the media end advances and the
// next accepted buffer is marked as following a loss.
void MAB_Engine::loseAudioSamples(int64_t time, int32_t size, int32_t index) {
  if (index < 0 || index >= 4 || !audioConnector_[index].load() || size <= 0) return;
  const int64_t length = audioLength(size, index);
  noteMediaEnd(time + length);
  noteSoundLost(time, length, index);
}

int32_t MAB_Engine::newAudioSamples(int64_t time, const int16_t* samples, int32_t size,
                                    bool discontinuity, int32_t index, int32_t waitMs) {
  PushInFlight pushing(pushesInFlight_);
  lastAudioTime_ = time;
  wallClock_.setReference(time);
  // The monitor is fed before the connector is looked up, so it gets the samples even when nothing
  // encodes them. size is in bytes, hence the halving for 16-bit samples.
  monitor_.pushAudio(samples, size / 2, index);
  MAB_Connector* connector = index >= 0 && index < 4 ? audioConnector_[index].load() : nullptr;
  if (!connector || !samples || size <= 0) return 0;
  const int64_t length = audioLength(size, index);
  noteMediaEnd(time + length);
  // After a loss the next buffer is marked, so that its samples keep their own time and
  // the lost stretch becomes a gap rather than a shift of everything after it.
  std::atomic<bool>& lost = audioLost_[index];
  MAB_MediaBuffer* buffer = audioPool_.getBuffer(samples, uint32_t(size), time);
  if (!buffer) {
    noteSoundLost(time, length, index);
    return MAB_ERR_INTERNAL;
  }
  buffer->setDiscontinuity(discontinuity);
  // The mark is only read here and is cleared after a successful push, so if this buffer is
  // refused too, the next one still carries it.
  buffer->setFollowsLoss(lost);
  int32_t before = connector->overflowCount();
  if (connector->push(buffer, waitMs) != 0) {
    noteOverflow(connector, before);
    audioPool_.releaseBuffer(buffer);
    noteSoundLost(time, length, index);
    return MAB_ERR_RING_FULL;
  }
  lost = false;
  return 0;
}

// Slots without a connector are passed over, so an old loss mark on an unused input cannot hold
// back the pictures.
bool MAB_Engine::soundBehind() const {
  for (int32_t index = 0; index < 4; ++index)
    if (audioConnector_[index].load() && audioLost_[index]) return true;
  return false;
}

// A loss that no accepted buffer followed has no marked buffer to show it, so the component is
// told directly where its sound ends.
void MAB_Engine::endLostSound() {
  for (int32_t index = 0; index < 4; ++index)
    if (audioComponent_[index] && audioLost_[index])
      audioComponent_[index]->endSoundAt(lostEnd_[index]);
}

// Once the scene ring exists the push waits for room as long as it takes. Before that, each text
// replaces the pending one, so only the latest is kept, with its time multiplied by 1000. Every
// path returns 0.
int32_t MAB_Engine::pushBifsCommands(int64_t time, const char* text, int32_t length) {
  PushInFlight pushing(pushesInFlight_);
  if (!text || length < 0) return 0;
  if (MAB_Connector* connector = sceneConnector_) {
    MAB_MediaBuffer* buffer = bifsPool_.getBuffer(text, uint32_t(length), time);
    if (buffer && connector->push(buffer, kForever) != 0) bifsPool_.releaseBuffer(buffer);
    return 0;
  }
  bifsPool_.releaseBuffer(pendingScene_);
  pendingScene_ = bifsPool_.getBuffer(text, uint32_t(length), time * 1000);
  return 0;
}
