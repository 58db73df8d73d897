// The settings operations: validate field by field, correct from the stored copy, warn once
// per field and answer the code of the last problem.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "general/os/os_text.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/engine/mab_engine.h"
#include "mab/mab_limits.h"

namespace {

using mab_limits::kMaxAudioKbps;
using mab_limits::kMaxVideoKbps;
// Ceiling for the total rate: twice the sum of four audio streams and one video stream at their
// own maxima. testBitrates holds the total to it even when DVB output is off.
constexpr float kMaxTotalKbps = 2 * (4 * kMaxAudioKbps + kMaxVideoKbps);

// Tags the entry with this file and line and the "Engine" module; a call that needs another tag
// uses MAB_EventLogWarning directly.
#define WARN(...) MAB_EventLogWarning(__FILE__, __LINE__, "Engine", __VA_ARGS__)

struct CaptureFormat {
  int32_t width, height;
  float rate;
};

// Standards 2 and 4 have 480 lines and differ only in rate. Any other value, including one a
// driver might return for an unknown standard, falls back to 576 lines at 25 pictures per second.
CaptureFormat StandardFormat(int32_t standard) {
  if (standard == 2) return {720, 480, 29.970029830932617f};
  if (standard == 4) return {720, 480, 25.0f};
  return {720, 576, 25.0f};
}

// The first character lands in the lowest byte, so "I420" becomes 0x30323449. The array reference
// accepts exactly four characters plus the terminator, and the uint8_t casts keep a negative char
// from spreading sign bits over the other bytes.
constexpr int32_t FourCC(const char (&text)[5]) {
  return int32_t(uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
                 uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24);
}

// An unlisted colour format becomes -1, which applyCaptureStandard hands to the driver without a
// check of its own, leaving the refusal to the driver's result.
int32_t DriverFormat(int32_t colourFormat) {
  switch (colourFormat) {
    case 0:
      return FourCC("I420");
    case 1:
      return 24;
    case 2:
      return 32;
    case 11:
      return FourCC("YUY2");
    case 15:
      return FourCC("UYVY");
    default:
      return -1;
  }
}

// Not the inverse of DriverFormat. The character codes come back as they went out (0, 11 and 15),
// but colour format 1 goes out as 24 and returns as 3, and 2 goes out as 32 and returns as 4.
int32_t PushFormatOf(int32_t driverFormat) {
  if (driverFormat == FourCC("I420") || driverFormat == FourCC("IYUV")) return 0;
  if (driverFormat == FourCC("YUY2")) return 11;
  if (driverFormat == FourCC("UYVY")) return 15;
  // Driver values and results are separate numberings that share some numbers: driver value 15
  // gives 13 here, while a result of 15 means UYVY.
  switch (driverFormat) {
    case 24:
      return 3;
    case 32:
      return 4;
    case 16:
      return 14;
    case 15:
      return 13;
    default:
      return -1;
  }
}

bool ValidSampleRate(int32_t rate) {
  if (rate == 0) return true;  // the coder chooses
  for (int32_t allowed : mab_limits::kSampleRates)
    if (rate == allowed) return true;
  return false;
}

// Four dotted decimal numbers are written again without leading zeros.
void CanonicalAddress(char (&address)[256]) {
  unsigned parts[4];
  int consumed = 0;
  if (sscanf(address, "%u.%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &consumed) !=
          4 ||
      address[consumed] != 0)
    return;
  snprintf(address, sizeof address, "%d.%d.%d.%d", int(parts[0]), int(parts[1]), int(parts[2]),
           int(parts[3]));
}

// Transport stream PIDs have 13 bits; 8191 marks null packets and the lowest values are reserved
// for tables.
bool ValidPid(int32_t pid) { return pid >= 16 && pid <= 8190; }

// The video, audio and PMT PIDs must differ from one another, but extraPid only has to differ from
// the PMT PID, so it may equal the video or audio one. The program number starts at 1 because 0
// denotes the network PID in the program association table.
bool ValidDvb(const MAB_OutputParams& p) {
  return p.videoPid != p.audioPid && p.pmtPid != p.videoPid && p.pmtPid != p.audioPid &&
         p.extraPid != p.pmtPid && ValidPid(p.videoPid) && ValidPid(p.audioPid) &&
         ValidPid(p.pmtPid) && ValidPid(p.extraPid) && p.programNumber >= 1 &&
         p.programNumber <= 65535;
}

// Written as a negated comparison so that NaN counts as bad; zero is bad here as well, though
// testBitrates lets it pass.
bool BadAudioRate(float kbps) { return !(kbps > 0) || kbps > kMaxAudioKbps; }

}  // namespace

// Decodes a bit mask. Bit 16 turns video off, bit 2 selects pushed input instead of the capture
// driver, bit 8 turns off audio input 0 for pushed input, and bit 4 clears simpleMode_. For
// example 10 (2 + 8) means pushed video without audio input 0. pushFormat is ignored unless bit 2
// is set.
int32_t MAB_Engine::setVideoInputSource(int32_t flags, int32_t pushFormat) {
  if (isStarted()) {
    WARN("Cannot set video input source while the engine is already started.");
    return MAB_ERR_ALREADY_STARTED;
  }
  videoEnabled_ = (flags & 16) == 0;
  if (flags & 2) {
    captureMode_ = 2;
    pushFormat_ = pushFormat;
    audioEnabled_[0] = (flags & 8) == 0;
  } else {
    captureMode_ = 1;
    // With a capture driver the inputs follow what it offers, so the caller's bit 8 has no effect
    // in this mode.
    for (int32_t i = 0; i < 4; ++i) audioEnabled_[i] = audioInputExists(i);
  }
  simpleMode_ = (flags & 4) == 0;
  // Has to follow both branches, since audioInputCount_ is derived from the flags they have just
  // set.
  recountAudioInputs();
  return 0;
}

// Without a capture driver there is nothing to ask, and every input counts as present.
bool MAB_Engine::audioInputExists(int32_t index) {
  return !audioCapture_ ||
         (audioCapture_->getAudioInput(index) != -1 && audioCapture_->hasAudioInput(index));
}

void MAB_Engine::recountAudioInputs() {
  audioInputCount_ = 0;
  for (bool enabled : audioEnabled_) audioInputCount_ += enabled ? 1 : 0;
}

int32_t MAB_Engine::setInputVideoFormat(int32_t width, int32_t height, float frameRate,
                                        int32_t colourFormat) {
  // Rounds to hundredths: 29.97003 becomes 29.97, so nearly equal rates compare equal below. A
  // rate under half a hundredth, such as 0.004, becomes 0 and is refused.
  float rate = float(int32_t((frameRate + 0.005) * 100) * 0.01);
  if (width <= 0 || height <= 0) {
    WARN("Invalid video size (width=%d, height=%d)", width, height);
    return MAB_ERR_VIDEO_SIZE;
  }
  if (rate <= 0) {
    WARN("Invalid video framerate (rate=%f)", double(frameRate));
    return MAB_ERR_VIDEO_SIZE;
  }
  if (isStarted()) {
    // Kept for the next start: the running chain keeps the size it was built with.
    if (width != input_.width) previousWidth_ = input_.width, input_.width = width;
    // A previous value is replaced only when its field really changes, so repeating the same call
    // leaves it standing.
    if (height != input_.height) previousHeight_ = input_.height, input_.height = height;
    if (rate != input_.frameRate) previousFrameRate_ = input_.frameRate, input_.frameRate = rate;
    return 0;
  }
  input_.width = width;
  input_.height = height;
  input_.frameRate = rate;
  int32_t result = 0;
  // The caller's size and rate are already stored at this point, so a driver error is returned
  // without undoing them.
  if (videoCapture_ && videoEnabled_ && captureMode_ == 1)
    applyCaptureStandard(colourFormat, &result);
  return result;
}

// Sets the driver up for the size and rate of its television standard, not for the size the caller
// gave, which stays in input_. The capture size is stored before the driver is asked, while
// pushFormat_ changes only if the driver accepts.
void MAB_Engine::applyCaptureStandard(int32_t colourFormat, int32_t* result) {
  captureStandard_ = videoCapture_->getVideoStandard();
  CaptureFormat format = StandardFormat(captureStandard_);
  captureWidth_ = format.width;
  captureHeight_ = format.height;
  *result = videoCapture_->setVideoFormat(format.width, format.height, format.rate,
                                          DriverFormat(colourFormat));
  if (*result != 0) {
    MAB_EventLogWarning(__FILE__, __LINE__, "MAB_Engine",
                        "set input video format failed (err=%d : %s)", *result,
                        MAB_getErrorMessage(*result));
    return;
  }
  // Read back from the driver rather than taken from the request, so that pushFormat_ follows the
  // format it reports; an unknown one gives -1.
  pushFormat_ = PushFormatOf(videoCapture_->getVideoCaptureFormat());
}

// Checks everything before storing anything. The order matters to callers: a DVB session running
// with a zero total is refused first, then the index is checked, because the later tests and
// messages read the arrays with it.
int32_t MAB_Engine::updateAudioConfig(int32_t bitrate, int32_t sampleRate, int32_t mode,
                                      int32_t index) {
  if (output_.totalBitrate == 0 && isStarted() && output_.dvbOutput)
    return MAB_ERR_ZERO_TOTAL_BITRATE;
  if (index < 0 || index > 3) {
    MAB_EventLogWarning(__FILE__, __LINE__, "updateAudioConfig",
                        "Unsupported audio stream id (%d) (this version only allows 4 streams).",
                        index);
    return MAB_ERR_DIGITAL_INPUTS;
  }
  // A stream whose stored rate is 0 gets past this test so that it can be configured again with 0.
  // A negative or excessive rate for such a stream is still refused by testBitrates below, with
  // the same code.
  if ((bitrate <= 0 || bitrate > kMaxAudioKbps) && encoding_.audioBitrate[index] != 0) {
    WARN(
        "Unsupported audio bit rate (%d kbits/s) (this version only allows bit rate less than %d "
        "kbits/s). Set value to %d kbits/s.",
        bitrate, 192, int(encoding_.audioBitrate[index]));
    return MAB_ERR_AUDIO_BITRATE;
  }
  if (!ValidSampleRate(sampleRate)) {
    MAB_EventLogWarning(__FILE__, __LINE__, "CaptureEngine",
                        "Invalid input audio frequency: %d. Must be one of the following "
                        ":[8000/11025/12000/16000/22050/24000/32000/44100/48000]\n",
                        sampleRate);
    return MAB_ERR_SAMPLE_RATE;
  }
  if (mode < 1 || mode > 4) {
    WARN("Unsupported audio channel mode (%d). Set value to %d.", mode, input_.audioMode[index]);
    return MAB_ERR_CHANNEL_MODE;
  }
  // The test needs the set of rates as it would be after the change, so one slot is replaced in a
  // copy and encoding_ stays untouched if the sum does not fit.
  float audio[4];
  std::memcpy(audio, encoding_.audioBitrate, sizeof audio);
  audio[index] = float(bitrate);
  if (!testBitrates(audio, encoding_.videoBitrate, encoding_.maxVideoBitrate, totalBitrate())) {
    float total = audio[0] + audio[1] + audio[2] + audio[3] + encoding_.videoBitrate;
    WARN("Unsupported total bit rate (%d kbits/s).", int(total));
    return MAB_ERR_AUDIO_BITRATE;
  }
  // Compared before the fields are stored; this is what lets a running engine accept a call that
  // repeats its current settings.
  bool changed = input_.audioMode[index] != mode ||
                 encoding_.audioBitrate[index] != float(bitrate) ||
                 input_.audioSampleRate[index] != sampleRate;
  if (isStarted()) {
    if (!changed) return 0;
    // The running audio coder and the stream description keep what they were started with.
    MAB_EventLogWarning(__FILE__, __LINE__, "updateAudioConfig",
                        "Cannot change audio input %d (%d kbits/s, %d Hz, mode %d) while encoding.",
                        index, bitrate, sampleRate, mode);
    return MAB_ERR_ALREADY_STARTED;
  }
  input_.audioMode[index] = mode;
  encoding_.audioBitrate[index] = float(bitrate);
  input_.audioSampleRate[index] = sampleRate;
  // The driver delivers 48000 Hz stereo whatever the arguments say; the requested sample rate and
  // mode are kept in input_. If the driver refuses, the new values remain stored and the meter
  // keeps its earlier setup.
  if (audioCapture_ && audioEnabled_[index] && captureMode_ == 1) {
    if (int32_t result = audioCapture_->setAudioFormat(48000, 2, index)) {
      reportError("CaptureEngine", "setInputAudioFormat failed: %d.\n", result);
      return result;
    }
  }
  // The rate and channel count must match what the capture delivers, or the meter would split the
  // interleaved samples wrongly. The mode only decides which sides the status shows.
  monitor_.configureAudioMeter(48000, 2, mode, index);
  return 0;
}

int32_t MAB_Engine::setAudioVolume(int32_t volume, int32_t index) {
  return audioCapture_ ? audioCapture_->setAudioVolume(volume, index) : 0;
}

// Copies exactly three bytes and adds no terminator. The index is used as given, so the caller
// must pass that of an existing stream.
void MAB_Engine::setLanguage(const char code[3], int32_t index) {
  std::memcpy(input_.language[index], code, 3);
}

// Works on a copy in which a bad number is replaced by the stored one, so one mistake does not
// cost the caller the other fields. With a bad TTL and a bad port both are restored, the rest is
// stored and the port's code is returned.
int32_t MAB_Engine::setOutputParams(const MAB_OutputParams& params) {
  if (isStarted()) {
    WARN("Cannot set output params while the engine is already started.");
    return MAB_ERR_ALREADY_STARTED;
  }
  MAB_OutputParams p = params;
  int32_t result = 0;
  if (p.ttl < 0 || p.ttl > mab_limits::kMaxTtl) {
    WARN("Invalid multicast TTL (%d). Set value to %d.", p.ttl, output_.ttl);
    p.ttl = output_.ttl, result = MAB_ERR_TTL;
  }
  if (p.maxPacketSize < mab_limits::kMinPacketSize ||
      p.maxPacketSize > mab_limits::kMaxPacketSize) {
    WARN("Invalid max packet size (%d). Set value to %d.", p.maxPacketSize, output_.maxPacketSize);
    p.maxPacketSize = output_.maxPacketSize, result = MAB_ERR_PACKET_SIZE;
  }
  // The terminator must be set before CanonicalAddress scans the text, since the caller's array
  // may be full.
  p.address[sizeof p.address - 1] = 0;
  CanonicalAddress(p.address);
  if (p.basePort % 2 != 0 || p.basePort < mab_limits::kMinPort ||
      p.basePort > mab_limits::kMaxPort) {
    WARN("Invalid SDP port (%d). Set value to %d.", p.basePort, output_.basePort);
    p.basePort = output_.basePort, result = MAB_ERR_PORT;
  }
  // The identifiers are checked only when DVB output is on, and they are restored as a group
  // because they are compared with one another. With 100 and 101 stored for video and audio, a
  // request of 101 and 5 would collide at 101 if only the audio PID were put back.
  if (p.dvbOutput && !ValidDvb(p)) {
    MAB_EventLogWarning(__FILE__, __LINE__, "Set output params",
                        "Invalid dvb params (video pid=%d, audio pid=%d, pmt pid=%d, progNum=%d). "
                        "Restore old values (video pid=%d, audio pid=%d, pmt pid=%d, progNum=%d).",
                        p.videoPid, p.audioPid, p.pmtPid, p.programNumber, output_.videoPid,
                        output_.audioPid, output_.pmtPid, output_.programNumber);
    p.videoPid = output_.videoPid, p.audioPid = output_.audioPid, p.pmtPid = output_.pmtPid;
    p.extraPid = output_.extraPid, p.programNumber = output_.programNumber;
    result = MAB_ERR_BAD_PARAMETER;
  }
  // Terminated before the UTF-8 tests read them. Each name is tested only if its output is on.
  p.fileName[sizeof p.fileName - 1] = 0;
  p.sdpFileName[sizeof p.sdpFileName - 1] = 0;
  p.sessionName[sizeof p.sessionName - 1] = 0;
  // A name has no replacement from the stored copy: it is kept as given and the problem shows in
  // the result alone.
  if (p.fileOutput && !OS_IsValidUtf8(p.fileName)) {
    WARN("Invalid filename: the character set is not UTF-8");
    result = MAB_ERR_BAD_PARAMETER;
  }
  if (p.networkOutput && !OS_IsValidUtf8(p.sdpFileName)) {
    WARN("Invalid sdpName: the character set is not UTF-8");
    result = MAB_ERR_BAD_PARAMETER;
  }
  if (p.networkOutput && !OS_IsValidUtf8(p.sessionName)) {
    WARN("Invalid sessionName: the character set is not UTF-8");
    result = MAB_ERR_BAD_PARAMETER;
  }
  // Reached with a nonzero result too, so an error code does not mean that the call had no effect.
  output_ = p;
  return result;
}

int32_t MAB_Engine::setAdvancedOutputParams(const MAB_AdvancedOutputParams& params) {
  if (isStarted()) {
    WARN("Cannot set advanced output params while the engine is already started.");
    return MAB_ERR_ALREADY_STARTED;
  }
  // The negated comparison also refuses NaN, and 0.1 itself is too small. Here the whole record is
  // refused instead of being corrected.
  if (!(params.playerBufferDelay > 0.1f)) {
    WARN("Invalid player buffer delay (%g). Set value to %g.", double(params.playerBufferDelay),
         double(advanced_.playerBufferDelay));
    return MAB_ERR_BAD_PARAMETER;
  }
  advanced_ = params;
  return 0;
}

// Takes one of two paths. A running engine accepts a new video rate only, through
// changeVideoBitrate; a stopped one corrects the record, stores it and passes each changed audio
// rate through updateAudioConfig so that the capture driver and the meter follow.
int32_t MAB_Engine::setEncodingParams(const MAB_EncodingParams& params) {
  float before[4];
  std::memcpy(before, encoding_.audioBitrate, sizeof before);
  int32_t result = 0;
  if (isStarted()) {
    // Compares seven 32-bit fields in one go, starting at setting6. They must stay adjacent in
    // MAB_EncodingParams; a field inserted among them would shift what is compared.
    if (std::memcmp(&params.setting6, &encoding_.setting6, 7 * sizeof(int32_t)) != 0) {
      MAB_EventLogWarning(__FILE__, __LINE__, "Encoding params",
                          "Cannot set encoding params while encoding");
      return MAB_ERR_ALREADY_STARTED;
    }
    if (params.videoBitrate != encoding_.videoBitrate ||
        params.maxVideoBitrate != encoding_.maxVideoBitrate) {
      if (output_.totalBitrate == 0 && output_.dvbOutput) return MAB_ERR_ZERO_TOTAL_BITRATE;
      // A component's error may be releasing the chain on the engine's own thread.
      OS_MutexLock(mutex_);
      const int32_t changed = changeVideoBitrate(params.videoBitrate, params.maxVideoBitrate);
      OS_MutexUnlock(mutex_);
      // A refused video rate ends the call before the audio rates are looked at. An accepted one
      // stays in force even if an audio rate is refused afterwards.
      if (changed != 0) return changed;
    }
    // Audio rates change through the audio configuration below.
    std::memcpy(before, params.audioBitrate, sizeof before);
    // Here before holds the requested rates, not the old ones. The fraction is cut before the
    // comparison in updateAudioConfig, so 64.5 against a stored 64 counts as no change and gives
    // 0, while a real change is refused because the engine runs.
    for (int32_t i = 0; i < 4; ++i)
      if (before[i] != encoding_.audioBitrate[i])
        result = updateAudioConfig(int32_t(before[i]), input_.audioSampleRate[i],
                                   input_.audioMode[i], i);
    return result;
  }
  MAB_EncodingParams p = params;
  for (int32_t i = 0; i < 4; ++i) {
    if (!BadAudioRate(p.audioBitrate[i])) continue;
    WARN(
        "Unsupported audio bit rate (%d kbits/s) (this version only allows bit rate less than %d "
        "kbits/s). Set value to %d kbits/s.",
        int(p.audioBitrate[i]), 192, int(encoding_.audioBitrate[i]));
    p.audioBitrate[i] = encoding_.audioBitrate[i], result = MAB_ERR_AUDIO_BITRATE;
  }
  // The sum is tested only if the video rate passes by itself, so a rate just replaced by the
  // stored one is not reported a second time.
  if (!(p.videoBitrate > 0) || p.videoBitrate > kMaxVideoKbps) {
    WARN(
        "Unsupported video bit rate (%d kbits/s) (this version only allows bit rate less than %d "
        "kbits/s with codec %s). Set value to %d kbits/s.",
        int(p.videoBitrate), 10000, p.videoCodec == 1 ? "H.264" : "MPEG-4",
        int(encoding_.videoBitrate));
    p.videoBitrate = encoding_.videoBitrate, result = MAB_ERR_VIDEO_BITRATE;
  } else if (!testBitrates(p.audioBitrate, p.videoBitrate, p.maxVideoBitrate, totalBitrate())) {
    WARN(
        "Unsupported total bit rate (this version checks if bit rates are less than total bitrate "
        "indicated in the DVB parameters).");
    // No single field is to blame for a sum that does not fit, so nothing is put back and the
    // rates are stored as given.
    result = MAB_ERR_VIDEO_BITRATE;
  }
  encoding_ = p;
  // Goes only through streams whose rate differs from the one before the call; an unchanged stream
  // does not disturb the capture driver.
  for (int32_t i = 0; i < 4; ++i) {
    if (encoding_.audioBitrate[i] == before[i]) continue;
    float wanted = encoding_.audioBitrate[i];
    encoding_.audioBitrate[i] = before[i];  // the update compares with the rate it replaces
    result = updateAudioConfig(int32_t(wanted), input_.audioSampleRate[i], input_.audioMode[i], i);
    // After a refusal the requested rate is put in place again. After a success the stored rate is
    // the whole number that updateAudioConfig wrote, such as 64 for 64.5.
    if (result != 0) encoding_.audioBitrate[i] = wanted;
  }
  return result;
}

// The fields are checked before the running state, so a running engine still warns about each bad
// value but answers MAB_ERR_ALREADY_STARTED and stores nothing.
int32_t MAB_Engine::setVideoEncodingParams(const MAB_VideoEncodingParams& params) {
  MAB_VideoEncodingParams p = params;
  int32_t result = 0;
  if (p.bFramePeriod < 0 || p.bFramePeriod > mab_limits::kMaxBFrames) {
    WARN("Invalid B frame period (%d). Set value to %d.", p.bFramePeriod, video_.bFramePeriod);
    p.bFramePeriod = video_.bFramePeriod, result = MAB_ERR_B_FRAME_PERIOD;
  }
  // Both ends of the range are allowed; the negated form makes NaN fail, as in the buffer size
  // test below.
  if (!(p.keyFramePeriod >= mab_limits::kMinKeySeconds &&
        p.keyFramePeriod <= mab_limits::kMaxKeySeconds)) {
    WARN("Invalid key frame period (%g). Set value to %g.", double(p.keyFramePeriod),
         double(video_.keyFramePeriod));
    p.keyFramePeriod = video_.keyFramePeriod, result = MAB_ERR_KEY_FRAME_PERIOD;
  }
  if (!(p.bufferSize >= 0.25f && p.bufferSize <= 20)) {
    WARN("Invalid video buffer size (%g). Set value to %g.", double(p.bufferSize),
         double(video_.bufferSize));
    p.bufferSize = video_.bufferSize, result = MAB_ERR_BUFFER_SIZE;
  }
  if (p.aspectRatio < 0 || p.aspectRatio > 4) {
    WARN("Invalid aspect ratio (%d). Set value to %d.", p.aspectRatio, video_.aspectRatio);
    p.aspectRatio = video_.aspectRatio, result = MAB_ERR_BAD_PARAMETER;
  }
  if (isStarted()) {
    // The aspect ratio too: the stream header that carries it is written at the start.
    WARN("Cannot set advanced encoding params while the engine is already started.");
    return MAB_ERR_ALREADY_STARTED;
  }
  // Must come before video_ is replaced, because the comparison needs the old value; the driver is
  // called only on a change.
  if (p.captureSetting != video_.captureSetting && videoCapture_)
    videoCapture_->reserved51(p.captureSetting);
  video_ = p;
  return result;
}

// The running video coder takes the new rate before its next frame; a rate it refuses is
// not stored.
int32_t MAB_Engine::changeVideoBitrate(float kbps, float maxKbps) {
  // Checked under the mutex that setEncodingParams holds, since the chain may have been released
  // after its isStarted test.
  if (!chainUp_ || !videoComponent_ ||
      !testBitrates(encoding_.audioBitrate, kbps, maxKbps, totalBitrate()))
    return 1;
  const bool peakToo = encoding_.setting6 == 3;  // the variable rate with a peak of its own
  const int result = peakToo ? videoComponent_->updateBitrateVBR(int32_t(kbps), int32_t(maxKbps))
                             : videoComponent_->updateBitrate(int32_t(kbps));
  // The component answers with an internal code, which is mapped first so that the log and the
  // caller see the same public one.
  if (result != 0) {
    const int32_t code = MAB_mapInternalError(result);
    MAB_EventLogWarning(
        __FILE__, __LINE__, "Encoding params",
        "Cannot change the video bit rate to %d kbits/s while encoding (err=%d : %s)", int(kbps),
        code, MAB_getErrorMessage(code));
    return code;
  }
  // The old rates are saved only after the coder has accepted the new ones, so a refusal leaves
  // both pairs unchanged.
  previousVideoBitrate_ = encoding_.videoBitrate;
  previousMaxVideoBitrate_ = encoding_.maxVideoBitrate;
  encoding_.videoBitrate = kbps;
  encoding_.maxVideoBitrate = maxKbps;
  return 0;
}

// Checks each rate against its own range, then the sum against the DVB total. It changes no rates,
// so callers can try values before storing them.
bool MAB_Engine::testBitrates(const float audio[4], float video, float maxVideo, float total) {
  for (int32_t i = 0; i < 4; ++i) {
    if (audio[i] < 0 || audio[i] > kMaxAudioKbps) {
      reportError("Engine", "audioBitrate stream %d (%g kbps) unavailable.\n", i + 1,
                  double(audio[i]));
      return false;
    }
  }
  if (video < 0 || video > kMaxVideoKbps) {
    reportError("Engine", "videoBitrate (%g kbps) unavailable.\n", double(video));
    return false;
  }
  if (maxVideo < 0 || maxVideo > kMaxVideoKbps) {
    reportError("Engine", "max video bitrate (%g kbps) unavailable.\n", double(maxVideo));
    return false;
  }
  if (total < 0 || total > kMaxTotalKbps) {
    reportError("Engine", "total bitrate (%g kbps) unavailable.\n", double(total));
    return false;
  }
  // A total of 0 means that there is no limit to compare with, and without DVB output the total
  // does not bind the streams.
  if (!output_.dvbOutput || !(total > 0)) return true;
  // Counts only streams that exist: video needs its component and audio its connector. Before the
  // chain is built the requirement is therefore 0 and a positive total passes.
  float required = videoComponent_ ? video : 0;
  for (int32_t i = 0; i < 4; ++i)
    if (audioConnector_[i]) required += audio[i];
  // Adds a margin of 5 percent. Video at 2000 with two connected audio streams at 128 makes 2256,
  // so 2368.8 is required: a total of 2300 fails and 2400 passes.
  required *= 1.05f;
  if (total < required) {
    reportError("Engine", "total bitrate (%g kbps) is less than required (%g kbps).\n",
                double(total), double(required));
    return false;
  }
  return true;
}
