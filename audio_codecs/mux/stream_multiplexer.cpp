/*
 * Collects each stream's input in its own buffer and turns it into packs in one shared output
 * buffer. Streams are added first; a successful start then fixes sizes and rates, after which
 * adding is refused. Putting data, fetching output and ending everything all run Step, which
 * builds the scheduler and the writer on first use and then calls Produce. Step does nothing once
 * errors_ holds an error. The multiplex counts as finished when its end is written and the inputs
 * are drained.
 */
#include "audio_codecs/mux/stream_multiplexer.h"

#include <algorithm>
#include <cmath>

#include "audio_codecs/mux/audio_stream.h"
#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/mux/video_stream.h"

namespace mux {

namespace {

constexpr int32_t kDefaultVideoInput = 0x100000;
constexpr int32_t kDefaultAudioInput = 0x20000;
constexpr int64_t kMaxStartDelay = 31500;  // 90 kHz ticks
// The pack header's rate field: 22 bits in units of 50 bytes per second.
constexpr uint32_t kMaxFieldRate = 0x3FFFFF * 400u;

std::unique_ptr<audio::ByteFifo> OpenInput(int32_t size) {
  auto fifo = std::make_unique<audio::ByteFifo>();
  if (!fifo->Open(size, true)) return nullptr;
  return fifo;
}

}  // namespace

// Video slots take the indices below videoSlots and audio slots the rest; the index is the stream
// number callers use. With 1 and 1, video is stream 0 and audio stream 1.
StreamMultiplexer::StreamMultiplexer(int32_t videoSlots, int32_t audioSlots)
    : slots_(static_cast<size_t>(videoSlots + audioSlots)), videoSlots_(videoSlots) {}

int32_t StreamMultiplexer::FreeSlot(bool video) const {
  const int32_t first = video ? 0 : videoSlots_;
  const int32_t end = video ? videoSlots_ : static_cast<int32_t>(slots_.size());
  for (int32_t i = first; i < end; ++i) {
    if (!slots_[i].used) return i;
  }
  return -1;
}

StreamSlot* StreamMultiplexer::UsedSlot(int32_t stream) {
  if (stream < 0 || stream >= static_cast<int32_t>(slots_.size()) || !slots_[stream].used) {
    errors_.Record(kNoSuchStream);
    return nullptr;
  }
  return &slots_[stream];
}

// The first failure wins: a code passed in skips the slot search, and a missing slot skips the
// allocation. The slot is not marked used here, so until Occupy runs a caller can still back out
// and leave it free.
int32_t StreamMultiplexer::ReserveSlot(bool video, uint32_t code, int32_t inputBufferSize,
                                       std::unique_ptr<audio::ByteFifo>& input) {
  const int32_t index = code == 0 ? FreeSlot(video) : -1;
  if (code == 0 && index < 0) code = kNoFreeSlot;
  if (code == 0) {
    input = OpenInput(inputBufferSize > 0 ? inputBufferSize
                      : video             ? kDefaultVideoInput
                                          : kDefaultAudioInput);
    if (input == nullptr) code = kAllocationFailed;
  }
  if (code == 0) return index;
  errors_.Record(code);
  return -1;
}

StreamSlot& StreamMultiplexer::Occupy(int32_t index, bool video, int32_t inputForm,
                                      std::unique_ptr<audio::ByteFifo> input) {
  StreamSlot& slot = slots_[index];
  slot.used = true;
  slot.isVideo = video;
  slot.inputForm = inputForm;
  slot.input = std::move(input);
  if (inputForm == 2) slot.parser = std::make_unique<Form2Parser>();
  return slot;
}

// A null info is not dereferenced: CheckVideo runs only while the code is 0, and a negative index
// ends the call before the record is read again. Occupy comes last, so a refused stream leaves its
// slot free.
int32_t StreamMultiplexer::AddVideo(const MuxVideoStreamInfo* info, int32_t inputBufferSize) {
  uint32_t code = info == nullptr ? kNoRecord : state_ != MuxState::kSetUp ? kNotInSetUp : 0u;
  if (code == 0) code = CheckVideo(*info);
  std::unique_ptr<audio::ByteFifo> input;
  const int32_t index = ReserveSlot(true, code, inputBufferSize, input);
  if (index < 0 || VideoDecoderBuffer(info->videoKind) == 0) return -1;
  // A frame rate that gives no finite frame duration cannot time pictures.
  if (!(info->frameRate > 0.0f) || !std::isfinite(info->frameRate)) {
    errors_.Record(kStreamKindUnknown);
    return -1;
  }
  Occupy(index, true, info->inputForm, std::move(input)).video = *info;
  return index;
}

int32_t StreamMultiplexer::AddAudio(const MuxAudioStreamInfo* info, int32_t inputBufferSize) {
  uint32_t code = info == nullptr ? kNoRecord : state_ != MuxState::kSetUp ? kNotInSetUp : 0u;
  if (code == 0) code = CheckAudio(*info);
  if (code == 0) {
    const int32_t kind = info->audioKind;
    if (kind != 16 && kind != 32 && kind != 256 && kind != 512) code = kStreamKindUnknown;
    else if (info->channels > 2) code = kAudioChannelsNotAllowed;
  }
  std::unique_ptr<audio::ByteFifo> input;
  const int32_t index = ReserveSlot(false, code, inputBufferSize, input);
  if (index < 0) return -1;
  Occupy(index, false, info->inputForm, std::move(input)).audio = *info;
  return index;
}

// Returns the number of streams in use, or -1. The state changes only after the whole set-up has
// succeeded, so a failed start leaves it at kSetUp.
int32_t StreamMultiplexer::Start(int32_t slotSize, int32_t packetsPerPack, uint32_t muxRate,
                                 bool constantRate, bool ownsOutput) {
  if (state_ != MuxState::kSetUp) {
    errors_.Record(kNotInSetUp);
    return -1;
  }
  // With a variable rate, 0 asks SetUpRates to derive one from the streams; a constant rate has no
  // such fallback. The VCD kind passes false here and turns constant in BeforeSetUp.
  if (constantRate && muxRate == 0) {
    errors_.Record(kConstantRateZero);
    return -1;
  }
  // A stream refused during set-up leaves its code behind: starting without
  // that stream would only produce nothing, so the start fails instead.
  if (errors_.HasError()) return -1;
  if (!RateAllowed(muxRate)) {
    errors_.Record(kMuxRateOutOfRange);
    return -1;
  }
  settings_.slotSize = slotSize;
  settings_.packetsPerPack = packetsPerPack;
  settings_.maxRate = muxRate;
  settings_.constantRate = constantRate;
  settings_.ownsOutput = ownsOutput;
  if (!SetUpAtStart()) return -1;
  state_ = MuxState::kRunning;
  return static_cast<int32_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const StreamSlot& s) { return s.used; }));
}

int32_t StreamMultiplexer::RejectStart() {
  errors_.Record(kStartEntryNotValid);
  return -1;
}

int32_t StreamMultiplexer::StartVcd(int32_t, bool) { return RejectStart(); }

// Adds one fortieth for headers: 1,150,000 + 224,000 = 1,374,000, plus 34,350 gives 1,408,350. The
// sum is 64 bits wide and clamped at the end, so large rates cannot wrap.
uint32_t StreamMultiplexer::NeededRate() const {
  uint64_t sum = 0;
  for (const StreamSlot& slot : slots_) {
    if (slot.used) sum += slot.isVideo ? slot.video.bitRate : slot.audio.bitRate;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(sum + sum / 40, UINT32_MAX));
}

MuxRateRange StreamMultiplexer::RateRange() const {
  // Rounds up to a multiple of 400, so 1,408,350 becomes 1,408,400. The ull constant widens the
  // sum, which could otherwise wrap near UINT32_MAX.
  const uint64_t lowest = (NeededRate() + 399ull) / 400 * 400;
  return {static_cast<uint32_t>(std::min<uint64_t>(lowest, UINT32_MAX)), kMaxFieldRate};
}

// A rate below the streams' own cannot carry them in time; one above the
// kind's highest cannot be stated, or pads the output without end.
bool StreamMultiplexer::RateAllowed(uint32_t muxRate) const {
  if (muxRate == 0 || OwnRate()) return true;
  const MuxRateRange range = RateRange();
  // Tests the rate as SetUpRates will round it: with a lowest of 1,408,400, a request for
  // 1,408,500 passes, while 1,408,399 drops to 1,408,000 and fails.
  const uint32_t rate = muxRate - muxRate % 400;
  return rate >= range.lowest && rate <= range.highest;
}

// The order matters. Slot 0 is checked before BeforeSetUp, which may read the video record; that
// hook sets values from which the later steps derive others; AfterSetUp runs last so that its
// corrections are not overwritten.
bool StreamMultiplexer::SetUpAtStart() {
  if (slots_.empty() || !slots_[0].used || !slots_[0].isVideo) {
    errors_.Record(kFirstSlotNotVideo);
    return false;
  }
  if (!BeforeSetUp()) {
    errors_.Record(kAllocationFailed);
    return false;
  }
  if (settings_.slotSize < 512) settings_.slotSize = 2048;
  if (settings_.packetsPerPack <= 0) settings_.packetsPerPack = 4;
  settings_.readyThreshold = settings_.slotSize - 7;
  settings_.outputReserve = 2 * (settings_.slotSize - 7);
  // Sizes the output to the free space of all inputs together, clamped to fit the int32_t that
  // Open is given.
  int64_t capacity = 0;
  for (const StreamSlot& slot : slots_) {
    if (slot.used) capacity += slot.input->GetFreeSpace();
  }
  capacity = std::min<int64_t>(capacity, INT32_MAX - 64);
  if (!output_.Open(static_cast<int32_t>(capacity), settings_.ownsOutput)) {
    errors_.Record(kAllocationFailed);
    return false;
  }
  SetUpRates();
  // Without a rate the clock cannot advance.
  if (settings_.currentRate == 0) {
    errors_.Record(kConstantRateZero);
    return false;
  }
  settings_.maxStuffing = MaxStuffing();
  SetUpSystemHeader();
  AfterSetUp();
  return true;
}

// A constant rate is used as given. A variable one follows the streams' need, capped by the given
// maximum: 3,000,000 with a need of 1,408,350 runs at 1,408,000. Both rates end as multiples of
// 400, the unit in which headers state them; a need below 400 leaves 0, which SetUpAtStart
// refuses.
void StreamMultiplexer::SetUpRates() {
  settings_.maxRate -= settings_.maxRate % 400;
  settings_.currentRate = settings_.maxRate;
  if (settings_.constantRate) return;
  const uint32_t withMargin = NeededRate();
  if (settings_.maxRate == 0) settings_.maxRate = withMargin;
  settings_.currentRate = std::min(settings_.maxRate, withMargin);
  settings_.maxRate -= settings_.maxRate % 400;
  settings_.currentRate -= settings_.currentRate % 400;
}

void StreamMultiplexer::SetUpSystemHeader() {
  SystemHeaderFields& system = settings_.system;
  system = SystemHeaderFields{};
  system.rateBound = settings_.maxRate / 400;
  for (const StreamSlot& slot : slots_) {
    if (!slot.used) continue;
    if (slot.isVideo) {
      ++system.videoBound;
      system.streams.push_back({0xE0, VideoBuffer(slot.video)});
    } else {
      ++system.audioBound;
      system.streams.push_back({0xC0, kAudioDecoderBuffer});
    }
  }
}

// Runs at the first step, when sizes and rates are final. Streams are listed in slot order without
// gaps, so a scheduler index can differ from the slot number when an earlier slot is unused.
void StreamMultiplexer::SetUpScheduler() {
  const double bytesPerSecond = settings_.currentRate / 8.0;
  int64_t delay = 0;
  for (const StreamSlot& slot : slots_) {
    if (!slot.used) continue;
    const int32_t buffer = slot.isVideo ? VideoBuffer(slot.video) : kAudioDecoderBuffer;
    // Time to fill three quarters of the buffer, in 90 kHz ticks. For 235520 bytes at 2,788,800
    // bit/s that is 45604, which the cap below cuts to 31500, or 9,450,000 at 27 MHz.
    delay += static_cast<int64_t>(0.75 * buffer * 90000 / bytesPerSecond);
  }
  const int64_t origin = StreamOrigin(std::min(delay, kMaxStartDelay) * 300);
  std::vector<std::unique_ptr<MuxStream>> streams;
  for (StreamSlot& slot : slots_) {
    if (!slot.used) continue;
    if (slot.isVideo) {
      streams.push_back(std::make_unique<VideoStream>(
          *slot.input, slot.ended, VideoBuffer(slot.video), origin, slot.video.frameRate));
    } else {
      const MuxAudioStreamInfo& a = slot.audio;
      streams.push_back(
          std::make_unique<AudioStream>(*slot.input, slot.ended, origin, a.bitRate,
                                        FramingFor(a.audioKind, a.bitRate, a.sampleRate)));
    }
  }
  scheduler_ = std::make_unique<MuxScheduler>(std::move(streams), settings_.readyThreshold,
                                              settings_.constantRate, settings_.currentRate);
  // EndAll may itself run the first step, and the endMode of 1 it has set must survive this
  // assignment.
  settings_.endMode = state_ == MuxState::kEnding ? 1 : settings_.slotSize;
  writer_ = CreateWriter();
  writer_->Attach(&output_, settings_.currentRate / 400);
}

bool StreamMultiplexer::AllInputsEmpty() const {
  return std::all_of(slots_.begin(), slots_.end(),
                     [](const StreamSlot& s) { return !s.used || s.input->GetFill() == 0; });
}

// One round of production, refused before the start and after the finish. The flush request has to
// follow SetUpScheduler, which creates the scheduler it is sent to.
bool StreamMultiplexer::Step() {
  if (state_ == MuxState::kSetUp || state_ == MuxState::kFinished) {
    errors_.Record(kWrongState);
    return false;
  }
  if (errors_.HasError()) return false;
  if (scheduler_ == nullptr) SetUpScheduler();
  if (state_ == MuxState::kEnding) scheduler_->SetFlushing();
  Produce();
  // The end code alone is not enough: bytes left in an input keep the state at kEnding.
  if (state_ == MuxState::kEnding && endWritten_ && AllInputsEmpty()) state_ = MuxState::kFinished;
  return !errors_.HasError();
}

// False does not always mean the data was refused: the bytes are already in the input when Step
// runs, and a failure there is returned too.
bool StreamMultiplexer::PutData(int32_t stream, const uint8_t* data, int32_t size) {
  if (state_ != MuxState::kRunning) {
    errors_.Record(kWrongState);
    return false;
  }
  StreamSlot* slot = UsedSlot(stream);
  if (slot == nullptr) return false;
  if (size < 0 || (size > 0 && data == nullptr)) {
    errors_.Record(kInputDoesNotFit);
    return false;
  }
  if (slot->inputForm == 1) {
    if (!slot->input->Write(data, size)) {
      errors_.Record(kInputDoesNotFit);
      return false;
    }
  } else if (slot->inputForm == 2) {
    if (!slot->parser->Feed(data, size, *slot->input)) {
      errors_.Record(kPacketPayloadDoesNotFit);
      return false;
    }
  } else {
    return false;  // accepted at set-up, but no input path for this form
  }
  return Step();
}

// size goes in as the bytes wanted and comes out as the bytes available. Asking for 0 accepts
// whatever room there is, even none; asking for more than fits yields a null pointer, size 0 and a
// warning.
bool StreamMultiplexer::GetFreeSpace(int32_t stream, uint8_t** writePointer, int32_t* size) {
  if (state_ != MuxState::kRunning && state_ != MuxState::kEnding) {
    errors_.Record(kWrongState);
    return false;
  }
  StreamSlot* slot = UsedSlot(stream);
  if (slot == nullptr || writePointer == nullptr || size == nullptr) return false;
  const int32_t asked = *size;
  int32_t room = 0;  // 0 asks for the capacity, so the buffer is compacted
  uint8_t* pointer = slot->input->PrepareWrite(room);
  if (asked != 0 && asked > room) {
    *writePointer = nullptr;
    *size = 0;
    errors_.Record(kWarnFreeSpaceTooSmall);
    return false;
  }
  *writePointer = pointer;
  *size = room;
  return true;
}

int32_t StreamMultiplexer::OutputSize() {
  if (state_ == MuxState::kSetUp) {
    errors_.Record(kWrongState);
    return 0;
  }
  PrepareOutput();
  return output_.GetFill();
}

// Hands over the whole output at once. The pointer leads into output_ itself and the bytes already
// count as consumed on return, so they must be used before a call that may write there.
bool StreamMultiplexer::GetData(const uint8_t** data, int32_t* length) {
  if (data == nullptr || length == nullptr) return false;
  *data = nullptr;
  *length = 0;
  if (state_ == MuxState::kSetUp) {
    errors_.Record(kWrongState);
    return false;
  }
  if (!Step() || output_.GetFill() == 0) return false;
  *data = output_.GetReadPointer();
  *length = output_.GetFill();
  output_.Consume(*length);
  return true;
}

bool StreamMultiplexer::ReadOutput(const uint8_t** data, int32_t length) {
  if (data == nullptr) return false;
  *data = nullptr;
  if (state_ == MuxState::kSetUp) {
    errors_.Record(kWrongState);
    return false;
  }
  // The result is ignored, so bytes already produced can still be read after an error or the
  // finish. The length is all or nothing.
  Step();
  if (length < 0 || output_.GetFill() < length) return false;
  *data = output_.GetReadPointer();
  output_.Consume(length);
  return true;
}

bool StreamMultiplexer::EndStream(int32_t stream) {
  if (state_ != MuxState::kRunning && state_ != MuxState::kEnding) {
    errors_.Record(kWrongState);
    return false;
  }
  StreamSlot* slot = UsedSlot(stream);
  if (slot == nullptr) return false;
  slot->ended = true;
  return true;
}

bool StreamMultiplexer::EndAll() {
  if (state_ != MuxState::kRunning) {
    errors_.Record(kWrongState);
    return false;
  }
  // Flags and state are set before Step, which reads them to start flushing. Marking unused slots
  // does no harm, because SetUpScheduler skips them.
  for (StreamSlot& slot : slots_) slot.ended = true;
  state_ = MuxState::kEnding;
  settings_.endMode = 1;
  return Step();
}

}  // namespace mux
