#include "feeder.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kr4mux {

namespace {

constexpr size_t kRun = 32768;
// Zeros longer than any audio frame's padding: a recording cut short when they run to the end.
constexpr size_t kZeroRun = 4096;

struct MuxDeleter {
  void operator()(MuxHandle mux) const { MUX_Destroy(mux); }
};
using MuxPtr = std::unique_ptr<std::remove_pointer_t<MuxHandle>, MuxDeleter>;

// The multiplexer's last error in words, or what failed when it recorded none.
std::string Reason(const MuxPtr& mux, int32_t kind, const char* what) {
  const uint32_t code = MUX_GetLastError(mux.get());
  return code != 0 ? MUX_DescribeError(kind, code) : what;
}

// The next bytes of one stream: as many as one run can take, or all that are
// left, so the runs are cut where they would be in the whole stream.
class Ahead {
 public:
  Ahead(const Elementary& stream, bool zerosEnd)
      : stream_(stream), bytes_(kRun), zerosEnd_(zerosEnd) {}

  // Tops the bytes held up to a run; false with the reader's error.
  bool Fill(std::string& error) {
    if (begin_ > 0) {
      std::copy(bytes_.begin() + begin_, bytes_.begin() + end_, bytes_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    while (!ended_ && end_ < kRun) {
      const size_t got = stream_.read(bytes_.data() + end_, kRun - end_, error);
      if (!error.empty()) return false;
      ended_ = got == 0;
      end_ += got;
    }
    return !zerosEnd_ || TrimZeroEnd(error);
  }
  const uint8_t* Data() const { return bytes_.data() + begin_; }
  size_t Held() const { return end_ - begin_; }
  void Consume(size_t n) { begin_ += n; }
  uint32_t BitRate() const { return stream_.bitRate; }

 private:
  // Zeros that run to the end of the input end it where they begin: the multiplexer would find
  // no frame in them and hold them for ever. Reads on while they last to know.
  bool TrimZeroEnd(std::string& error) {
    size_t zerosFrom = end_;
    while (zerosFrom > begin_ && bytes_[zerosFrom - 1] == 0) --zerosFrom;
    if (end_ - zerosFrom < kZeroRun) return true;
    while (!ended_) {
      bytes_.resize(end_ + kRun);
      const size_t got = stream_.read(bytes_.data() + end_, kRun, error);
      if (!error.empty()) return false;
      ended_ = got == 0;
      const auto read = bytes_.begin() + end_;
      end_ += got;
      if (std::any_of(read, read + got, [](uint8_t b) { return b != 0; })) return true;
    }
    end_ = zerosFrom;
    return true;
  }

  const Elementary& stream_;
  std::vector<uint8_t> bytes_;
  size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
  const bool zerosEnd_;
};

class Run {
 public:
  Run(MuxPtr mux, int32_t kind, const Elementary& video, const Elementary& audio, const Sink& sink)
      : mux_(std::move(mux)),
        kind_(kind),
        streams_{Ahead(video, false), Ahead(audio, true)},
        sink_(sink) {}

  FeedResult Feed();

 private:
  FeedResult Loop();
  double FedSeconds(int s) const;
  bool Remaining(int s) const { return streams_[s].Held() > 0; }
  // Puts the next run of stream s; false when it has no room.
  bool PutRun(int s, std::string& error);
  // Puts a run of the stream that is behind, else of the other one.
  bool TryPut(std::string& error);
  // Ends a stream whose input is all put; false when there is none left to end.
  bool EndFedStream();
  bool Drain();
  void Finish(FeedResult& result);
  void Fail(FeedResult& result, const char* what) const;

  MuxPtr mux_;
  const int32_t kind_;
  Ahead streams_[2];
  uint64_t fed_[2] = {0, 0};
  bool ended_[2] = {false, false};
  bool inputFailed_ = false;
  const Sink& sink_;
};

double Run::FedSeconds(int s) const {
  if (!Remaining(s)) return std::numeric_limits<double>::infinity();
  return streams_[s].BitRate() > 0 ? fed_[s] * 8.0 / streams_[s].BitRate() : 0.0;
}

bool Run::PutRun(int s, std::string& error) {
  uint8_t* unused = nullptr;
  int32_t room = 0;
  if (!MUX_GetFreeSpace(mux_.get(), s, &unused, &room) || room <= 0) return false;
  Ahead& stream = streams_[s];
  const size_t n = std::min({kRun, static_cast<size_t>(room), stream.Held()});
  if (!MUX_PutData(mux_.get(), s, stream.Data(), static_cast<int32_t>(n))) {
    error = Reason(mux_, kind_, "the multiplexer failed on input");
    return false;
  }
  fed_[s] += n;
  stream.Consume(n);
  if (!stream.Fill(error)) {
    inputFailed_ = true;
    return false;
  }
  return true;
}

bool Run::EndFedStream() {
  for (int s : {0, 1}) {
    if (!Remaining(s) && !ended_[s]) {
      ended_[s] = true;
      return MUX_EndStream(mux_.get(), s);
    }
  }
  return false;
}

bool Run::Drain() {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  if (MUX_GetData(mux_.get(), &data, &length)) return sink_(data, static_cast<size_t>(length));
  return true;
}

void Run::Fail(FeedResult& result, const char* what) const {
  result.error = Reason(mux_, kind_, what);
}

void Run::Finish(FeedResult& result) {
  MUX_EndStream(mux_.get(), 0);
  MUX_EndStream(mux_.get(), 1);
  if (!MUX_EndAll(mux_.get())) return Fail(result, "the multiplexer failed at the end");
  // The flush may outgrow the output buffer: read what waits, then let
  // another step run, until a step yields nothing (the multiplex is finished).
  for (;;) {
    const uint8_t* data = nullptr;
    int32_t size = MUX_GetOutputSize(mux_.get());
    const bool got =
        size > 0 ? MUX_ReadOutput(mux_.get(), &data, size) : MUX_GetData(mux_.get(), &data, &size);
    if (!got) break;
    if (!sink_(data, static_cast<size_t>(size))) {
      result.outputFailed = true;
      result.error = "cannot write the output";
      return;
    }
  }
  if (!MUX_IsFinished(mux_.get())) Fail(result, "the multiplex did not finish");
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
  FeedResult result = Loop();
  result.inputFailed = inputFailed_;
  result.fed[0] = fed_[0];
  result.fed[1] = fed_[1];
  return result;
}

FeedResult Run::Loop() {
  FeedResult result;
  for (Ahead& stream : streams_) {
    if (!stream.Fill(result.error)) {
      inputFailed_ = true;
      return result;
    }
  }
  while (Remaining(0) || Remaining(1)) {
    bool put = TryPut(result.error);
    if (!result.error.empty()) return result;
    if (!Drain()) {
      result.outputFailed = true;
      result.error = "cannot write the output";
      return result;
    }
    // Both inputs were full: collecting the output ran a step that may have made room.
    if (!put && !TryPut(result.error)) {
      if (!result.error.empty()) return result;
      // The multiplexer waits for more of a stream that has none: end it.
      if (EndFedStream()) continue;
      Fail(result, "the multiplexer stalled with full input buffers");
      return result;
    }
  }
  Finish(result);
  return result;
}

// The kind's range for the streams, checked here so the refusal can name it.
std::string RateRefusal(const MuxPtr& mux, uint32_t muxRate) {
  uint32_t lowest = 0, highest = 0;
  MUX_GetRateRange(mux.get(), &lowest, &highest);
  const uint32_t rate = muxRate - muxRate % 400;
  if (rate >= lowest && rate <= highest) return {};
  const std::string asked = "mux rate " + std::to_string(muxRate) + " bit/s is refused: ";
  if (lowest == highest)
    return asked + "this kind runs at " + std::to_string(lowest) + " bit/s only";
  if (lowest > highest) {
    return asked + "these streams need " + std::to_string(lowest) +
           " bit/s, more than the kind's " + std::to_string(highest);
  }
  return asked + "these streams take " + std::to_string(lowest) + " to " + std::to_string(highest) +
         " bit/s";
}

}  // namespace

FeedResult Multiplex(int32_t kind, uint32_t muxRate, const MuxVideoStreamInfo& videoInfo,
                     const MuxAudioStreamInfo& audioInfo, const Elementary& video,
                     const Elementary& audio, const Sink& sink) {
  MuxPtr mux(MUX_Create(1, 1, 0, 0, kind));
  FeedResult result;
  result.refused = true;
  if (mux == nullptr) {
    result.error = "the multiplex kind is not available";
    return result;
  }
  const bool added = MUX_AddVideoStream(mux.get(), &videoInfo, 0) >= 0 &&
                     MUX_AddAudioStream(mux.get(), &audioInfo, 0) >= 0;
  if (added && muxRate > 0) result.error = RateRefusal(mux, muxRate);
  if (!result.error.empty()) return result;
  const int32_t started = !added ? -1
                          : kind == kMuxKindVcd
                              ? MUX_StartVcd(mux.get(), 1, true)
                              : MUX_Start(mux.get(), 0, 0, muxRate, muxRate > 0, true);
  if (started < 0) {
    result.error = Reason(mux, kind, "the multiplexer refused the streams");
    return result;
  }
  return Run(std::move(mux), kind, video, audio, sink).Feed();
}

}  // namespace kr4mux
