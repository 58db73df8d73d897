/*
 * Turns pushed 16-bit sound into coded units with stamps in 48 kHz ticks. Blocks pass from run
 * through encodeBuffer and appendInput, where a converter may change their rate and layout, into a
 * byte accumulation that encodeFrames cuts into coder frames; writeUnit stamps what the coder
 * returns and hands it to the output stream. The coder may return a unit later than its frame, so
 * a moved time origin is held back until the units reach the frame it belongs to. init must
 * succeed before sound is coded, because it sets the frame size, the work buffers and the coder.
 * At the stop the order is queued blocks, closing silence, the padded last frame, then the coder's
 * own backlog.
 */
#include "mab/encoder/enc_audio_component.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/mab_audio_params.h"

namespace {

const char kAudioCategory[] = "ENC_AudioComponent";
const int64_t kTicks = 48000;         // the time line's rate
const int64_t kStampRate = 10000000;  // pushed stamps are in 100-ns units
const int32_t kCaptureRate = 48000;   // what a resampling capture side delivers
const int kMonoRight = 4;

// "output.wav" in the engine's log folder; false when the path does not fit.
bool WavDumpPath(char (&path)[1024]) { return OS_LogPath(path, sizeof path, "output.wav"); }

}  // namespace

ENC_AudioComponent::ENC_AudioComponent()
    : MAB_AudioComponent("Audio"),
      wavDump_(strcasecmp(OS_ConfigGetString("wav.dump", "false"), "true") == 0) {
  char path[1024];
  if (!wavDump_ || !WavDumpPath(path)) return;
  // Opening with "wb" empties a dump left by an earlier run, since dumpBuffer only appends.
  if (FILE* file = std::fopen(path, "wb")) std::fclose(file);
}

ENC_AudioComponent::~ENC_AudioComponent() { close(); }

// The header is deleted first because that call still needs the live coder handle. Configuration
// bytes given out by init must not be used after this.
int ENC_AudioComponent::close() {
  if (encoder_) {
    if (decoderConfig_.decoderSpecificInfo) AE_deleteMMFHeader(encoder_, &decoderConfig_);
    AE_destroy(&encoder_);
  }
  converter_.reset();
  frame_ = {};
  unitBytes_ = {};
  return 0;
}

int ENC_AudioComponent::init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
                             AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool,
                             bool resample, int32_t index) {
  // A second init starts by releasing the former coder, converter and buffers.
  close();
  const float kbps = encoding.audioBitrate[index];
  const int32_t codec = encoding.audioCodec[index];
  channelMode_ = input.audioMode[index];
  sampleRate_ = ENC_ChooseAudioSampleRate(input.audioSampleRate[index], kbps, channelMode_);
  channels_ = ENC_AudioChannels(channelMode_);
  // Adding one half rounds to the nearest bit per second, so 128 kbit/s gives 128000 even if the
  // float product falls slightly short.
  bitRate_ = int64_t(kbps * 1000.0f + 0.5f);
  maxBitRate_ = 2 * bitRate_;
  pool_ = pool;
  resample_ = resample;
  AE_Params params = coderParams(codec);
  // Without its coder no setting of the codec could be coded: that is what the user hears.
  if (!AE_isAvailable(&params)) {
    MAB_EventLogWarning(__FILE__, __LINE__, kAudioCategory,
                        "%s encoder is not available in this build", ENC_AudioCodecName(codec));
    return MAB_ERR_NOT_AVAILABLE;
  }
  const char* warning = nullptr;
  if (ENC_CheckAudioParams(kbps, codec, sampleRate_, channelMode_, warning) != 0) {
    if (warning) MAB_EventLogWarning(__FILE__, __LINE__, "", "%s", warning);
    return MAB_ERR_AUDIO_CONFIG;
  }
  // With resampling the input is taken as 48 kHz two-channel sound and converted to the coded rate
  // and channel count; without it the pushed blocks must already have the coded layout.
  if (resample_) {
    converter_ = std::make_unique<ENC_AudioConverter>();
    converter_->configure(float(kCaptureRate), float(sampleRate_), channels_,
                          channelMode_ == kMonoRight);
  }
  if (AE_create(&encoder_) != AE_OK || AE_configure(encoder_, &params) != AE_OK)
    return MAB_ERR_AUDIO_CONFIG;
  // coderParams leaves frameLength at zero, so the value read here is the one the coder calls have
  // filled in; it must be read after them.
  samplesPerFrame_ = params.frameLength;
  if (AE_createMMFHeader(encoder_, &decoderConfig_) != AE_OK) return MAB_ERR_MEMORY;
  decoderConfig_.timeScale = uint32_t(kTicks);
  decoderConfig_.avgBitrate = decoderConfig_.maxBitrate = uint32_t(bitRate_);
  // The caller receives a pointer to this component's own member, not a copy: it follows later
  // changes and is valid only while the component lives.
  if (outDecoderConfig) *outDecoderConfig = &decoderConfig_;
  // The outputs take the coder's priming on the time line of the units.
  priming_ = decoderConfig_.priming;
  // priming_ stays in coder samples for rebaseTimeLine, while the configuration carries ticks:
  // 2048 samples at 24000 Hz become 4096 ticks.
  decoderConfig_.priming = uint32_t(priming_ * kTicks / sampleRate_);
  rebaseAt_ = -1;
  firstSeen_ = false;
  firstTime_ = nextTime_ = -1;
  framesCoded_ = 0;
  writeError_ = 0;
  frame_.assign(size_t(samplesPerFrame_) * channels_, 0.0f);
  unitBytes_.assign(AE_MAX_ACCESS_UNIT_BYTES, 0);
  // Levels are kept as bits times the sample rate, so the drain per frame needs no division by the
  // rate.
  reservoirMax_ = int64_t(decoderConfig_.bufferSizeDB) * sampleRate_ * 8;
  ratePerChannel_ = bitRate_ / channels_;
  // Two bytes per sample: 1024 samples in stereo make a frame of 4096 bytes.
  frameBytes_ = uint32_t(samplesPerFrame_) * channels_ * 2;
  rateMeter().setup(uint32_t(kTicks), 500);
  return 0;
}

// The value-initialised struct leaves every field not set here at zero, which is how CELP gets no
// AAC options. peakRatio comes out as 2, because init sets the maximum rate to twice the bit rate.
AE_Params ENC_AudioComponent::coderParams(int32_t codec) const {
  AE_Params params{};
  params.samplingRate = uint32_t(sampleRate_);
  params.channels = uint8_t(channels_);
  params.bitsPerSample = 16;
  params.bitRate = uint32_t(bitRate_);
  if (codec == ENC_AUDIO_CELP) {
    params.codecType = AE_CODEC_CELP;
  } else {
    params.codecType = AE_CODEC_AAC;
    params.options[0] = channelMode_ != 3;  // dual mono codes its channels apart
    params.options[2] = codec == ENC_AUDIO_MPEG2_AAC_LC;
    params.options[5] = codec == ENC_AUDIO_HE_AAC;
    params.options[6] = atoi(OS_ConfigGetString("aac.useCT", "1")) > 0;
    params.sbrSignalling = uint32_t(atoi(OS_ConfigGetString("aac.SBRmode", "2")));
    params.peakRatio = float(maxBitRate_) / float(bitRate_);
    params.bandwidth = -1.0f;
    params.reservoirControl = 1;
  }
  return params;
}

int ENC_AudioComponent::run() {
  int last = 0;
  const int served = serve([this, &last](MAB_MediaBuffer* buffer) {
    if (wavDump_) dumpBuffer(*buffer);
    last = encodeBuffer(*buffer);
    // The buffer goes back to the pool only after coding, which reads its bytes in place.
    pool_->releaseBuffer(buffer);
    if (last != 0)
      MAB_EventLogError(__FILE__, __LINE__, kAudioCategory,
                        "ThreadedENC_AudioComponent::Run() AudioBroadcaster->process failed, "
                        "err = %d\n",
                        last);
    // A failed frame is skipped, only the last buffer's result is reported; a unit the
    // output refused ends the session.
    return writeError_;
  });
  if (served != 0) return served;
  // At the stop, the sound still queued is coded, then silence up to the end of sound lost
  // last, so that the sound spans the run.
  while (MAB_MediaBuffer* buffer = connector() ? connector()->pop() : nullptr) {
    // Unlike in the serving loop, a failure here is kept even if later buffers succeed.
    if (encodeBuffer(*buffer) != 0) last = OS_ERR_INTERNAL;
    pool_->releaseBuffer(buffer);
    connector()->itemDone();
  }
  // Silence must come before encodeRemainder, which pads and closes the last frame. fillGap does
  // nothing when the sound already reaches soundEnd_.
  if (firstSeen_ && soundEnd_ > 0 && fillGap(soundEnd_) != 0) last = OS_ERR_INTERNAL;
  if (encodeRemainder() != 0) last = OS_ERR_INTERNAL;
  if (drain() != 0) last = OS_ERR_INTERNAL;
  return writeError_ != 0 ? writeError_ : last;
}

// At stop the samples short of a frame are coded too, padded with silence, so the sound
// reaches its end.
int ENC_AudioComponent::encodeRemainder() {
  if (!encoder_ || accumulated_ == 0 || accumulated_ >= frameBytes_) return 0;
  // The accumulation may be shorter than a frame, so it is grown before the padding is written.
  accumulation_.resize(std::max<size_t>(accumulation_.size(), frameBytes_));
  std::fill(accumulation_.begin() + accumulated_, accumulation_.begin() + frameBytes_, 0);
  accumulated_ = 0;
  return encodeFrame(accumulation_.data());
}

// The coder answers late: at stop it gives up the units it still holds.
int ENC_AudioComponent::drain() {
  while (encoder_ && writeError_ == 0) {
    AU_AccessUnit unit{};
    unit.data = unitBytes_.data();
    if (int error = AE_flush(encoder_, &unit)) {
      MAB_EventLogError(__FILE__, __LINE__, kAudioCategory,
                        "Failed to encode audio frame: audioErr=%d", error);
      return OS_ERR_INTERNAL;
    }
    // An empty unit marks the end of the coder's backlog.
    if (unit.size == 0) break;
    writeUnit(unit);
  }
  return 0;
}

// Appends the block as it was pushed, before any conversion, and closes the file each time.
void ENC_AudioComponent::dumpBuffer(const MAB_MediaBuffer& buffer) const {
  char path[1024];
  if (!WavDumpPath(path)) return;
  if (FILE* file = std::fopen(path, "ab")) {
    std::fwrite(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
  }
}

int ENC_AudioComponent::encodeBuffer(const MAB_MediaBuffer& buffer) {
  int result = 0;
  if (!firstSeen_ || buffer.discontinuity()) {
    // Later gaps are measured from this stamp, so the sample count restarts with it. A
    // discontinuity is therefore never filled with silence, even when the buffer also follows a
    // loss.
    anchorStamp_ = buffer.timeStamp();
    inputSamples_ = 0;
  } else if (buffer.followsLoss()) {
    result = fillGap(buffer.timeStamp());
  }
  if (!firstSeen_) {
    firstSeen_ = true;
    firstTime_ = buffer.timeStamp() * kTicks / kStampRate;
  }
  if (buffer.discontinuity()) {
    discontinuityPending_ = true;
    // Taken before appendInput: the bytes already waiting belong to the old time line, and those
    // appended next to the new one.
    pendingBytes_ = accumulated_;
    discontinuityTime_ = buffer.timeStamp();
  }
  appendInput(buffer.data(), buffer.size());
  if (encodeFrames() != 0) result = OS_ERR_INTERNAL;
  return result;
}

// Samples lost before a buffer become silence up to the buffer's stamp, so that the units
// after the loss keep their times.
int ENC_AudioComponent::fillGap(int64_t stamp) {
  const int64_t rate = converter_ ? kCaptureRate : sampleRate_;
  const int inputChannels = converter_ ? 2 : channels_;
  // The gap is the samples due since the anchor less those taken. One second after the anchor at
  // 48000 Hz, with 43200 samples taken, 4800 are missing. Measuring from the anchor keeps rounding
  // from adding up over several losses.
  int64_t missing = (stamp - anchorStamp_) * rate / kStampRate - inputSamples_;
  if (missing <= 0) return 0;
  OS_DebugWarning(kAudioCategory, __FILE__, __LINE__, "%" PRId64 " samples lost before %" PRId64,
                  missing, stamp);
  // One block of at most a tenth of a second is reused, so a long loss needs no large allocation:
  // 12000 missing samples at 48000 Hz go in as 4800, 4800 and 2400.
  const std::vector<uint8_t> silence(size_t(std::min<int64_t>(missing, rate / 10)) * inputChannels *
                                     2);
  int result = 0;
  while (missing > 0) {
    const int64_t samples = std::min<int64_t>(missing, rate / 10);
    appendInput(silence.data(), uint32_t(samples * inputChannels * 2));
    if (encodeFrames() != 0) result = OS_ERR_INTERNAL;
    missing -= samples;
  }
  return result;
}

void ENC_AudioComponent::appendInput(const uint8_t* bytes, uint32_t size) {
  // Counts input samples per channel before conversion, the same unit fillGap uses; silence passes
  // through here too and so closes the gap it fills.
  inputSamples_ += size / 2 / (converter_ ? 2 : channels_);
  if (!converter_) return append(bytes, size);
  const int16_t* output = nullptr;
  uint32_t outputBytes = 0;
  converter_->convert(reinterpret_cast<const int16_t*>(bytes), size, output, outputBytes);
  append(reinterpret_cast<const uint8_t*>(output), outputBytes);
}

int ENC_AudioComponent::encodeFrames() {
  int result = 0;
  uint32_t offset = 0;
  while (frameBytes_ > 0 && accumulated_ >= frameBytes_) {
    if (encodeFrame(accumulation_.data() + offset) != 0) result = OS_ERR_INTERNAL;
    offset += frameBytes_;
    accumulated_ -= frameBytes_;
    // As frames leave the front, the discontinuity moves nearer to it by the same number of bytes.
    if (discontinuityPending_) pendingBytes_ = std::max<int64_t>(pendingBytes_ - frameBytes_, 0);
    std::this_thread::yield();
  }
  // The rest moves to the front once, after all whole frames: of 10000 bytes with 4096-byte
  // frames, two frames are coded and 1808 bytes stay.
  std::memmove(accumulation_.data(), accumulation_.data() + offset, accumulated_);
  return result;
}

void ENC_AudioComponent::append(const uint8_t* bytes, uint32_t size) {
  // The added one lets growth start from an empty vector: 0, 1, 3, 7 and so on.
  size_t capacity = accumulation_.size();
  while (capacity < size_t(accumulated_) + size) capacity = 2 * capacity + 1;
  accumulation_.resize(capacity);
  std::memcpy(accumulation_.data() + accumulated_, bytes, size);
  accumulated_ += size;
}

int ENC_AudioComponent::encodeFrame(const uint8_t* samples) {
  for (size_t n = 0; n < frame_.size(); ++n) {
    int16_t sample;
    // Copying avoids an unaligned read; the floats keep the 16-bit scale and are not brought to
    // the range of one.
    std::memcpy(&sample, samples + 2 * n, 2);
    frame_[n] = float(sample);
  }
  // Drains one frame's share at the nominal rate: 64000 per channel, 1024 samples and 2 channels
  // give 131072000, or about 2731 bits at 48000 Hz.
  if (reservoirLevel_ > 0) reservoirLevel_ -= ratePerChannel_ * samplesPerFrame_ * channels_;
  if (reservoirLevel_ < 0) {
    OS_DebugError(kAudioCategory, __FILE__, __LINE__, "reservoir level < 0");
    reservoirLevel_ = 0;
  }
  // True once the discontinuity lies inside this frame, including at its very first sample.
  const bool straddles = discontinuityPending_ && pendingBytes_ < frameBytes_;
  if (straddles) eraseBeforeDiscontinuity();
  AU_AccessUnit unit{};
  unit.data = unitBytes_.data();
  const int error = AE_encode(encoder_, frame_.data(), &unit);
  // Counted before the error check, so a frame the coder refuses still takes up its time.
  const int64_t frameStart = framesCoded_++ * samplesPerFrame_;
  if (error != 0) {
    MAB_EventLogError(__FILE__, __LINE__, kAudioCategory,
                      "Failed to encode audio frame: audioErr=%d", error);
    return OS_ERR_INTERNAL;
  }
  // The unit given may be of an earlier frame: the time line is anchored at this frame.
  if (straddles) rebaseTimeLine(frameStart);
  // The coder may take a frame without returning a unit yet.
  if (unit.size > 0) writeUnit(unit);
  return 0;
}

// The samples ahead of the discontinuity belong to the old time line: silence them.
void ENC_AudioComponent::eraseBeforeDiscontinuity() {
  OS_DebugInfo(kAudioCategory, __FILE__, __LINE__, "erase %d samples in discontinuity frame",
               int(pendingBytes_ / 2 / channels_));
  // pendingBytes_ spans all channels, so 400 bytes clear 200 interleaved floats. It must follow
  // the conversion into frame_, which would overwrite the zeros.
  std::fill_n(frame_.begin(), pendingBytes_ / 2, 0.0f);
}

// Moves the origin so that the first sample after the discontinuity carries its stamp.
void ENC_AudioComponent::rebaseTimeLine(int64_t frameStart) {
  const int64_t samples = pendingBytes_ / 2 / channels_;
  const int64_t oldFirst = firstTime_;
  const int64_t discontinuity = discontinuityTime_ * kTicks / kStampRate;
  // At 48000 Hz, with a stamp of 48000 ticks, 100 old samples and a frame starting at 10240, the
  // origin is 37660; sample 10340 then falls on 48000.
  rebasedFirst_ = discontinuity - (samples + frameStart) * kTicks / sampleRate_;
  // A unit reaches the frame when its last sample is at or past frameStart plus the priming. With
  // 10240, priming 2048 and 1024-sample frames the limit is 11265: the unit at 11264 keeps the old
  // origin and the one at 12288 takes the new.
  rebaseAt_ = frameStart + priming_ - samplesPerFrame_ + 1;
  // Before any unit was written the line is simply anchored here.
  if (nextTime_ == -1) {
    firstTime_ = rebasedFirst_;
    rebaseAt_ = -1;
  }
  discontinuityPending_ = false;
  const int64_t unitOffset = frameStart * kTicks / sampleRate_;
  OS_DebugInfo(kAudioCategory, __FILE__, __LINE__,
               "discontinuity, oldFirstTS=%" PRId64 " firstTS=%" PRId64 " discoTS=%" PRId64
               " discoOffest=%d ctsOld=%" PRId64 " ctsNew=%" PRId64,
               oldFirst, rebasedFirst_, discontinuity, int(samples * kTicks / sampleRate_),
               unitOffset + oldFirst, unitOffset + rebasedFirst_);
}

void ENC_AudioComponent::writeUnit(const AU_AccessUnit& coded) {
  AU_AccessUnit unit = coded;
  if (rebaseAt_ >= 0 && unit.cts >= rebaseAt_) {
    firstTime_ = rebasedFirst_;
    rebaseAt_ = -1;
  }
  // Each stamp is computed from the coder's position rather than from the previous stamp, so
  // rounding does not pile up: at 44100 Hz, sample 2048 gives 2229, not twice 1114.
  const int64_t cts = unit.cts * kTicks / sampleRate_ + firstTime_;
  if (nextTime_ != -1 && nextTime_ != cts)
    OS_DebugWarning(kAudioCategory, __FILE__, __LINE__, "nextTimeStamp=%" PRId64 " cts=%" PRId64,
                    nextTime_, cts);
  nextTime_ = cts + samplesPerFrame_ * kTicks / sampleRate_;
  unit.cts = unit.dts = cts;
  if (AU_OutputStream* stream = getOutputStream(); stream && writeError_ == 0) {
    if (int result = stream->writeAU(&unit)) {
      MAB_EventLogError(__FILE__, __LINE__, kAudioCategory,
                        "Failed to write an audio unit (cts=%" PRId64 ", %u bytes), err = %d", cts,
                        unit.size, result);
      // Keeps the first failure; from then on nothing more is written, and run returns this value.
      writeError_ = result;
      return;
    }
    rateMeter().update(unit, stream, -1, -1.0);
  }
  // A 341-byte unit at 48000 Hz adds 130944000, in the units that encodeFrame drains.
  reservoirLevel_ += int64_t(sampleRate_) * unit.size * 8;
  if (reservoirLevel_ > reservoirMax_) {
    OS_DebugError(kAudioCategory, __FILE__, __LINE__, "reservoir level > %d", int(reservoirMax_));
    reservoirLevel_ = reservoirMax_;
  }
}

int ENC_AudioComponent::getVersionText(char* buffer, int length) {
  int major = 0, minor = 0, patch = 0;
  AE_getVersion(&major, &minor, &patch);
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d", uint8_t(major), minor, uint8_t(patch));
  if (length <= 0) return 0;
  // One place is kept for the terminator: with length 4, "3.10.2" becomes "3.1" and 3 is returned.
  // A length of zero or less leaves the buffer untouched.
  const int copied = std::min<int>(int(strlen(text)), length - 1);
  std::memcpy(buffer, text, size_t(copied));
  buffer[copied] = 0;
  return copied;
}
