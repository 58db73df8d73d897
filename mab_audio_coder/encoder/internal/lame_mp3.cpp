#include "mab_audio_coder/encoder/internal/lame_mp3.h"

#include <lame/lame.h>

namespace aenc {

LameMp3::~LameMp3() {
  if (flags_ != nullptr) lame_close(flags_);
}

bool LameMp3::Open(const Mp3Settings& settings) {
  flags_ = lame_init();
  if (flags_ == nullptr) return false;
  channels_ = settings.channels;
  lame_set_num_channels(flags_, static_cast<int>(settings.channels));
  lame_set_in_samplerate(flags_, static_cast<int>(settings.samplingRate));
  lame_set_out_samplerate(flags_, static_cast<int>(settings.samplingRate));
  lame_set_mode(flags_, settings.channels == 1 ? MONO : JOINT_STEREO);
  // Units are cut from the stream as it comes: no tag frame to patch afterwards.
  lame_set_bWriteVbrTag(flags_, 0);
  lame_set_write_id3tag_automatic(flags_, 0);
  lame_set_lowpassfreq(flags_, settings.lowpassHz);
  // Without the bit reservoir a frame's bytes are final once it is coded, so a whole frame
  // comes out for every frame that goes in; with it, frames finish in uneven bursts and
  // access units could not leave one per call. Each unit also decodes on its own.
  lame_set_disable_reservoir(flags_, 1);
  if (settings.constantRate) {
    lame_set_VBR(flags_, vbr_off);
    lame_set_brate(flags_, static_cast<int>(settings.kbps));
  } else {
    lame_set_VBR(flags_, vbr_default);
    lame_set_VBR_quality(flags_, settings.vbrQuality);
  }
  return lame_init_params(flags_) >= 0;
}

namespace {
// LAME's own bound on what one call can give; a flush gives at most one call's worth.
size_t OutputBound(int samplesPerChannel) {
  return static_cast<size_t>(samplesPerChannel) * 5 / 4 + 7200;
}
constexpr uint32_t kDecoderDelay = 528 + 1;
}  // namespace

uint32_t LameMp3::Priming() const {
  const int delay = flags_ != nullptr ? lame_get_encoder_delay(flags_) : 0;
  return static_cast<uint32_t>(delay > 0 ? delay : 0) + kDecoderDelay;
}

bool LameMp3::Flush() {
  output_.resize(OutputBound(lame_get_framesize(flags_)));
  const int bytes = lame_encode_flush(flags_, output_.data(), static_cast<int>(output_.size()));
  output_.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return bytes >= 0;
}

bool LameMp3::Encode(const int16_t* pcm, int samplesPerChannel) {
  output_.resize(OutputBound(samplesPerChannel));
  const int size = static_cast<int>(output_.size());
  const int bytes =
      channels_ == 2
          // LAME only reads the samples, though its parameter is not const.
          ? lame_encode_buffer_interleaved(flags_, const_cast<int16_t*>(pcm), samplesPerChannel,
                                           output_.data(), size)
          : lame_encode_buffer(flags_, pcm, nullptr, samplesPerChannel, output_.data(), size);
  output_.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return bytes >= 0;
}

}  // namespace aenc
