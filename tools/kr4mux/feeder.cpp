#include "feeder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "audio_codecs/mux/stream_multiplexer.h"

namespace kr4mux {

namespace {

constexpr size_t kRun = 32768;

struct MuxDeleter {
  void operator()(mux::StreamMultiplexer* mux) const { MUX_Destroy(mux); }
};
using MuxPtr = std::unique_ptr<mux::StreamMultiplexer, MuxDeleter>;

std::string LastCode(const MuxPtr& mux, const char* what) {
  const auto& codes = mux->Errors().Codes();
  char text[96];
  std::snprintf(text, sizeof text, "%s (code 0x%X)", what, codes.empty() ? 0u : codes.back());
  return text;
}

class Run {
 public:
  Run(MuxPtr mux, Elementary video, Elementary audio, const Sink& sink)
      : mux_(std::move(mux)), streams_{video, audio}, sink_(sink) {}

  FeedResult Feed();

 private:
  double FedSeconds(int s) const;
  bool Remaining(int s) const { return fed_[s] < streams_[s].bytes->size(); }
  // Puts the next run of stream s; false when it has no room.
  bool PutRun(int s, std::string& error);
  // Puts a run of the stream that is behind, else of the other one.
  bool TryPut(std::string& error);
  bool Drain();
  bool Finish(std::string& error);

  MuxPtr mux_;
  Elementary streams_[2];
  size_t fed_[2] = {0, 0};
  const Sink& sink_;
};

double Run::FedSeconds(int s) const {
  if (!Remaining(s)) return std::numeric_limits<double>::infinity();
  return streams_[s].bitRate > 0 ? fed_[s] * 8.0 / streams_[s].bitRate : 0.0;
}

bool Run::PutRun(int s, std::string& error) {
  uint8_t* unused = nullptr;
  int32_t room = 0;
  if (!MUX_GetFreeSpace(mux_.get(), s, &unused, &room) || room <= 0) return false;
  const size_t n = std::min({kRun, static_cast<size_t>(room), streams_[s].bytes->size() - fed_[s]});
  if (!MUX_PutData(mux_.get(), s, streams_[s].bytes->data() + fed_[s], static_cast<int32_t>(n))) {
    error = LastCode(mux_, "the multiplexer failed on input");
    return false;
  }
  fed_[s] += n;
  return true;
}

bool Run::Drain() {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  if (MUX_GetData(mux_.get(), &data, &length)) return sink_(data, static_cast<size_t>(length));
  return true;
}

bool Run::Finish(std::string& error) {
  MUX_EndStream(mux_.get(), 0);
  MUX_EndStream(mux_.get(), 1);
  if (!MUX_EndAll(mux_.get())) {
    error = LastCode(mux_, "the multiplexer failed at the end");
    return false;
  }
  // The flush may outgrow the output buffer: read what waits, then let
  // another step run, until a step yields nothing (the multiplex is finished).
  for (;;) {
    const uint8_t* data = nullptr;
    int32_t size = MUX_GetOutputSize(mux_.get());
    const bool got = size > 0 ? MUX_ReadOutput(mux_.get(), &data, size)
                              : MUX_GetData(mux_.get(), &data, &size);
    if (!got) break;
    if (!sink_(data, static_cast<size_t>(size))) {
      error = "cannot write the output";
      return false;
    }
  }
  if (mux_->State() != mux::MuxState::kFinished) error = LastCode(mux_, "the multiplex did not finish");
  return error.empty();
}

bool Run::TryPut(std::string& error) {
  const int first = FedSeconds(0) <= FedSeconds(1) ? 0 : 1;
  for (int s : {first, 1 - first}) {
    if (Remaining(s) && PutRun(s, error)) return true;
    if (!error.empty()) return false;
  }
  return false;
}

FeedResult Run::Feed() {
  FeedResult result;
  while (Remaining(0) || Remaining(1)) {
    bool put = TryPut(result.error);
    if (!result.error.empty()) return result;
    if (!Drain()) {
      result.error = "cannot write the output";
      return result;
    }
    // Both inputs were full: collecting the output ran a step that may have made room.
    if (!put && !TryPut(result.error)) {
      if (result.error.empty()) result.error = "the multiplexer stalled with full input buffers";
      return result;
    }
  }
  Finish(result.error);
  return result;
}

}  // namespace

FeedResult Multiplex(int32_t kind, uint32_t muxRate, const MuxVideoStreamInfo& videoInfo,
                     const MuxAudioStreamInfo& audioInfo, Elementary video, Elementary audio,
                     const Sink& sink) {
  MuxPtr mux(MUX_Create(1, 1, 0, 0, kind));
  FeedResult result;
  if (mux == nullptr) {
    result.refused = true;
    result.error = "the multiplex kind is not available";
    return result;
  }
  MUX_AddVideoStream(mux.get(), &videoInfo, 0);
  MUX_AddAudioStream(mux.get(), &audioInfo, 0);
  const int32_t started = kind == kMuxKindVcd ? MUX_StartVcd(mux.get(), 1, true)
                                              : MUX_Start(mux.get(), 0, 0, muxRate, muxRate > 0, true);
  if (started < 0) {
    result.refused = true;
    result.error = LastCode(mux, "the multiplexer refused the streams");
    return result;
  }
  return Run(std::move(mux), video, audio, sink).Feed();
}

}  // namespace kr4mux
