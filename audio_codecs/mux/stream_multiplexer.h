// The multiplexer behind the MUX_ entry points: stream slots, set-up, states,
// sticky errors and the production of packs. Each multiplex kind derives from
// it and supplies its stream checks and its pack writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/mux/error_list.h"
#include "audio_codecs/mux/form2_parser.h"
#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/mux/mux_scheduler.h"
#include "audio_codecs/mux/pack_writer.h"
#include "audio_codecs/stream_multiplexer_api.h"

namespace mux {

enum class MuxState { kSetUp = 0, kRunning = 1, kEnding = 2, kFinished = 3 };

// Mux rates in bits per second.
struct MuxRateRange {
  uint32_t lowest;
  uint32_t highest;
};

struct StreamSlot {
  bool used = false;
  bool isVideo = false;
  int32_t inputForm = 0;
  bool ended = false;
  std::unique_ptr<audio::ByteFifo> input;
  std::unique_ptr<Form2Parser> parser;
  MuxVideoStreamInfo video{};
  MuxAudioStreamInfo audio{};
};

struct MuxSettings {
  int32_t slotSize = 2048;
  int32_t packetsPerPack = 4;
  uint32_t maxRate = 0;
  uint32_t currentRate = 0;
  bool constantRate = false;
  bool ownsOutput = true;
  int32_t systemHeaderPeriod = 1;  // a system header every K-th pack; 0: the first pack only
  int32_t readyThreshold = 2041;   // bytes a stream needs to be ready (slot - 7)
  int32_t outputReserve = 4082;    // output room a slot needs before it is begun
  int32_t maxStuffing = 16;
  int32_t endMode = 2048;  // 1: end with a program end code; else the block to pad to
  SystemHeaderFields system;
};

class StreamMultiplexer {
 public:
  StreamMultiplexer(int32_t videoSlots, int32_t audioSlots);
  virtual ~StreamMultiplexer() = default;
  StreamMultiplexer(const StreamMultiplexer&) = delete;
  StreamMultiplexer& operator=(const StreamMultiplexer&) = delete;

  int32_t AddVideo(const MuxVideoStreamInfo* info, int32_t inputBufferSize);
  int32_t AddAudio(const MuxAudioStreamInfo* info, int32_t inputBufferSize);
  int32_t Start(int32_t slotSize, int32_t packetsPerPack, uint32_t muxRate, bool constantRate,
                bool ownsOutput);
  // The start entry of kinds without one of their own.
  int32_t RejectStart();
  // The VCD start entry; other kinds refuse it.
  virtual int32_t StartVcd(int32_t flag, bool ownsOutput);
  bool PutData(int32_t stream, const uint8_t* data, int32_t size);
  bool GetFreeSpace(int32_t stream, uint8_t** writePointer, int32_t* size);
  int32_t OutputSize();
  bool GetData(const uint8_t** data, int32_t* length);
  bool ReadOutput(const uint8_t** data, int32_t length);
  bool EndStream(int32_t stream);
  bool EndAll();

  // The mux rates this kind allows with the streams added so far.
  virtual MuxRateRange RateRange() const;

  MuxState State() const { return state_; }
  const ErrorList& Errors() const { return errors_; }
  const MuxSettings& Settings() const { return settings_; }

 protected:
  // Each returns 0 when the record suits this kind, else the code to record.
  virtual uint32_t CheckVideo(const MuxVideoStreamInfo& info) const = 0;
  virtual uint32_t CheckAudio(const MuxAudioStreamInfo& info) const = 0;
  virtual std::unique_ptr<PackWriter> CreateWriter() const = 0;
  virtual int32_t MaxStuffing() const = 0;
  // Kinds that run at a rate of their own ignore the one given at the start.
  virtual bool OwnRate() const { return false; }
  // The streams' bit rates with the room packet and pack headers take.
  uint32_t NeededRate() const;
  // Decoder buffer of the video stream.
  virtual int32_t VideoBuffer(const MuxVideoStreamInfo& info) const {
    return VideoDecoderBuffer(info.videoKind);
  }
  // Kinds that impose their own start values set them before the common
  // set-up and correct its results after it.
  virtual bool BeforeSetUp() { return true; }
  virtual void AfterSetUp() {}
  // Moves finished output of the kind's own into the output buffer.
  virtual void PrepareOutput() {}
  // Time origin of every stream (27 MHz), given the common start delay.
  virtual int64_t StreamOrigin(int64_t delay) const { return delay; }
  // Writes packets while the scheduler allows and the output has room.
  virtual void Produce();
  void WriteEndCode();
  // The multiplex is complete without an end code.
  void EndWithoutCode() { endWritten_ = true; }
  bool EndWritten() const { return endWritten_; }
  // The video stream's record (the first slot holds it once started).
  const MuxVideoStreamInfo& VideoInfo() const { return slots_[0].video; }

  MuxSettings settings_;
  audio::ByteFifo output_;
  std::unique_ptr<MuxScheduler> scheduler_;
  std::unique_ptr<PackWriter> writer_;
  ErrorList errors_;

 private:
  int32_t FreeSlot(bool video) const;
  StreamSlot* UsedSlot(int32_t stream);
  // The free slot with its input buffer, or -1 with the code recorded (a code
  // given in is recorded as it is).
  int32_t ReserveSlot(bool video, uint32_t code, int32_t inputBufferSize,
                      std::unique_ptr<audio::ByteFifo>& input);
  StreamSlot& Occupy(int32_t index, bool video, int32_t inputForm,
                     std::unique_ptr<audio::ByteFifo> input);
  bool RateAllowed(uint32_t muxRate) const;
  bool SetUpAtStart();
  void SetUpRates();
  void SetUpSystemHeader();
  bool Step();
  void SetUpScheduler();
  bool AllInputsEmpty() const;

  // Production (mux_production.cpp).
  void WriteSlot(int chosen);
  void WritePacket(int index, int32_t room);
  void Finish();
  void PadToBlock(int32_t block);

  std::vector<StreamSlot> slots_;
  int32_t videoSlots_;
  MuxState state_ = MuxState::kSetUp;
  int64_t slotCounter_ = 0;
  int64_t packCounter_ = 0;
  bool endWritten_ = false;
};

}  // namespace mux
