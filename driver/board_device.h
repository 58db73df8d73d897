// One KR4 board's device: resources, DMA buffers, the mapping into the
// process that opened it, the request queue and the transfer engine.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "driver/kr4_ioctl.h"
#include "kernel/common_buffer.h"
#include "kernel/device.h"
#include "kernel/interrupt.h"
#include "kernel/interrupt_safe_list.h"
#include "kernel/request_queue.h"

namespace kr4 {

constexpr int kVideoBuffers = 10;
constexpr int kAudioBuffers = 4;
constexpr uint32_t kVideoBufferSize = 0x120000;
constexpr uint32_t kAudioBufferSize = 0xA0000;
constexpr int kWindows = 3;

enum class TransferState { Idle = 0, Capture = 1, Output = 2 };

// What sets the KR4 driver and the variant board's driver apart; their code is one.
struct DriverProfile {
  const char* service;         // the driver's service name
  uint16_t deviceId;           // the PCI device id of the boards it claims
  const GUID* interfaceClass;  // the device interface it registers
  const char* deviceName;      // \Device\<name><unit>
  bool symbolicLink;           // also \DosDevices\<name><unit>
  bool osdBuffer;              // lends an on-screen-display buffer
};
extern const DriverProfile kKr4Profile;
extern const DriverProfile kKr4t9Profile;

using DescriptorList = kernel::InterruptSafeList<BufferDescriptor>;

class BoardDevice : public kernel::DeviceHandler {
 public:
  BoardDevice(kernel::DeviceObject& device, kernel::PhysicalDevice& pdo,
              const DriverProfile& profile, uint32_t unit);
  ~BoardDevice() override;
  // Registers the device interface and the symbolic link; the construction's status.
  NTSTATUS initialize();
  void dispatch(kernel::Request& request) override;

 private:
  // Plug and Play (board_start.cpp)
  NTSTATUS start(const kernel::HardwareResources& resources);
  void release();
  // Open and close (board_mapping.cpp)
  void open();
  void close();
  NTSTATUS mapIntoProcess();
  void removeMappings();
  // Requests (board_requests.cpp)
  void serve(kernel::Request& request);
  NTSTATUS serveLocked(kernel::Request& request, ULONG_PTR* information);
  NTSTATUS takeVideoBuffer(kernel::Request& request, ULONG_PTR* information);
  NTSTATUS takeAudioBuffer(kernel::Request& request, ULONG_PTR* information);
  uint32_t pendingDrops();
  uint32_t dropsBeforeNextFrame();
  NTSTATUS giveBack(BufferDescriptor*& outstanding, DescriptorList& list,
                    const kernel::Request& request);
  NTSTATUS giveBackVideo(const kernel::Request& request);
  NTSTATUS giveBackAudio(kernel::Request& request, ULONG_PTR* information);
  NTSTATUS registerAccess(kernel::Request& request, ULONG_PTR* information);
  void setEvents(const kernel::Request& request);
  void dropEvents();
  bool knownCode(ULONG code) const;
  // On-screen-display buffer (board_osd.cpp)
  NTSTATUS allocateOsd();
  void mapOsd();
  void unmapOsd();
  NTSTATUS lendOsd(kernel::Request& request, ULONG_PTR* information);
  NTSTATUS takeBackOsd(const kernel::Request& request);
  // Transfer engine (board_engine.cpp)
  NTSTATUS startCapture(ULONG flags);
  void stopCapture();
  NTSTATUS startOutput(ULONG flags);
  NTSTATUS restartOutput(const kernel::Request& request);
  void startOutputEngine();
  void stopEngine();
  void applyCaptureSize();
  void writeSequencer();
  void resetLists(bool forOutput);
  NTSTATUS armCapture();
  NTSTATUS armOutput();
  // Interrupt and DPC (board_interrupt.cpp)
  static bool interruptRoutine(kernel::Interrupt& interrupt, void* context);
  bool onInterrupt();
  void onFrame(uint32_t status, bool* queueDpc, bool* signal);
  bool completeVideoFrame(uint32_t status);
  void completeAudio();
  void fillAudio(BufferDescriptor* d);
  void observeAudio(uint32_t channel);
  void describeSound(BufferDescriptor& d);
  uint32_t writtenOver(const BufferDescriptor& d);
  void advanceVideoOutput();
  void advanceAudioOutput();
  static void dpcRoutine(kernel::Dpc& dpc, void* context, uintptr_t signal, uintptr_t status);

  ULONG readRegister(uint32_t offset);
  void writeRegister(uint32_t offset, ULONG value);
  void setBits(uint32_t offset, ULONG bits) { writeRegister(offset, readRegister(offset) | bits); }
  void clearBits(uint32_t offset, ULONG bits) {
    writeRegister(offset, readRegister(offset) & ~bits);
  }
  void pulseReset();
  bool bar0Mapped() const { return bar0_ != nullptr; }

  kernel::DeviceObject& device_;
  kernel::PhysicalDevice& pdo_;
  const DriverProfile& profile_;
  uint32_t unit_;
  std::unique_ptr<kernel::DmaAdapter> videoAdapter_, audioAdapter_;
  volatile ULONG* bar0_ = nullptr;
  uint64_t bar0Physical_ = 0;
  uint32_t bar0Length_ = 0;
  std::array<void*, kWindows> windows_{};  // the client's addresses
  kernel::Interrupt interrupt_;
  kernel::Dpc dpc_;
  std::array<std::unique_ptr<kernel::CommonBuffer>, kVideoBuffers> videoBuffers_;
  std::array<std::unique_ptr<kernel::CommonBuffer>, kAudioBuffers> audioBuffers_;
  std::array<void*, kVideoBuffers + kAudioBuffers> clientAddresses_{};
  std::unique_ptr<kernel::CommonBuffer> osdBuffer_;  // variant only
  void* osdClient_ = nullptr;
  bool osdLent_ = false;
  int mappedVideo_ = 0, mappedAudio_ = 0;
  std::vector<std::unique_ptr<BufferDescriptor>> descriptors_;
  DescriptorList videoRead_, videoFree_, audioFilled_, audioFree_;

  std::mutex eventLock_;  // the DPC against event registration
  std::shared_ptr<kernel::EventReference> videoEvent_, audioEvent_;

  uint32_t boardType_ = 0;
  int consumerDelayMs_ = 0;  // a slow host, from the board
  uint32_t frameWidth_ = 0, frameHeight_ = 0, frameBytes_ = 0;
  uint32_t mode_ = 2;
  uint32_t pendingWidth_ = 0, pendingHeight_ = 0;
  bool sizePending_ = false;
  uint32_t width_ = 720, height_ = 576;
  ULONG startFlags_ = 0;
  bool firstFrame_ = true;
  bool audioBaseline_ = true;
  bool signalPending_ = false;  // a signal the queued DPC still owes
  // One channel's ring as the board writes it. Bytes count from the run's first frame, so a
  // client that held its buffer while the board lapped the ring is told what it lost.
  struct AudioRing {
    uint32_t offset = 0;         // where the board writes next
    uint64_t written = 0;        // bytes the board wrote since the first frame
    uint64_t atFrame = 0;        // of them, those written by the last frame interrupt
    uint64_t from = 0, end = 0;  // the stretch the channel's filled descriptor holds
    uint64_t handed = 0;         // of it, the first byte the last description handed
  };
  std::array<AudioRing, kAudioBuffers> audioRings_{};
  uint32_t frameCounter_ = 0;
  uint32_t droppedCounter_ = 0;
  uint32_t lastFrameStatus_ = 0, lastEngineWord_ = 0;
  BufferDescriptor* outstandingVideo_ = nullptr;
  BufferDescriptor* outstandingAudio_ = nullptr;
  TransferState state_ = TransferState::Idle;
  kernel::RequestQueue queue_;
};

// Trace messages to the debugger, prefixed "KR4: ".
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kr4
