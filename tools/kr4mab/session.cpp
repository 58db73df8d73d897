#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "general/os/os_error.h"
#include "general/util/result_codes.h"
#include "interrupt.h"
#include "mab/mab_audio_params.h"
#include "mab/mab_failure.h"
#include "mab/mab_limits.h"
#include "mab/mab_sdk.h"
#include "media_files/last_resort.h"
#include "media_files/progress.h"
#include "media_files/stop_deadline.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"
#include "read_ahead.h"

namespace kr4mab {
namespace {

using Clock = std::chrono::steady_clock;

// Only a hung engine takes this long to code what a pushed file's rings hold.
constexpr int32_t kCodingLimitMs = 300000;
// How far ahead of the pictures a real-time feeding pushes the sound. Its coder answers a frame or
// two late and runs below the picture coder's priority: on a busy machine its units trail the
// pictures' by a hundred milliseconds, and after a pause of the whole process (a machine that took
// its processors away) they were not queued when due, and left well after the pictures of their
// moment. Pushed this much earlier, they are.
constexpr double kSoundLeadSeconds = 0.1;
// What a capture's stop waits for the video encoder, from the stop's moment (with the capture
// graph's pause): one that keeps up is done well before; the pictures still queued behind a
// slower one are dropped, so the stop follows --seconds whatever the machine, and however late
// this thread came to it.
constexpr int32_t kCapturePicturesMs = 250;
// How often a wait for the coders looks for a second signal.
constexpr int32_t kHurryCheckMs = 20;

// MAB_waitUntilCoded in short waits, given up (as timed out) once a second signal skipped the
// coding of what is queued.
int32_t WaitUntilCoded(MAB_Handle handle, int32_t timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (InterruptWatch::Hurried()) return OS_ERR_TIMEOUT_WAIT;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    const int32_t step = int32_t(std::clamp<decltype(left)>(left, 0, kHurryCheckMs));
    const int32_t code = MAB_waitUntilCoded(handle, step);
    if (code != OS_ERR_TIMEOUT_WAIT || left <= kHurryCheckMs) return code;
  }
}

struct Inputs {
  media::Y4mReader video;
  media::WavReader audio;
  bool hasAudio = false;
  std::vector<int16_t> firstSamples;  // read to learn that the WAV holds sound

  int readAudio(int16_t* samples, int frames) {
    if (firstSamples.empty()) return audio.Read(samples, frames);
    const size_t channels = firstSamples.size();
    std::copy(firstSamples.begin(), firstSamples.end(), samples);
    firstSamples.clear();
    return 1 + audio.Read(samples + channels, frames - 1);
  }
};

// The picture size and rate that the engine codes.
bool CheckPictures(const std::string& path, const media::Y4mHeader& header, std::string& message) {
  if (header.chroma != media::Chroma::k420) {
    message = path + ": only 4:2:0 pictures are taken";
    return false;
  }
  const std::string size = std::to_string(header.width) + "x" + std::to_string(header.height);
  if (header.width % 2 || header.height % 2) {
    message = path + ": " + size + " pictures; the engine takes even widths and heights only";
    return false;
  }
  // The engine codes the picture in a frame rounded up to whole macroblocks, which a player
  // would show at that size.
  const int codedWidth = mab_limits::CodedSize(header.width);
  const int codedHeight = mab_limits::CodedSize(header.height);
  if (codedWidth != header.width || codedHeight != header.height) {
    message = path + ": " + size +
              " pictures; the engine codes widths and heights that are multiples of 16 (it "
              "would code " +
              std::to_string(codedWidth) + "x" + std::to_string(codedHeight) + ")";
    return false;
  }
  const double rate = header.Rate();
  if (rate < mab_limits::kMinFrameRate || rate > mab_limits::kMaxFrameRate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    message = path + ": " + text + " pictures a second; the engine takes " +
              Range(mab_limits::kMinFrameRate, mab_limits::kMaxFrameRate, "");
    return false;
  }
  return true;
}

// The sound's rate, channels and length, and the bit rate for them.
bool CheckSound(const Options& options, Inputs& inputs, std::string& message) {
  const media::WavReader& audio = inputs.audio;
  if (audio.Channels() > 2) {
    message = options.audio + ": only mono or stereo sound is taken";
    return false;
  }
  const int rate = audio.SampleRate();
  if (std::find(std::begin(mab_limits::kSampleRates), std::end(mab_limits::kSampleRates), rate) ==
      std::end(mab_limits::kSampleRates)) {
    std::string rates;
    for (int32_t taken : mab_limits::kSampleRates)
      rates += (rates.empty() ? "" : ", ") + std::to_string(taken);
    message =
        options.audio + ": " + std::to_string(rate) + " Hz; the engine takes " + rates + " Hz";
    return false;
  }
  inputs.firstSamples.resize(size_t(audio.Channels()));
  if (inputs.audio.Read(inputs.firstSamples.data(), 1) != 1) {
    message = options.audio + ": no sound samples";
    return false;
  }
  return CheckAudioBitrate(options, options.audio, rate, audio.Channels(), message);
}

bool OpenInputs(const Options& options, Inputs& inputs, std::string& message) {
  std::string error;
  // The readers' reasons name the file.
  if (!inputs.video.OpenFile(options.video, error)) {
    message = error;
    return false;
  }
  if (!CheckPictures(options.video, inputs.video.Header(), message)) return false;
  if (options.audio.empty()) return true;
  if (!inputs.audio.OpenFile(options.audio, error)) {
    message = error;
    return false;
  }
  inputs.hasAudio = CheckSound(options, inputs, message);
  return inputs.hasAudio;
}

// The engine's settings records, filled as the encoder component fills them.
class Engine {
 public:
  explicit Engine(const Options& options) : options_(options) {}
  ~Engine() {
    if (handle_) MAB_destroy(handle_);
  }

  int32_t configure(const media::Y4mHeader& video, const Inputs& inputs);
  int32_t start() { return MAB_start(handle_); }
  MAB_Handle handle() const { return handle_; }

 private:
  const Options& options_;
  MAB_Handle handle_ = nullptr;
};

int32_t Engine::configure(const media::Y4mHeader& video, const Inputs& inputs) {
  if (int32_t code = MAB_create(&handle_)) return code;
  MAB_InputFormats formats = DefaultFormats(video.width, video.height, float(video.Rate()));
  if (inputs.hasAudio) {
    formats.audioMode[0] = inputs.audio.Channels() == 1 ? 1 : 2;
    formats.audioSampleRate[0] = inputs.audio.SampleRate();
  }
  const int32_t flags = 2 | (options_.scene ? 4 : 0) | (inputs.hasAudio ? 0 : 8);
  return ConfigureEngine(handle_, options_, formats, flags);
}

struct Counts {
  int64_t frames = 0;
  int64_t pushes = 0;  // each picture goes in as often as the engine's decimation asks
  int64_t drops = 0;
  int64_t soundDrops = 0;  // blocks of sound lost to a full ring (silence in their place)
  int32_t refusal = 0;     // the answer that ended the feeding: the session is over
  double mediaSeconds = 0;
  double soundSeconds = 0;
  std::string pictureEnd;  // why the clip's pictures ended before its end, when they did
  bool damaged = false;    // a damaged FRAME marker ended them: the clip is refused
};

// One picture of the clip as read ahead, with the sound up to the next picture's time (in real
// time, a lead further).
struct ClipPart {
  std::vector<uint8_t> picture;
  media::Y4mReader::Result result = media::Y4mReader::Result::kEnd;
  std::string error;  // why the pictures end here, when they do
  std::vector<int16_t> sound;
  int soundFrames = 0;
};

// False once the engine's session has failed (an encoder or its output), which ended it.
bool SessionRuns(MAB_Handle handle) {
  MAB_Status status{};
  return MAB_getStatus(handle, &status) != 0 || status.runState != -1;
}

// Feeds the engine picture by picture with the sound of each picture's time.
class Feeder {
 public:
  Feeder(const Options& options, Inputs& inputs, MAB_Handle handle)
      : options_(options), inputs_(inputs), handle_(handle) {}
  bool run(Counts& counts, std::string& message);

 private:
  // On the reading thread: the next picture and the sound before the one after it.
  bool readPart(ClipPart& part);
  bool pushSound(const ClipPart& part, Counts& counts);
  // Whether a push the engine answered with code should be made again: a full ring is
  // waited out unless the feeding keeps real time (a signal too: the pictures already read
  // from a file are the run's, and its summary counts them); false for any other refusal,
  // which ends the feeding.
  bool pushAgain(int32_t code, int64_t& drops, Counts& counts) const;
  void waitUntil(double seconds) const;
  bool pushPicture(const ClipPart& part, int32_t timeMs, Counts& counts);

  const Options& options_;
  Inputs& inputs_;
  MAB_Handle handle_;
  int64_t partsRead_ = 0;        // on the reading thread
  int64_t audioFramesRead_ = 0;  // on the reading thread
  int64_t audioFrames_ = 0;
  Clock::time_point start_;
  media::Progress progress_{"kr4mab"};
};

bool Feeder::pushAgain(int32_t code, int64_t& drops, Counts& counts) const {
  if (code != MAB_ERR_RING_FULL) {
    counts.refusal = code;
    return false;
  }
  // In real time, and once a second signal skipped the coding of what is queued, what the
  // ring cannot take is dropped.
  if (!options_.rtpAddress.empty() || InterruptWatch::Hurried()) {
    ++drops;
    return false;
  }
  // The engine ends this wait as its components code what the rings hold, or as its session
  // fails: then no component takes anything more, and the feeding ends.
  WaitUntilCoded(handle_, kCodingLimitMs);
  MAB_Status status{};
  if (MAB_getStatus(handle_, &status) == 0 && status.runState != 1) {
    counts.refusal = code;
    return false;
  }
  return true;
}

bool Feeder::readPart(ClipPart& part) {
  const double rate = inputs_.video.Header().Rate();
  part.soundFrames = 0;
  if (inputs_.hasAudio) {
    const int channels = inputs_.audio.Channels();
    // The sound up to the next picture's time, or as far ahead of it as the feeding leads; in
    // either case no further than --seconds asks.
    const double next = double(partsRead_ + 1) / rate;
    double end = next + (options_.rtpAddress.empty() ? 0.0 : kSoundLeadSeconds);
    if (options_.seconds > 0) end = std::min(end, std::max(next, options_.seconds));
    const int64_t until = int64_t(std::llround(end * inputs_.audio.SampleRate()));
    part.sound.resize(size_t(std::max<int64_t>(until - audioFramesRead_, 0)) * channels);
    while (audioFramesRead_ < until) {
      const int got = inputs_.readAudio(part.sound.data() + size_t(part.soundFrames) * channels,
                                        int(until - audioFramesRead_));
      if (got <= 0) break;
      part.soundFrames += got;
      audioFramesRead_ += got;
    }
  }
  ++partsRead_;
  part.picture.resize(inputs_.video.Header().PictureBytes());
  part.error.clear();
  part.result = inputs_.video.Next(part.picture.data(), part.error);
  return part.result == media::Y4mReader::Result::kPicture;
}

// False once the engine refuses sound for another reason than a full ring.
bool Feeder::pushSound(const ClipPart& part, Counts& counts) {
  const int rate = inputs_.audio.SampleRate(), channels = inputs_.audio.Channels();
  for (int done = 0; done < part.soundFrames;) {
    const int frames = std::min(part.soundFrames - done, rate / 10);
    const int32_t timeMs = int32_t(audioFrames_ * 1000 / rate);
    for (;;) {
      const int32_t code = MAB_pushAudioSamples(
          handle_, timeMs, const_cast<int16_t*>(part.sound.data() + size_t(done) * channels),
          frames * channels * 2, 0);
      if (code == 0 || !pushAgain(code, counts.soundDrops, counts)) break;
    }
    if (counts.refusal != 0) return false;
    audioFrames_ += frames;
    done += frames;
  }
  return true;
}

void Feeder::waitUntil(double seconds) const {
  std::this_thread::sleep_until(
      start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// False once the engine refuses a picture for another reason than a full ring: its session
// has ended, and feeding on would only bury the cause in its log.
bool Feeder::pushPicture(const ClipPart& part, int32_t timeMs, Counts& counts) {
  for (;;) {
    const int32_t code = MAB_pushVideoFrame(
        handle_, timeMs, const_cast<uint8_t*>(part.picture.data()), int32_t(part.picture.size()));
    if (code == 0) break;
    if (!pushAgain(code, counts.drops, counts)) break;
  }
  if (counts.refusal != 0) return false;
  ++counts.pushes;
  return true;
}

bool Feeder::run(Counts& counts, std::string& message) {
  const double rate = inputs_.video.Header().Rate();
  const bool realTime = !options_.rtpAddress.empty();
  // The engine takes pushed pictures as a capture at 25 a second and codes one in `copies`
  // to reach the clip's rate: each picture goes in that many times, with its own time (in real
  // time spread as such a capture would bring them), so that every picture is coded once.
  const int copies = std::max(1, mab_limits::PicturesPerCoded(
                                     mab_limits::PushedPicturesStandard(float(rate)), float(rate)));
  // A second of the clip is read ahead, so that a read held up that long keeps no picture
  // from its time.
  ReadAhead<ClipPart> reader(size_t(std::ceil(rate)),
                             [this](ClipPart& part) { return readPart(part); });
  start_ = Clock::now();
  for (int64_t i = 0;; ++i) {
    const double at = double(i) / rate;
    if (options_.seconds > 0 && at >= options_.seconds - 1e-9) break;
    // A signal ends a real-time run at once; from a file, once the pictures already read
    // (taken from the input, a second's worth at most) are in, or at a second signal.
    const bool stopping = InterruptWatch::Signal();
    if (stopping && (realTime || InterruptWatch::Hurried())) break;
    // A real-time feeding drops what a full ring refuses: it asks the session itself, so that
    // one that failed (its disk full) ends the run at once.
    if (realTime && !SessionRuns(handle_)) break;
    if (realTime) waitUntil(at);
    const ClipPart* part = stopping ? reader.nextRead() : reader.next();
    if (part == nullptr) break;
    if (!pushSound(*part, counts)) break;
    if (part->result != media::Y4mReader::Result::kEnd) counts.pictureEnd = part->error;
    counts.damaged = part->result == media::Y4mReader::Result::kBad;
    if (part->result != media::Y4mReader::Result::kPicture) break;
    ++counts.frames;
    bool taken = true;
    for (int copy = 0; copy < copies && taken; ++copy) {
      if (realTime && copy > 0) waitUntil(at + copy / (rate * copies));
      taken = pushPicture(*part, int32_t(std::llround(at * 1000)), counts);
    }
    if (!taken) break;
    counts.mediaSeconds = double(i + 1) / rate;
    if (progress_.Due()) {
      char text[64];
      std::snprintf(text, sizeof text, "%lld frames, %.1f s", static_cast<long long>(counts.frames),
                    counts.mediaSeconds);
      progress_.Show(text);
    }
  }
  if (inputs_.hasAudio) counts.soundSeconds = double(audioFrames_) / inputs_.audio.SampleRate();
  progress_.End();
  // A damaged marker is damage, not a cut: the pictures after it are not the clip's end.
  if (counts.damaged) {
    message = options_.video + ": " + counts.pictureEnd;
    return false;
  }
  if (counts.frames == 0 && counts.refusal == 0) {
    message = InterruptWatch::Signal()
                  ? "interrupted before the first picture"
                  : options_.video + ": " +
                        (counts.pictureEnd.empty() ? "no picture" : counts.pictureEnd);
    return false;
  }
  return true;
}

void Summarise(const Options& options, const Counts& counts, uint32_t durationMs,
               uint32_t fileBytes) {
  std::printf("kr4mab: %lld frames, %.2f s (engine %.2f s), video %d kbit/s",
              static_cast<long long>(counts.frames), counts.mediaSeconds, durationMs / 1000.0,
              options.videoKbps);
  if (!options.audio.empty()) std::printf(", audio %d kbit/s", options.audioKbps);
  if (!options.mp4.empty())
    std::printf(", file %u bytes (%.0f kbit/s)", fileBytes,
                counts.mediaSeconds > 0 ? fileBytes * 8 / 1000.0 / counts.mediaSeconds : 0.0);
  std::printf(", %lld dropped", static_cast<long long>(counts.drops));
  if (counts.soundDrops > 0)
    std::printf(", %lld blocks of sound lost (silence in their place)",
                static_cast<long long>(counts.soundDrops));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

namespace {

void CopyText(char* to, size_t capacity, const std::string& text) {
  std::snprintf(to, capacity, "%s", text.c_str());
}

void FillOutput(const Options& options, MAB_OutputParams& output) {
  output.fileOutput = !options.mp4.empty();
  CopyText(output.fileName, sizeof output.fileName, options.mp4);
  output.hinted = options.hint;
  output.networkOutput = !options.rtpAddress.empty();
  CopyText(output.address, sizeof output.address, options.rtpAddress);
  output.basePort = options.rtpPort;
  CopyText(output.sdpFileName, sizeof output.sdpFileName, options.sdp);
  output.ttl = options.ttl;
  output.maxPacketSize = options.mtu;
  CopyText(output.sessionName, sizeof output.sessionName, options.name);
  output.videoPid = 49, output.audioPid = 52, output.pmtPid = 48, output.extraPid = 68;
  output.programNumber = 1;
}

}  // namespace

bool CheckAudioBitrate(const Options& options, const std::string& source, int rate, int channels,
                       std::string& message) {
  const ENC_AudioBitrateRange range =
      ENC_AudioBitrates(options.audioCodec, rate, channels == 1 ? 1 : 2);
  const int low = int((range.min + 999) / 1000);
  const int high = int(std::min<int64_t>(range.max / 1000, int64_t(mab_limits::kMaxAudioKbps)));
  if (options.audioKbps >= low && options.audioKbps <= high) return true;
  message = "--abitrate takes " + Range(low, high, "kbit/s") + " with " + source + " (" +
            std::to_string(rate) + " Hz, " + std::to_string(channels) +
            (channels == 1 ? " channel" : " channels") + "), not '" +
            std::to_string(options.audioKbps) + "'";
  return false;
}

MAB_InputFormats DefaultFormats(int32_t width, int32_t height, float frameRate) {
  MAB_InputFormats formats{};
  formats.frameRate = frameRate;
  formats.width = width;
  formats.height = height;
  // Unused inputs still need settings the engine accepts.
  for (int i = 0; i < 4; ++i) {
    formats.audioMode[i] = 2;  // stereo: kDefaultChannels
    formats.audioSampleRate[i] = kDefaultSampleRate;
    formats.audioVolume[i] = 50;
  }
  std::memcpy(formats.language[0], "und", 3);
  return formats;
}

int32_t ConfigureEngine(MAB_Handle handle, const Options& options, const MAB_InputFormats& formats,
                        int32_t flags) {
  MAB_OutputParams output{};
  FillOutput(options, output);
  MAB_EncodingParams encoding{};
  encoding.videoBitrate = float(options.videoKbps);
  encoding.maxVideoBitrate = float(options.videoKbps);
  // The engine wants a valid rate for every input, used or not.
  for (float& kbps : encoding.audioBitrate) kbps = float(options.audioKbps);
  encoding.setting6 = 1;  // constant rate
  encoding.audioCodec[0] = options.audioCodec;
  MAB_VideoEncodingParams videoParams{};
  MAB_getVideoEncodingParams(handle, &videoParams);
  videoParams.bFramePeriod = options.bFrames;
  videoParams.keyFramePeriod = float(options.keySeconds);
  videoParams.bufferSize = 2.0f;
  for (int32_t code :
       {MAB_setVideoInputSource(handle, flags, 0), MAB_setInputFormats(handle, &formats, 3),
        MAB_setOutputParams(handle, &output), MAB_setEncodingParams(handle, &encoding),
        MAB_setVideoEncodingParams(handle, &videoParams)})
    if (code) return code;
  MAB_AdvancedOutputParams advanced{};
  MAB_getAdvancedOutputParams(handle, &advanced);
  advanced.playerBufferDelaySet = 0;
  advanced.playerBufferDelay = 1.0f;
  return MAB_setAdvancedOutputParams(handle, &advanced);
}

bool SdpWritten(const Options& options, const mab_failure::SdpFileWatch& watch,
                std::string& message) {
  if (options.sdp.empty()) return true;
  struct stat file {};
  // A folder of that name takes no SDP file, whatever the engine answered. A device (/dev/full)
  // keeps nothing to look at: it is asked whether it takes bytes. What else keeps nothing (a
  // FIFO, a socket) took the text unless the engine said otherwise.
  const bool there = stat(options.sdp.c_str(), &file) == 0;
  if (!watch.Failed() && there &&
      (S_ISREG(file.st_mode) ? file.st_size > 0 : !S_ISDIR(file.st_mode) && !S_ISCHR(file.st_mode)))
    return true;
  const std::string problem = mab_failure::WriteProblem(options.sdp);
  if (!watch.Failed() && problem.empty() && there && S_ISCHR(file.st_mode)) return true;
  message = options.sdp + ": " +
            (!problem.empty() ? problem
             : watch.Failed() ? "the engine could not write it"
                              : "empty") +
            " (the SDP file was not written)";
  return false;
}

namespace {

// The time left until `end`, in the engine's milliseconds.
int32_t MsUntil(media::Deadline end) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
  return int32_t(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A live source's coders: a capture's pictures until a quarter of a second after the stop's
// moment at most, then the pictures still queued are dropped (counted as skipped), and what is
// being coded is waited for until the stop's deadline. A second signal ends every wait: the
// pictures queued are dropped, and the stop drops the rest.
int32_t WaitForCoding(MAB_Handle handle, Drain drain) {
  if (drain == Drain::kNone) return 0;
  int32_t coded = WaitUntilCoded(
      handle, drain == Drain::kAll ? kCodingLimitMs
                                   : MsUntil(drain == Drain::kCapture
                                                 ? media::StopMoment() +
                                                       std::chrono::milliseconds(kCapturePicturesMs)
                                                 : media::StopDeadline()));
  if (coded == OS_ERR_TIMEOUT_WAIT && (drain != Drain::kAll || InterruptWatch::Hurried())) {
    MAB_dropQueuedPictures(handle);
    coded = WaitUntilCoded(handle, MsUntil(media::StopDeadline()));
  }
  return InterruptWatch::Hurried() ? 0 : coded;
}

}  // namespace

Ending StopAfterCoding(MAB_Handle handle, Drain drain, Clock::time_point moment) {
  // The stop's one decision: a live source's at its moment, a file's once all it pushed is
  // coded. Every wait of the stop keeps to the deadline that follows: the coders', the MP4
  // file's (finished by then, or its loss told). An engine that does not let go by the last
  // resort ends the program.
  std::optional<media::LastResort> lastResort;
  const auto decide = [&lastResort](Clock::time_point at) {
    media::DecideStop(at);
    lastResort.emplace(at, [] { return media::NotStoppedLine("kr4mab", "the engine"); });
  };
  if (drain != Drain::kAll) decide(moment);
  Ending end;
  end.coded = WaitForCoding(handle, drain);
  if (drain == Drain::kAll) decide(Clock::now());
  MAB_Status status{};
  if (MAB_getStatus(handle, &status) == 0) end.skipped = status.skippedFrames;
  end.stopped = MAB_stop(handle, &end.durationMs);
  return end;
}

bool SessionFailed(MAB_Handle handle, const Options& options, std::string& message) {
  MAB_Status status{};
  if (MAB_getStatus(handle, &status) != 0 || status.runState != -1) return false;
  message = FailureMessage(options, "session", status.errorCode);
  return true;
}

std::string FailureMessage(const Options& options, const char* step, int32_t code) {
  const std::string engineMessage = mab_failure::EngineMessage(step, code);
  if (options.mp4.empty() || !mab_failure::IsFileFailure(code)) return engineMessage;
  const std::string problem = mab_failure::MovieProblem(options.mp4);
  return problem.empty() ? engineMessage
                         : options.mp4 + ": " + problem + " (" + engineMessage + ")";
}

int RunSession(const Options& options, std::string& message) {
  Inputs inputs;
  if (!OpenInputs(options, inputs, message)) return 2;
  // Declared before the engine, so that the handlers outlive its teardown: a signal then
  // must not cut off the summary of a finished file.
  InterruptWatch interrupts;
  Engine engine(options);
  if (int32_t code = engine.configure(inputs.video.Header(), inputs)) {
    message = mab_failure::EngineMessage("setup", code);
    return 1;
  }
  const mab_failure::SdpFileWatch sdpFile;
  if (int32_t code = engine.start()) {
    message = FailureMessage(options, "start", code);
    return 1;
  }
  if (!SdpWritten(options, sdpFile, message)) return 1;
  Feeder feeder(options, inputs, engine.handle());
  Counts counts;
  const bool fed = feeder.run(counts, message);
  const Drain drain = !(fed && counts.refusal == 0) ? Drain::kNone
                      : options.rtpAddress.empty()  ? Drain::kAll
                                                    : Drain::kLive;
  const Ending end = StopAfterCoding(engine.handle(), drain, Clock::now());
  if (!fed) return 2;
  if (SessionFailed(engine.handle(), options, message)) return 1;
  if (counts.refusal != 0) {
    message = FailureMessage(options, "push", counts.refusal);
    return 1;
  }
  if (end.coded != 0) {
    message = FailureMessage(options, "coding", end.coded);
    return 1;
  }
  if (end.stopped) {
    message = FailureMessage(options, "stop", end.stopped);
    return 1;
  }
  InterruptWatch::Report();
  // A clip cut inside a picture is coded to its last whole one, and the run says so.
  if (!counts.pictureEnd.empty())
    std::fprintf(
        stderr, "kr4mab: %s: %s\n", options.video.c_str(),
        media::PicturesEndNote(inputs.video.Header().Rate(), counts.frames, counts.pictureEnd)
            .c_str());
  // A WAV shorter than the pictures is taken: the sound ends early, and the run says where.
  if (inputs.hasAudio && counts.soundSeconds + 0.001 < counts.mediaSeconds)
    std::fprintf(stderr, "kr4mab: %s: the sound ends at %.2f s, the pictures at %.2f s\n",
                 options.audio.c_str(), counts.soundSeconds, counts.mediaSeconds);
  Summarise(options, counts, end.durationMs, MAB_getOutputFileSize(engine.handle()));
  return 0;
}

}  // namespace kr4mab
