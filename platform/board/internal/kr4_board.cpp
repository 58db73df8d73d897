#include "board/internal/kr4_board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "board/kr4_registers.h"

namespace board {

using namespace kr4reg;

namespace {

constexpr uint32_t kBusBase = 0x10000000;
constexpr uint32_t kBusPerBoard = 0x04000000;
constexpr size_t kFaultLogLimit = 1000;
const PictureRate kPalRate{25, 1}, kNtscRate{30000, 1001};

std::chrono::nanoseconds periodOf(bool sixtyHz) {
  return std::chrono::nanoseconds(sixtyHz ? 1001000000LL / 30 : 40000000LL);
}

// The sample in bits 13 to 28 of a 32-bit DMA word.
uint32_t audioWord(int16_t sample) { return (uint32_t(uint16_t(sample)) << 13) & 0x1FFFE000u; }

uint8_t decoderAddress(Decoder d) { return d == Decoder::Saa7113 ? 0x4A : 0x48; }

// The kr4t9 sends Cr before Cb: bytes 16-23 and 24-31 of each group exchanged.
void swapChroma(uint8_t* frame, uint32_t bytes) {
  for (uint32_t group = 0; group + 32 <= bytes; group += 32)
    std::swap_ranges(frame + group + 16, frame + group + 24, frame + group + 24);
}

}  // namespace

Kr4Board::Kr4Board(int unit, const BoardSettings& settings, std::string* error)
    : Kr4Board(unit, settings, nullptr, error) {}

Kr4Board::Kr4Board(int unit, const BoardSettings& settings, std::unique_ptr<VideoSource> video)
    : Kr4Board(unit, settings, std::move(video), nullptr) {}

Kr4Board::Kr4Board(int unit, const BoardSettings& settings, std::unique_ptr<VideoSource> video,
                   std::string* error)
    : settings_(settings),
      dma_(kBusBase + uint32_t(unit % 32) * kBusPerBoard + settings.busOffset),
      decoder_(
          std::make_unique<I2cChip>(settings.decoder == Decoder::Saa7113 ? "SAA7113" : "SAA7111",
                                    decoderAddress(settings.decoder))),
      encoder_("SAA7129H", 0x88),
      registers_(kBar0Length / 4, 0),
      unit_(unit) {
  std::string message;
  video_ = std::move(video);
  if (!video_ && !settings.videoFile.empty()) video_ = openY4m(settings.videoFile, &message);
  if (!video_) video_ = makeTestPattern();
  if (!settings.audioFile.empty()) audio_ = openWav(settings.audioFile, &message);
  if (!audio_) audio_ = makeTone();
  if (error) *error = message;
  i2c_.attach(decoder_.get());
  i2c_.attach(&encoder_);
  if (settings.model == Model::Kr4t9) {
    codec_ = std::make_unique<Aic23>();
    i2c_.attach(codec_.get());
  }
  // A board's periods count from its power-on, not from whenever its clock's thread first runs
  // (late, on a loaded machine).
  periodOrigin_ = std::chrono::steady_clock::now();
  periodLength_ = periodOf(sixtyHz());
  if (settings.clock != ClockMode::Manual) clock_ = std::thread(&Kr4Board::clockThread, this);
}

Kr4Board::~Kr4Board() {
  {
    std::lock_guard<std::mutex> guard(clockLock_);
    stopping_ = true;
  }
  clockWake_.notify_all();
  if (clock_.joinable()) clock_.join();
}

std::array<uint8_t, 64> Kr4Board::pciConfig() const {
  std::array<uint8_t, 64> config{};
  const uint16_t device = settings_.model == Model::Kr4t9 ? kDeviceIdKr4t9 : kDeviceIdKr4;
  config[2] = uint8_t(device);
  config[3] = uint8_t(device >> 8);
  config[8] = uint8_t(settings_.type);
  return config;
}

void Kr4Board::connectInterrupt(kernel::InterruptSink* sink) {
  std::lock_guard<std::mutex> guard(sinkLock_);
  sink_ = sink;
}

bool Kr4Board::sixtyHz() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sixtyHzLocked();
}

bool Kr4Board::sixtyHzLocked() const {
  return (decoder_->reg(kDecoderModeRegister) & kDecoder60HzBit) != 0;
}

uint64_t Kr4Board::framesWritten() const {
  std::lock_guard<std::mutex> guard(lock_);
  return framesWritten_;
}

std::vector<I2cEvent> Kr4Board::i2cLog() const {
  std::lock_guard<std::mutex> guard(lock_);
  return i2c_.log();
}

void Kr4Board::clearI2cLog() {
  std::lock_guard<std::mutex> guard(lock_);
  i2c_.clearLog();
}

std::vector<std::string> Kr4Board::accessFaults() const {
  std::lock_guard<std::mutex> guard(lock_);
  return faults_;
}

void Kr4Board::recordFault(const char* what, uint32_t offset) {
  std::lock_guard<std::mutex> guard(lock_);
  recordFaultLocked(what, offset);
}

void Kr4Board::recordFaultLocked(const char* what, uint32_t offset) {
  if (faults_.size() >= kFaultLogLimit) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s at BAR0 offset 0x%X", what, offset);
  faults_.push_back(line);
}

bool Kr4Board::validOffset(uint32_t offset, const char* what) {
  if (offset % 4 == 0 && offset <= kBar0Length - 4) return true;
  recordFaultLocked(what, offset);
  return false;
}

void Kr4Board::setAccessObserver(AccessObserver observer) {
  std::lock_guard<std::mutex> guard(observerLock_);
  observer_ = observer ? std::make_shared<const AccessObserver>(std::move(observer)) : nullptr;
}

void Kr4Board::observe(uint32_t offset, bool write, uint32_t value) {
  std::shared_ptr<const AccessObserver> observer;
  {
    std::lock_guard<std::mutex> guard(observerLock_);
    observer = observer_;
  }
  if (observer) (*observer)(offset, write, value);
}

uint32_t Kr4Board::read(uint32_t offset) {
  observe(offset, false, 0);
  std::lock_guard<std::mutex> guard(lock_);
  if (!validOffset(offset, "bad read")) return 0xFFFFFFFFu;
  return readLocked(offset);
}

void Kr4Board::write(uint32_t offset, uint32_t value) {
  observe(offset, true, value);
  bool turned = false, reshaped = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!validOffset(offset, "bad write")) return;
    const bool ran = videoRunsLocked();
    const auto shape = drawingShapeLocked();
    writeLocked(offset, value);
    turned = videoRunsLocked() != ran;
    if (turned) videoTurnedLocked(!ran);
    reshaped = drawingShapeLocked() != shape;
  }
  if (turned) takeBackFrames();
  if (reshaped) wakeDrawing();
}

// Whether a capture runs, and at what size (the standard's lines included).
std::tuple<bool, uint32_t, uint32_t> Kr4Board::drawingShapeLocked() const {
  return {videoRunsLocked() && capturesLocked(), frameWidth(), frameHeight()};
}

// A capture started or its size changed: its first picture is drawn now, not a period later.
void Kr4Board::wakeDrawing() {
  if (settings_.clock != ClockMode::RealTime) return;
  {
    std::lock_guard<std::mutex> guard(clockLock_);
    drawingWanted_ = true;
  }
  clockWake_.notify_all();
}

// A run of the video engine the host took no frame from (a short capture at open) uses up
// nothing of the inputs, which are there to be recorded: the next run starts where it did.
void Kr4Board::videoTurnedLocked(bool on) {
  startedMidFrame_ = on;
  if (!on) {
    rewindPending_ = !hostTookFrame_;
    return;
  }
  engineStartedAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (rewindPending_) source_ = runOrigin_;
  runOrigin_ = source_;
  rewindPending_ = hostTookFrame_ = false;
}

bool Kr4Board::videoRunsLocked() const {
  return (registers_[kVideoControl / 4] & kVideoRun) == kVideoRun;
}

// A start or a stop of the video engine is the driver taking back every buffer.
void Kr4Board::takeBackFrames() {
  {
    std::lock_guard<std::mutex> guard(clockLock_);
    framesOut_.clear();
  }
  clockWake_.notify_all();
}

uint32_t Kr4Board::readLocked(uint32_t offset) {
  if (offset == kVideoDmaA || offset == kVideoDmaB) return videoPosition_[offset / 4];
  if (offset >= kAudioCaptureDma0 && offset < kAudioOutputDma0 + 16) {
    int direction = offset >= kAudioOutputDma0 ? 1 : 0;
    int channel = (offset - (direction ? kAudioOutputDma0 : kAudioCaptureDma0)) / 4;
    return ringBase_[direction][channel] + ringOffset_[direction][channel];
  }
  if (offset == kInterruptStatus) return interruptControl_ | interruptFlags_;
  if (offset == kFrameStatus) {
    uint32_t status = frameStatus_;
    frameStatus_ &= ~kFrameComplete;  // read to clear
    return status;
  }
  if (offset == kGpio) return (i2c_.sda() ? kGpioSda : 0) | (i2c_.scl() ? kGpioScl : 0);
  return registers_[offset / 4];
}

void Kr4Board::writeLocked(uint32_t offset, uint32_t value) {
  registers_[offset / 4] = value;
  if (offset == kVideoDmaA || offset == kVideoDmaB) {
    videoAddress_[offset / 4] = videoPosition_[offset / 4] = value & kDmaAddressMask;
  } else if (offset >= kAudioCaptureDma0 && offset < kAudioOutputDma0 + 16) {
    int direction = offset >= kAudioOutputDma0 ? 1 : 0;
    int channel = (offset - (direction ? kAudioOutputDma0 : kAudioCaptureDma0)) / 4;
    ringBase_[direction][channel] = value & kDmaAddressMask;
    ringOffset_[direction][channel] = 0;
  } else if (offset == kInterruptStatus) {
    if (value & kIntAcknowledge) interruptFlags_ &= ~kIntPending;
    interruptControl_ = value & ~(kIntAcknowledge | kIntPending | kIntAddressA);
  } else if (offset == kVideoControl && (value & kVideoReset)) {
    nextIsA_ = true;  // a reset pulse restarts the A/B alternation
  } else if (offset == kGpio) {
    i2c_.setLines(value & kGpioSda, value & kGpioScl);
  }
}

uint32_t Kr4Board::frameWidth() const {
  uint32_t size = registers_[kVideoSize / 4];
  if (size & kSizeWidth352) return 352;
  if (size & kSizeWidth480) return 480;
  return 720;
}

uint32_t Kr4Board::frameHeight() const {
  uint32_t full = sixtyHzLocked() ? 480 : 576;
  return (registers_[kVideoControl / 4] & kVideoOneField) ? full / 2 : full;
}

void Kr4Board::bufferQueued(uint32_t busAddress) {
  if (settings_.clock != ClockMode::Fast) return;
  std::lock_guard<std::mutex> guard(clockLock_);
  framesOut_.push_back(busAddress);
}

void Kr4Board::bufferReturned(uint32_t busAddress, uint32_t length) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    hostTookFrame_ = true;
  }
  if (settings_.clock == ClockMode::Fast) {
    {
      std::lock_guard<std::mutex> guard(clockLock_);
      std::erase(framesOut_, busAddress);
      ++framesGivenBack_;
    }
    clockWake_.notify_all();
  }
  if (!settings_.poison) return;
  auto access = dma_.translate(busAddress, length, "poisoning");
  if (!access) return;
  for (uint32_t at = 0; at + 4 <= length; at += 4)
    std::memcpy(access.memory() + at, &kPoisonWord, 4);
  ++buffersPoisoned_;
}

std::vector<uint8_t> Kr4Board::osdMemory() {
  uint32_t address;
  {
    std::lock_guard<std::mutex> guard(lock_);
    address = registers_[kOsdDma / 4];
  }
  auto access = dma_.translate(address, kOsdBytes, "on-screen display");
  if (!access) return {};
  return std::vector<uint8_t>(access.memory(), access.memory() + kOsdBytes);
}

void Kr4Board::stepFrames(int n, bool pictures) {
  for (int i = 0; i < n; ++i) tick(pictures ? kAnyDrawing : kNoDrawing);
}

bool Kr4Board::tick(std::chrono::steady_clock::time_point drawnBy, bool sound, bool mayHold) {
  bool interrupt, late;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The inputs play only while an engine runs, video and audio from one origin, so that the
    // sound beside a frame does not depend on how long the board stood idle before.
    const bool videoRuns = videoRunsLocked();
    if (!videoRuns && registers_[kAudioEnables / 4] == 0) return false;
    // The video engine starts somewhere in a frame: up to the first frame boundary it takes
    // in no sound and no whole picture, so the source's first picture and sound start at that
    // boundary, where the driver begins.
    const bool partial = videoRuns && std::exchange(startedMidFrame_, false);
    audioTick(partial, sound);
    interrupt = videoTick(partial, drawnBy);
    if (!videoRuns) ++source_.frame;
    late = interrupt && settings_.lateIrqFrame != 0 && source_.frame == settings_.lateIrqFrame;
  }
  if (!interrupt) return false;
  if (late) {
    heldUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.lateIrqMs);
    interruptHeld_ = true;
    if (!mayHold) return true;  // the clock's thread holds it and gives it
    holdInterrupt();
  }
  giveInterrupt();
  return late;
}

void Kr4Board::giveInterrupt() {
  std::lock_guard<std::mutex> guard(sinkLock_);
  if (sink_) sink_->interrupt();
}

// The frame clock waits with the interrupt, so no frame is lost meanwhile; a
// board going away ends the wait.
void Kr4Board::holdInterrupt() {
  std::unique_lock<std::mutex> guard(clockLock_);
  clockWake_.wait_until(guard, heldUntil_, [this] { return stopping_; });
  interruptHeld_ = false;
}

bool Kr4Board::capturesLocked() const {
  return (registers_[kCaptureControl / 4] & kCaptureEnable) != 0;
}

bool Kr4Board::videoTick(bool partial, std::chrono::steady_clock::time_point drawnBy) {
  if (!videoRunsLocked()) return false;
  const uint32_t width = frameWidth(), height = frameHeight(), bytes = width * height * 2;
  // Capture fills address A (type 3: A and B in turn); output plays from B. A capture period
  // without a picture leaves its address as it was, as a frame with capture disabled does, so
  // the type-3 turn stays where the driver expects the next picture. The period the engine
  // started in holds no whole picture, drawn or not: it fills its address and takes its turn
  // as a board's does, for the driver re-arms past it whatever it holds.
  const bool capture = capturesLocked();
  const int reg = capture ? ((settings_.type == 3 && !nextIsA_) ? 1 : 0) : 1;
  const bool shown = capture && pictureReadyLocked(width, height, drawnBy);
  const bool filled = shown || (capture && partial);
  if (filled || !capture) transferFrame(reg, bytes, capture, shown);
  if (!partial) ++source_.frame;
  registers_[kVideoStatusA / 4] = uint32_t(source_.frame);
  interruptFlags_ = kIntPending | (reg == 0 && settings_.type == 3 ? kIntAddressA : 0);
  frameStatus_ |= kFrameComplete;
  if (settings_.type == 3 && filled) nextIsA_ = !nextIsA_;
  return true;
}

// A real-time board's picture not drawn by its frame's end is none: the frame passes without
// it, and the driver drops and counts it. One drawn in time is shown however late the period is
// ticked. What a picture costs to draw is the simulator's time, never the capture's.
bool Kr4Board::pictureReadyLocked(uint32_t width, uint32_t height,
                                  std::chrono::steady_clock::time_point drawnBy) {
  if (drawnBy == kNoDrawing) return false;
  DrawnPicture& slot = drawnSlotLocked(source_.frame);
  if (slot.shows(source_.frame, width, height)) return slot.drawnAt <= drawnBy;
  if (settings_.clock == ClockMode::RealTime) return false;
  draw(source_.frame, clipPicture(source_.frame), width, height, slot);
  return true;
}

Kr4Board::DrawnPicture& Kr4Board::drawnSlotLocked(uint64_t frame) {
  return drawn_[frame % drawn_.size()];
}

void Kr4Board::draw(uint64_t frame, uint64_t picture, uint32_t width, uint32_t height,
                    DrawnPicture& into) {
  if (canvas_.width != int(width) || canvas_.height != int(height))
    canvas_.Resize(int(width), int(height));
  video_->render(picture, canvas_);
  into.bytes.resize(size_t(width) * height * 2);
  media::PackBoardLayout(canvas_.y.data(), canvas_.cb.data(), canvas_.cr.data(), canvas_.width,
                         canvas_.height, media::BoardFieldsApart(canvas_.height),
                         into.bytes.data());
  if (settings_.model == Model::Kr4t9 && width < 704)
    swapChroma(into.bytes.data(), uint32_t(into.bytes.size()));
  into.frame = frame;
  into.width = width;
  into.height = height;
}

// The frames to come are drawn nearest first, as many as there are slots, until a period ends
// (ticking it comes first: a host waiting for its interrupt calls on no catch-up of its own).
// The nearest is the first whose period is still under way when a drawing as long as the last
// one is done: a starved thread, whose drawings take periods, would otherwise finish each one
// after its frame had passed, and show no picture at all.
void Kr4Board::drawAhead() {
  using Clock = std::chrono::steady_clock;
  while (Clock::now() < nextPeriodEnd()) {
    const uint64_t lead =
        std::min<uint64_t>(periodsDueBy(Clock::now() + lastDrawing_), drawn_.size() - 1);
    uint64_t frame, picture;
    uint32_t width, height;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!videoRunsLocked() || !capturesLocked()) return;
      width = frameWidth();
      height = frameHeight();
      frame = source_.frame + lead;
      while (frame < source_.frame + drawn_.size() &&
             drawnSlotLocked(frame).shows(frame, width, height))
        ++frame;
      if (frame >= source_.frame + drawn_.size()) return;
      picture = clipPicture(frame);
    }
    const Clock::time_point begun = Clock::now();
    draw(frame, picture, width, height, ahead_);
    ahead_.drawnAt = Clock::now();
    lastDrawing_ = ahead_.drawnAt - begun;
    std::lock_guard<std::mutex> guard(lock_);
    if (frame >= source_.frame) std::swap(drawnSlotLocked(frame), ahead_);
  }
}

// A board samples what it is shown at its own rate: a clip at another rate has its pictures
// dropped or repeated, so that they keep the time of its sound.
uint64_t Kr4Board::clipPicture(uint64_t frame) {
  const std::optional<PictureRate> clip = video_->rate();
  const PictureRate board = sixtyHzLocked() ? kNtscRate : kPalRate;
  if (!clip || *clip == board) return frame;
  if (!std::exchange(rateToldOf_, true))
    std::fprintf(stderr,
                 "board %d: the video input has %.3f pictures a second, the board %.3f: each "
                 "frame shows the input's picture of its time, some dropped or repeated\n",
                 unit_, double(clip->numerator) / double(clip->denominator),
                 double(board.numerator) / double(board.denominator));
  return frame * clip->numerator * board.denominator / (clip->denominator * board.numerator);
}

void Kr4Board::transferFrame(int reg, uint32_t bytes, bool capture, bool shown) {
  auto memory =
      dma_.translate(videoAddress_[reg], bytes, capture ? "video capture" : "video output");
  if (!memory) return;
  if (shown) {
    std::memcpy(memory.memory(), drawnSlotLocked(source_.frame).bytes.data(), bytes);
    ++framesWritten_;
  }
  videoPosition_[reg] = videoAddress_[reg] + bytes;
}

void Kr4Board::audioTick(bool partial, bool sound) {
  const double framesPerTick = sixtyHzLocked() ? kAudioRate * 1001.0 / 30000.0 : kAudioRate / 25.0;
  const double before = source_.audioAccumulator;
  source_.audioAccumulator += framesPerTick * (1.0 + settings_.driftPpm / 1e6);
  const uint32_t frames =
      uint32_t(source_.audioAccumulator + 1e-6);  // 1601.6 x 5 is 8008, not 8007.99
  source_.audioAccumulator = partial ? before : source_.audioAccumulator - frames;
  const uint32_t enables = registers_[kAudioEnables / 4];
  for (int c = 0; c < kAudioChannels; ++c) {
    if ((enables & (0x10u << c)) && !partial) moveAudio(c, true, frames, sound);
    if (enables & (0x01u << c)) moveAudio(c, false, frames);
  }
  if (!partial) source_.sample += frames;
}

void Kr4Board::moveAudio(int channel, bool capture, uint32_t frames, bool write) {
  const int direction = capture ? 0 : 1;
  auto access = dma_.translate(ringBase_[direction][channel], kAudioRingBytes,
                               capture ? "audio capture" : "audio output");
  if (!access) return;
  uint8_t* ring = access.memory();
  uint32_t& offset = ringOffset_[direction][channel];
  if (!write) {  // silence, not sound a reader in the middle of a catch-up would take as new
    for (uint32_t left = frames * 8; left > 0;) {
      const uint32_t span = std::min(left, kAudioRingBytes - offset);
      std::memset(ring + offset, 0, span);
      offset = (offset + span) % kAudioRingBytes;
      left -= span;
    }
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    if (capture) {
      int16_t left, right;
      audio_->frame(source_.sample + i, &left, &right);
      if (codec_) codec_->capture(&left, &right);
      uint32_t words[2] = {audioWord(left), audioWord(right)};
      std::memcpy(ring + offset, words, 8);
    }
    offset = (offset + 8) % kAudioRingBytes;
  }
}

// A fast clock starts the next frame as soon as the host gives a frame back,
// waits as long as the host holds one, and keeps real time while nobody takes
// frames (before capture, or a frame the driver kept). The real-time clock is
// a board's: the periods it has reached are a matter of time alone, and each is
// ticked, however late this thread runs (see catchUp); between periods this
// thread draws the next one's picture.
void Kr4Board::clockThread() {
  if (settings_.clock == ClockMode::Fast) return fastClock();
  for (;;) {
    // The period's end is read before the clock's lock is taken: a late interrupt held while
    // the periods are ticked takes that lock.
    const auto end = nextPeriodEnd();
    {
      std::unique_lock<std::mutex> guard(clockLock_);
      clockWake_.wait_until(guard, end, [&] { return stopping_ || drawingWanted_; });
      if (stopping_) return;
      drawingWanted_ = false;
    }
    catchUp(true);
    drawAhead();
  }
}

void Kr4Board::fastClock() {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now();
  std::unique_lock<std::mutex> guard(clockLock_);
  while (!stopping_) {
    const std::chrono::nanoseconds period = periodOf(sixtyHz());
    deadline += period;
    clockWake_.wait_until(guard, deadline, [&] { return stopping_ || framesGivenBack_ > 0; });
    clockWake_.wait(guard, [&] { return stopping_ || framesGivenBack_ > 0 || framesOut_.empty(); });
    if (stopping_) break;
    if (framesGivenBack_ > 0) {
      --framesGivenBack_;
      deadline = Clock::now();
    } else if (Clock::now() - deadline > 10 * period) {
      deadline = Clock::now();  // resync after the host held a frame
    }
    guard.unlock();
    const bool held = tick();
    guard.lock();
    if (held) deadline = Clock::now();  // the clock waited with the late interrupt
  }
}

std::chrono::steady_clock::time_point Kr4Board::nextPeriodEnd() {
  std::lock_guard<std::mutex> guard(periodLock_);
  return periodOrigin_ + periodLength_ * int64_t(periodsTicked_ + 1);
}

uint64_t Kr4Board::periodsDueBy(std::chrono::steady_clock::time_point moment) {
  std::lock_guard<std::mutex> guard(periodLock_);
  if (moment < periodOrigin_) return 0;
  const uint64_t due = uint64_t((moment - periodOrigin_) / periodLength_);
  return due > periodsTicked_ ? due - periodsTicked_ : 0;
}

// Every period that has ended by now is ticked, however late (a starved machine), each with its
// picture when one was drawn by its end, else without, so that the driver drops and counts it, as
// it does a frame no buffer was free for. Their sound goes into the ring,
// but for the sound that later periods of the same catch-up write over: its place in the ring
// passes unwritten, lost as the host would have found it, without the time making it costs.
// What a picture or a sound costs to make is then the board's own time, never the capture's.
void Kr4Board::catchUp() { catchUp(false); }

void Kr4Board::catchUp(bool clockThread) {
  if (settings_.clock != ClockMode::RealTime) return;
  using Clock = std::chrono::steady_clock;
  // A late interrupt holds the clock, so no period falls due meanwhile: a caller that finds it
  // held returns rather than wait out the hold behind the clock's thread.
  std::unique_lock<std::mutex> guard(periodLock_, std::try_to_lock);
  while (!guard.owns_lock()) {
    if (interruptHeld_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.try_lock();
  }
  const std::chrono::nanoseconds period = periodOf(sixtyHz());
  // Only the clock's thread waits out a late interrupt: a host's thread that ticked its period
  // (the clock's thread starved) left the wait and the interrupt to it, for a thread of the
  // host stalled inside the board would hold up the capture and its stop.
  if (interruptHeld_) {
    if (!clockThread) return;
    holdInterrupt();
    giveInterrupt();
    periodOrigin_ = Clock::now() - period * int64_t(periodsTicked_);
    return;
  }
  if (period != periodLength_) {  // a new standard: its periods count from the last one's end
    periodOrigin_ += periodLength_ * int64_t(periodsTicked_);
    periodsTicked_ = 0;
    periodLength_ = period;
  }
  // The periods that ended before the video engine started are none of its run's: a thread
  // late at the start passes them as the idle board would have, not as frames to drop.
  if (const Clock::rep started = engineStartedAt_.exchange(0); started != 0) {
    const Clock::time_point at{Clock::duration(started)};
    if (at > periodOrigin_)
      periodsTicked_ = std::max(periodsTicked_, uint64_t((at - periodOrigin_) / period));
  }
  const uint64_t due = uint64_t((Clock::now() - periodOrigin_) / period);
  // The ring holds this many periods' sound at the most (at the fewest frames a period).
  constexpr uint64_t kRingPeriods = kAudioRingBytes / 8 / 1601 + 1;
  while (periodsTicked_ < due) {
    ++periodsTicked_;
    // The clock waited with a late interrupt: its periods go on from the wait's end.
    if (tick(periodOrigin_ + period * int64_t(periodsTicked_), periodsTicked_ + kRingPeriods > due,
             clockThread)) {
      periodOrigin_ = Clock::now() - period * int64_t(periodsTicked_);
      return;
    }
  }
}

}  // namespace board
