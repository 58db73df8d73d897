#include <algorithm>
#include <vector>

#include "board/internal/audio_source.h"
#include "media_files/wav.h"

namespace board {
namespace {

// File frames read at a time. The board asks for each tick's frames once per
// enabled channel, so the block before the newest is kept to serve them again.
constexpr int kBlockFrames = 16384;

// The file is read as the board plays it, from the start again at its end.
class WavSource : public AudioSource {
 public:
  WavSource(std::string path, std::unique_ptr<media::WavReader> wav)
      : path_(std::move(path)),
        wav_(std::move(wav)),
        channels_(wav_->Channels()),
        rate_(uint32_t(wav_->SampleRate())) {}

  // The file's sample nearest in time (the board samples at 48 kHz).
  void frame(uint64_t n, int16_t* left, int16_t* right) override {
    const uint64_t source = n * rate_ / 48000;
    if (source < windowStart_) restart();  // the board went back to an earlier start
    while (source >= windowStart_ + windowFrames()) advance();
    if (source < windowStart_) {  // the file is gone from under us
      *left = *right = 0;
      return;
    }
    const size_t at = size_t(source - windowStart_) * channels_;
    *left = window_[at];
    *right = window_[at + channels_ - 1];
  }

  // Reads the first block; false when the file holds no sample.
  bool start() {
    advance();
    return windowFrames() > 0;
  }

 private:
  uint64_t windowFrames() const { return window_.size() / channels_; }

  // Drops all but the newest block and reads the next one after it.
  void advance() {
    const size_t keep = std::min(window_.size(), size_t(kBlockFrames) * channels_);
    windowStart_ += (window_.size() - keep) / channels_;
    window_.erase(window_.begin(), window_.end() - keep);
    const size_t end = window_.size();
    window_.resize(end + size_t(kBlockFrames) * channels_);
    int got = 0;
    for (bool rewound = false; got < kBlockFrames;) {
      const int n = wav_->Read(&window_[end + size_t(got) * channels_], kBlockFrames - got);
      got += n;
      if (n > 0) {
        rewound = false;
      } else if (rewound || !rewind()) {
        break;  // empty, or gone from under us
      } else {
        rewound = true;
      }
    }
    // Past the first block, a file gone from under us plays on as silence.
    window_.resize(end + size_t(got) * channels_);
    if (end > 0) window_.resize(end + size_t(kBlockFrames) * channels_, 0);
  }

  // Reads again from the file's start, which the window then begins with.
  void restart() {
    if (!rewind()) return;
    window_.clear();
    windowStart_ = 0;
  }

  bool rewind() {
    auto again = std::make_unique<media::WavReader>();
    std::string error;
    if (!again->OpenFile(path_, error) || again->Channels() != channels_) return false;
    wav_ = std::move(again);
    return true;
  }

  std::string path_;
  std::unique_ptr<media::WavReader> wav_;
  int channels_;
  uint32_t rate_;
  std::vector<int16_t> window_;  // interleaved frames from windowStart_ on
  uint64_t windowStart_ = 0;     // counting every lap of the file
};

}  // namespace

std::unique_ptr<AudioSource> openWav(const std::string& path, std::string* error) {
  auto wav = std::make_unique<media::WavReader>();
  if (!wav->OpenFile(path, *error)) return nullptr;
  if (wav->Channels() > 2 || wav->SampleRate() < 1000 || wav->SampleRate() > 192000) {
    *error = path + ": sound of " + std::to_string(wav->Channels()) + " channel(s) at " +
             std::to_string(wav->SampleRate()) +
             " Hz: the board plays mono or stereo sound of 1 to 192 kHz";
    return nullptr;
  }
  auto source = std::make_unique<WavSource>(path, std::move(wav));
  if (!source->start()) {
    *error = path + ": no samples";
    return nullptr;
  }
  return source;
}

}  // namespace board
