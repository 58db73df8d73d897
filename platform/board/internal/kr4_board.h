// One simulated KR4 board: the BAR0 register file, the video and audio DMA
// engines running at the frame rate of the decoder's video standard, the
// interrupt line and the I2C bus with its chips. Its inputs play while an
// engine runs; a capture the host takes no frame from uses none of them up.
//
// The kr4t9 model is the same board with its own PCI device id, an AIC23
// codec on the bus between the analogue audio and the audio engine, chroma
// bytes Cr before Cb in every 32-byte group of pictures below 704 pixels wide,
// and on-screen-display memory fetched from the bus address in kOsdDma.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "board/internal/aic23.h"
#include "board/internal/audio_source.h"
#include "board/internal/board_settings.h"
#include "board/internal/simulated_i2c_bus.h"
#include "board/internal/video_source.h"
#include "board/kr4_registers.h"
#include "kernel/pci_board.h"

namespace board {

// What every 32-bit word of a returned video buffer holds when the board
// poisons them.
constexpr uint32_t kPoisonWord = 0xDEADBEEFu;

class Kr4Board : public kernel::PciBoard {
 public:
  // unit numbers the board; a bad input file is reported in *error and the
  // default input used instead.
  Kr4Board(int unit, const BoardSettings& settings, std::string* error = nullptr);
  // A board showing the given video input (tests).
  Kr4Board(int unit, const BoardSettings& settings, std::unique_ptr<VideoSource> video);
  ~Kr4Board() override;
  Kr4Board(const Kr4Board&) = delete;
  Kr4Board& operator=(const Kr4Board&) = delete;

  const BoardSettings& settings() const { return settings_; }
  // The first 64 bytes of the PCI configuration header (revision at offset 8).
  std::array<uint8_t, 64> pciConfig() const override;
  kernel::DmaSpace& dma() override { return dma_; }

  void connectInterrupt(kernel::InterruptSink* sink) override;
  bool manualClock() const override { return settings_.clock == ClockMode::Manual; }
  int dpcDelayMs() const override { return settings_.dpcDelayMs; }
  int consumerDelayMs() const override { return settings_.consumerDelayMs; }
  // With poison set, fills the buffer with kPoisonWord, so that a host still
  // reading a frame it gave back reads the marker instead. A fast clock takes
  // it as the cue for the next frame; it tells that the host takes this run's frames.
  void bufferReturned(uint32_t busAddress, uint32_t length) override;
  // A fast clock starts no frame while the host holds one.
  void bufferQueued(uint32_t busAddress) override;
  // The real-time clock: ticks, on the caller's thread, the periods its clock has reached.
  void catchUp() override;
  bool interfacesDisabled() const override { return !settings_.deviceInterface; }
  uint64_t buffersPoisoned() const { return buffersPoisoned_; }

  // 32-bit register access at a BAR0 offset; an access that is unaligned or
  // runs past BAR0 is logged, reads give all ones and writes are dropped.
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  std::vector<std::string> accessFaults() const;
  void recordFault(const char* what, uint32_t offset) override;
  // Tests watch register accesses: called before each access, on the
  // accessing thread, with no board lock held (so it may block that thread).
  // value: the value written; 0 for a read.
  using AccessObserver = std::function<void(uint32_t offset, bool write, uint32_t value)>;
  void setAccessObserver(AccessObserver observer);

  // Manual clock: runs n frame periods now, interrupts included. Without `pictures` no picture
  // is drawn in time for them, as on a starved machine: the driver drops and counts them.
  void stepFrames(int n, bool pictures = true);

  I2cChip& decoder() { return *decoder_; }
  I2cChip& encoder() { return encoder_; }
  // The kr4t9's audio codec; null on a KR4 board.
  const Aic23* codec() const { return codec_.get(); }
  // The on-screen-display memory as the board fetches it (kOsdBytes from the
  // bus address in kOsdDma); empty when that address is no host buffer.
  std::vector<uint8_t> osdMemory();
  std::vector<I2cEvent> i2cLog() const;
  void clearI2cLog();

  // Frames the video engine has written since power-on.
  uint64_t framesWritten() const;
  bool sixtyHz() const;

 private:
  Kr4Board(int unit, const BoardSettings& settings, std::unique_ptr<VideoSource> video,
           std::string* error);
  void clockThread();
  void fastClock();
  // The real-time clock: the time its next period ends.
  std::chrono::steady_clock::time_point nextPeriodEnd();
  // The real-time clock: the periods not yet ticked that have ended by `moment`.
  uint64_t periodsDueBy(std::chrono::steady_clock::time_point moment);
  // Ticks the periods ended by now; the clock's own thread also waits out a late interrupt.
  void catchUp(bool clockThread);
  // The time a picture is drawn by, to be shown: any drawing (a clock that draws on demand), or
  // none (a period without a picture).
  static constexpr std::chrono::steady_clock::time_point kAnyDrawing =
      std::chrono::steady_clock::time_point::max();
  static constexpr std::chrono::steady_clock::time_point kNoDrawing =
      std::chrono::steady_clock::time_point::min();
  // One frame period; true when it came to the late interrupt (the clock waits with it: here
  // when `mayHold`, else the clock's thread does). A period shows its frame's picture when one
  // was drawn by `drawnBy` (its end, for a real-time clock); without one it writes none into
  // the capture buffer, which the driver then drops and counts. A period without sound writes
  // silence into the capture rings in place of sound the same catch-up writes over anyway.
  bool tick(std::chrono::steady_clock::time_point drawnBy = kAnyDrawing, bool sound = true,
            bool mayHold = true);
  // The clip's picture at the board's input frame, by time when their rates differ.
  uint64_t clipPicture(uint64_t frame);
  // A picture as the video engine writes it: the clip's picture of an input frame in the
  // board's layout.
  struct DrawnPicture {
    uint64_t frame = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;  // empty: none drawn
    std::chrono::steady_clock::time_point drawnAt;
    bool shows(uint64_t f, uint32_t w, uint32_t h) const {
      return !bytes.empty() && frame == f && width == w && height == h;
    }
  };
  void draw(uint64_t frame, uint64_t picture, uint32_t width, uint32_t height, DrawnPicture& into);
  DrawnPicture& drawnSlotLocked(uint64_t frame);
  // The real-time clock's thread draws the next frames' pictures between periods, with no lock
  // held, so a host's thread catching the clock up never waits on a drawing.
  void drawAhead();
  // What the next frame's drawing depends on; a write that changes it wakes the drawing.
  std::tuple<bool, uint32_t, uint32_t> drawingShapeLocked() const;
  void wakeDrawing();
  // True when the frame's picture is drawn (a real-time clock's drawn ahead, another clock's
  // drawn now).
  bool pictureReadyLocked(uint32_t width, uint32_t height,
                          std::chrono::steady_clock::time_point drawnBy);
  void holdInterrupt();
  void giveInterrupt();
  bool videoRunsLocked() const;
  bool sixtyHzLocked() const;
  void videoTurnedLocked(bool on);
  void takeBackFrames();
  bool capturesLocked() const;
  // A partial frame (the one the video engine started in) uses up no source picture or sound.
  // True when a frame interrupt is due.
  bool videoTick(bool partial, std::chrono::steady_clock::time_point drawnBy);
  // Captures into address reg (the drawn picture when `shown`), or plays the output from it.
  void transferFrame(int reg, uint32_t bytes, bool capture, bool shown);
  void audioTick(bool partial, bool sound);
  // Moves a ring's position over `frames`; a capture ring's gets the input's sound unless
  // `write` is false (silence then).
  void moveAudio(int channel, bool capture, uint32_t frames, bool write = true);
  uint32_t frameWidth() const;
  uint32_t frameHeight() const;
  uint32_t readLocked(uint32_t offset);
  void writeLocked(uint32_t offset, uint32_t value);
  bool validOffset(uint32_t offset, const char* what);
  void recordFaultLocked(const char* what, uint32_t offset);

  BoardSettings settings_;
  kernel::DmaSpace dma_;
  std::unique_ptr<VideoSource> video_;
  std::unique_ptr<AudioSource> audio_;
  std::unique_ptr<I2cChip> decoder_;
  I2cChip encoder_;
  std::unique_ptr<Aic23> codec_;

  mutable std::mutex lock_;
  I2cBus i2c_;
  std::vector<uint32_t> registers_;
  std::vector<std::string> faults_;
  uint32_t videoAddress_[2] = {0, 0};
  uint32_t videoPosition_[2] = {0, 0};
  bool nextIsA_ = true;
  uint32_t ringBase_[2][kr4reg::kAudioChannels] = {};
  uint32_t ringOffset_[2][kr4reg::kAudioChannels] = {};
  uint32_t interruptControl_ = 0;
  uint32_t interruptFlags_ = 0;
  uint32_t frameStatus_ = 0;
  uint64_t framesWritten_ = 0;
  // Where the inputs are: they advance together on every tick an engine runs.
  struct InputPosition {
    uint64_t frame = 0;
    uint64_t sample = 0;
    double audioAccumulator = 0;
  };
  InputPosition source_;
  // The video engine has just started: its first frame is partial.
  bool startedMidFrame_ = false;
  // Where the inputs stood when the video engine last started, whether the host has given
  // back a frame since, and whether the next start goes back there.
  InputPosition runOrigin_;
  bool hostTookFrame_ = false;
  bool rewindPending_ = false;
  // The pictures of the next frames, each in the slot of its frame number: a real-time clock's
  // thread starved for a while (a loaded machine gives it the processor in slices of up to some
  // hundred milliseconds) still finds the frames to come drawn.
  std::array<DrawnPicture, 8> drawn_;
  std::atomic<uint64_t> buffersPoisoned_{0};

  void observe(uint32_t offset, bool write, uint32_t value);
  std::mutex observerLock_;
  std::shared_ptr<const AccessObserver> observer_;

  std::mutex sinkLock_;
  kernel::InterruptSink* sink_ = nullptr;

  // The real-time clock's periods: counted from the origin, each as long as the standard's
  // frame; every period the clock has reached is ticked, by whichever thread comes first.
  std::mutex periodLock_;
  std::atomic<bool> interruptHeld_{false};  // a late interrupt holds the clock
  std::chrono::steady_clock::time_point heldUntil_;
  std::chrono::steady_clock::time_point periodOrigin_;
  std::chrono::nanoseconds periodLength_{0};
  uint64_t periodsTicked_ = 0;
  // When the video engine last started (the clock's count, 0 once taken into account).
  std::atomic<std::chrono::steady_clock::rep> engineStartedAt_{0};
  const int unit_;
  bool rateToldOf_ = false;

  std::mutex clockLock_;
  std::condition_variable clockWake_;
  bool stopping_ = false;
  bool drawingWanted_ = false;
  // The drawing's own: only the thread that draws uses them.
  Picture422 canvas_;
  DrawnPicture ahead_;
  std::chrono::steady_clock::duration lastDrawing_{};  // how long the last drawing took
  int framesGivenBack_ = 0;  // fast clock: returns not yet answered by a frame
  // Fast clock: buffers queued for the host and not yet returned in this run of the engine.
  std::vector<uint32_t> framesOut_;
  std::thread clock_;
};

}  // namespace board
