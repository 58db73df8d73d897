// Plug and Play start and release of the board's hardware resources.
#include "driver/board_device.h"
#include "kernel/registers.h"

namespace kr4 {

// Acquires in order of need: DMA buffers, BAR0, the overlay buffer whose bus address is written to
// a register, then the interrupt, whose routine reads BAR0 on entry. Nothing is mapped for a
// client until open().
NTSTATUS BoardDevice::start(const kernel::HardwareResources& resources) {
  kernel::PciBoard& board = pdo_.board();
  videoAdapter_ = std::make_unique<kernel::DmaAdapter>(board.dma(), KR4_VIDEO_CAPACITY);
  audioAdapter_ = std::make_unique<kernel::DmaAdapter>(board.dma(), KR4_AUDIO_CAPACITY);
  for (auto& buffer : videoBuffers_) {
    buffer = videoAdapter_->allocateCommonBuffer(kVideoBufferSize);
    // The comma operator runs release() first, then yields the status to return; buffers not
    // reached yet are null, and resetting those does nothing.
    if (!buffer) return release(), STATUS_INSUFFICIENT_RESOURCES;
  }
  for (auto& buffer : audioBuffers_) {
    buffer = audioAdapter_->allocateCommonBuffer(kAudioBufferSize);
    if (!buffer) return release(), STATUS_INSUFFICIENT_RESOURCES;
  }
  uint8_t config[64];
  NTSTATUS status = pdo_.readConfig(config, 0, sizeof config);
  if (!NT_SUCCESS(status)) return release(), status;
  // Offset 8 of PCI configuration space is the revision ID; a value of 3 makes the interrupt
  // routine alternate between the A and B video addresses.
  boardType_ = config[8];
  consumerDelayMs_ = board.consumerDelayMs();
  bar0_ = static_cast<volatile ULONG*>(
      kernel::mapRegisterWindow(board, 0, resources.bar0Length, false));
  if (!bar0_) return release(), STATUS_INSUFFICIENT_RESOURCES;
  bar0Physical_ = resources.bar0Physical;
  bar0Length_ = resources.bar0Length;
  status = allocateOsd();
  if (!NT_SUCCESS(status)) return release(), status;
  status = interrupt_.connect(board, interruptRoutine, this);
  if (!NT_SUCCESS(status)) return release(), status;
  dpc_.initialize(interrupt_, dpcRoutine, this, board.dpcDelayMs());
  for (DescriptorList* list : {&videoRead_, &videoFree_, &audioFilled_, &audioFree_})
    list->bind(&interrupt_);
  return STATUS_SUCCESS;
}

// The interrupt goes first, so that the routine never meets the lists or
// BAR0 half gone.
void BoardDevice::release() {
  interrupt_.disconnect();
  stopEngine();
  state_ = TransferState::Idle;
  // Must come before the buffer resets: removeMappings() unmaps through the buffer objects and
  // skips null ones, which would leave client mappings behind.
  removeMappings();
  for (DescriptorList* list : {&videoRead_, &videoFree_, &audioFilled_, &audioFree_})
    list->bind(nullptr);
  if (bar0_) kernel::unmapRegisterWindow(const_cast<ULONG*>(bar0_));
  bar0_ = nullptr;
  // With videoBuffers_[0] null, a later mapIntoProcess() returns STATUS_NO_MEMORY.
  for (auto& buffer : videoBuffers_) buffer.reset();
  for (auto& buffer : audioBuffers_) buffer.reset();
  osdBuffer_.reset();
}

}  // namespace kr4
