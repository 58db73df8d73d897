// The audio encoder component as the engine sees it: one per enabled audio input, made by
// the component factory (MAB_ComponentFactory::createAudioComponent).
#pragma once

#include <atomic>
#include <cstdint>

#include "general/auth/au_records.h"
#include "mab/mab_sdk.h"
#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_component.h"

class MAB_AudioComponent : public MAB_Component {
 public:
  using MAB_Component::MAB_Component;

  // Sets the coder up for input index: 0, 19 for a combination of codec, rate, bit rate and
  // channel mode that cannot be coded, 25 for a codec this build has no coder for, 2 when no
  // decoder configuration can be made. The
  // decoder configuration stays the component's; its time scale is 48000. With resample the
  // pushed blocks are 48 kHz stereo and are converted to the coded rate and layout.
  virtual int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
                   AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool, bool resample,
                   int32_t index) = 0;
  // The coded stream after init: sample rate (Hz), channels and samples per channel of a unit.
  virtual int32_t sampleRate() const = 0;
  virtual int32_t channels() const = 0;
  virtual int32_t samplesPerFrame() const = 0;
  // Where the input's sound ends when its last blocks were lost (a 100-ns stamp), set before
  // the stop: the stop codes what the ring still holds, then silence up to there.
  void endSoundAt(int64_t stamp) { soundEnd_ = stamp; }

 protected:
  std::atomic<int64_t> soundEnd_{0};
};
