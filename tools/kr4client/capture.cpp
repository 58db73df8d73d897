#include "tools/kr4client/capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "media_files/board_layout.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"
#include "tools/kr4client/board_client.h"
#include "win32/handles.h"
#include "win32/sync.h"

namespace kr4client {
namespace {

constexpr uint32_t kWidth = 720, kHeight = 576;
constexpr uint32_t kAudioPerFrame = kAudioRate / kFrameRate;
// A board that never starts is given up sooner than one that stalls mid-capture.
constexpr double kFirstFrameLimitSeconds = 2.0;
constexpr double kStallLimitSeconds = 5.0;

using Clock = std::chrono::steady_clock;

// The sample in bits 13 to 28 of a ring word.
int16_t sampleOf(uint32_t word) { return int16_t(((word & 0x3FFFFFFF) >> 13) & 0xFFFF); }

media::Y4mHeader videoHeader() {
  media::Y4mHeader h;
  h.width = kWidth;
  h.height = kHeight;
  h.chroma = media::Chroma::k422;
  h.interlace = media::Interlace::kTopFieldFirst;
  h.aspectNumerator = h.aspectDenominator = 1;
  return h;
}

class Session {
 public:
  Session(const CaptureSettings& s, CaptureReport* r) : settings_(s), report_(r) {}
  ~Session() {
    if (event_) CloseHandle(event_);
  }

  bool run(std::string* error) {
    // The board first: a missing board leaves no file behind.
    if (!board_.open(settings_.board, error)) return false;
    if (!video_.Open(settings_.videoPath, videoHeader(), *error)) return false;
    if (!audio_.Open(settings_.audioPath, kAudioRate, 2, *error)) return false;
    report_->boardType = board_.boardType();
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event_ || !board_.controlWords(IOCTL_KR4_SET_EVENTS, {event_, 0}) ||
        !board_.controlWords(IOCTL_KR4_SET_CAPTURE_SIZE, {kWidth, kHeight})) {
      return fail(error, "the board refused its set-up");
    }
    board_.writeWindow1(0x3004, 0x8000);  // capture control
    if (!board_.controlWords(IOCTL_KR4_START_CAPTURE, {3}))
      return fail(error, "capture does not start");
    bool ok = loop(error);
    board_.controlWords(IOCTL_KR4_STOP_CAPTURE, {});
    board_.controlWords(IOCTL_KR4_RELEASE_EVENTS, {});
    board_.close();
    // Both files are closed; a write failure told first stays the one reported.
    std::string closing;
    std::string* closeError = ok ? error : &closing;
    const bool videoClosed = video_.Close(*closeError);
    const bool closed = audio_.Close(videoClosed ? *closeError : closing) && videoClosed;
    report_->audioFrames = audio_.Frames();
    return ok && closed;
  }

 private:
  static bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }

  // Takes a frame when one is ready and all the audio there is, waiting for the
  // board's event when no frame was ready. Time counts from the last frame, so a
  // late interrupt or event is ridden out once frames flow.
  bool loop(std::string* error) {
    const uint32_t audioTarget = uint32_t(settings_.frames) * kAudioPerFrame;
    lastArrival_ = Clock::now();
    while (report_->frames < settings_.frames || audio_.Frames() < audioTarget) {
      bool took = false;
      if (!takeVideo(&took, error) || !takeAudio(audioTarget, error)) return false;
      if (took) continue;
      WaitForSingleObject(event_, 100);
      if (const double quiet = secondsSince(lastArrival_); quiet >= quietLimit()) {
        if (!arrived_) return fail(error, "no frames from the board");
        char text[96];
        std::snprintf(text, sizeof text,
                      "the board stopped delivering after %d frames (%.1f s without a frame)",
                      report_->frames, quiet);
        return fail(error, text);
      }
    }
    return true;
  }

  double quietLimit() const { return arrived_ ? kStallLimitSeconds : kFirstFrameLimitSeconds; }
  static double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }

  bool takeVideo(bool* took, std::string* error) {
    BufferDescriptor d{};
    if (!board_.control(IOCTL_KR4_GET_VIDEO_BUFFER, nullptr, 0, &d, sizeof d)) return true;
    *took = true;
    noteArrival();
    bool ok = report_->frames >= settings_.frames || deliver(d, error);
    if (!board_.control(IOCTL_KR4_RETURN_VIDEO_BUFFER, &d, sizeof d, nullptr, 0)) {
      return fail(error, "the driver refused a video buffer back");
    }
    return ok;
  }

  // The longest wait between two frames, and the frame it followed.
  void noteArrival() {
    if (arrived_) {
      const double wait = secondsSince(lastArrival_);
      if (wait > report_->longestWaitSeconds) {
        report_->longestWaitSeconds = wait;
        report_->longestWaitAfterFrame = report_->frames;
      }
    }
    arrived_ = true;
    lastArrival_ = Clock::now();
  }

  bool deliver(const BufferDescriptor& d, std::string* error) {
    // Frames the driver dropped leave their numbers out too; a gap is a loss it did not report.
    // The run's periods number from 1, so the first frame's number counts the periods before it.
    const uint32_t skipped = d.frameNumber > lastFrame_ + 1 ? d.frameNumber - lastFrame_ - 1 : 0;
    report_->gaps += skipped - std::min(skipped, d.dropped);
    lastFrame_ = d.frameNumber;
    report_->dropped += d.dropped;
    report_->width = d.width;
    report_->height = d.height;
    report_->frameBytes = d.dataLength;
    if (d.width != kWidth || d.height != kHeight || d.dataLength != kWidth * kHeight * 2) {
      ++report_->badLengths;
      return true;
    }
    ++report_->frames;
    planes_.resize(videoHeader().PictureBytes());
    uint8_t *y = planes_.data(), *cb = y + kWidth * kHeight, *cr = cb + kWidth / 2 * kHeight;
    media::UnpackBoardLayout(reinterpret_cast<const uint8_t*>(uintptr_t(d.dataAddress)), kWidth,
                             kHeight, media::BoardFieldsApart(kHeight), y, cb, cr);
    return video_.Write(planes_.data(), *error);
  }

  bool takeAudio(uint32_t target, std::string* error) {
    BufferDescriptor d{};
    while (board_.control(IOCTL_KR4_GET_AUDIO_BUFFER, nullptr, 0, &d, sizeof d)) {
      bool ok = true;
      if (d.bufferIndex == 0) {
        measureAudio(d);
        ok = silence(d.dropped, target, error) &&
             convert(d.dataAddress, d.dataLength, target, error);
        if (ok && d.wrapAddress) ok = convert(d.wrapAddress, d.indexOrWrapLength, target, error);
      }
      if (!board_.control(IOCTL_KR4_RETURN_AUDIO_BUFFER, &d, sizeof d, nullptr, 0)) {
        return fail(error, "the driver refused an audio buffer back");
      }
      if (!ok) return false;
    }
    return true;
  }

  // The samples after the first segment counted against the frame periods they
  // span give the audio rate on the video clock.
  void measureAudio(const BufferDescriptor& d) {
    const uint32_t samples =
        d.dropped + (d.dataLength + (d.wrapAddress ? d.indexOrWrapLength : 0)) / 8;
    if (!audioStarted_) {
      audioStarted_ = true;
      firstAudioFrame_ = d.frameNumber;
      return;
    }
    audioMeasured_ += samples;
    if (d.frameNumber > firstAudioFrame_) {
      report_->audioRate = double(audioMeasured_) * kFrameRate / (d.frameNumber - firstAudioFrame_);
    }
  }

  // What of FRAMES stereo frames still fits before the TARGET.
  uint32_t room(uint32_t frames, uint32_t target) const {
    return std::min(frames, target - std::min(target, audio_.Frames()));
  }

  // The stereo frames the board wrote over before they were taken are silence at their place, so
  // the sound after them stays beside its pictures.
  bool silence(uint32_t dropped, uint32_t target, std::string* error) {
    const uint32_t frames = room(dropped, target);
    report_->audioLost += frames;
    samples_.assign(2 * size_t(frames), 0);
    return audio_.Write(samples_.data(), frames, *error);
  }

  bool convert(uint32_t address, uint32_t bytes, uint32_t target, std::string* error) {
    const uint32_t frames = room(bytes / 8, target);
    const auto* words = reinterpret_cast<const uint32_t*>(uintptr_t(address));
    samples_.resize(2 * size_t(frames));
    for (uint32_t i = 0; i < 2 * frames; ++i) samples_[i] = sampleOf(words[i]);
    return audio_.Write(samples_.data(), frames, *error);
  }

  const CaptureSettings& settings_;
  CaptureReport* report_;
  BoardClient board_;
  media::Y4mWriter video_;
  media::WavWriter audio_;
  std::vector<uint8_t> planes_;
  HANDLE event_ = 0;
  uint32_t lastFrame_ = 0;
  bool arrived_ = false;
  Clock::time_point lastArrival_;
  bool audioStarted_ = false;
  uint32_t firstAudioFrame_ = 0;
  uint64_t audioMeasured_ = 0;
  std::vector<int16_t> samples_;
};

}  // namespace

bool capture(const CaptureSettings& settings, CaptureReport* report, std::string* error) {
  const std::string outputs[] = {settings.videoPath, settings.audioPath};
  bool existed[2];
  for (int i = 0; i < 2; ++i) existed[i] = std::filesystem::exists(outputs[i]);
  bool captured;
  {
    Session session(settings, report);
    captured = session.run(error);
  }
  // A failed capture leaves no file it made.
  std::error_code ignored;
  for (int i = 0; i < 2 && !captured; ++i)
    if (!existed[i]) std::filesystem::remove(outputs[i], ignored);
  return captured;
}

}  // namespace kr4client
