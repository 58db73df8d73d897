// Starting and stopping transfers: register sequences and the hand-over of
// descriptors between the lists. Called from requests, under the interrupt lock.
#include <cstring>

#include "board/kr4_registers.h"
#include "driver/board_device.h"

namespace kr4 {

using namespace kr4reg;

namespace {

// Only the bookkeeping is reset; busAddress and bufferIndex still tie the descriptor to its
// buffer.
void clearForReuse(BufferDescriptor& d) {
  d.next = d.previous = 0;
  d.dropped = 0;
  d.frameNumber = 0;
  d.dataLength = 0;
  d.backlog = 0;
}

// Order is kept, and the moved descriptors join behind those already in the target.
void moveAll(DescriptorList& from, DescriptorList& to) {
  while (BufferDescriptor* d = from.removeHead()) {
    clearForReuse(*d);
    to.insertTail(d);
  }
}

}  // namespace

NTSTATUS BoardDevice::startCapture(ULONG flags) {
  sizePending_ = false;
  startFlags_ = flags;
  state_ = TransferState::Capture;
  audioBaseline_ = true;
  frameCounter_ = droppedCounter_ = 0;
  // The lists come first, as armCapture takes its buffers from the free ones. The run bits follow
  // only when size, sequencer and DMA addresses are written, so a failed arming leaves them unset.
  resetLists(false);
  applyCaptureSize();
  writeSequencer();
  NTSTATUS status = armCapture();
  if (!NT_SUCCESS(status)) return status;
  pulseReset();
  writeRegister(kVideoControl, readRegister(kVideoControl) | kVideoRun);
  if (startFlags_ & KR4_START_AUDIO) {
    writeRegister(kAudioControl, 15);
    setBits(kAudioEnables, kAudioCaptureBits);
  }
  frameCounter_ = 0;
  audioRings_.fill({});
  return STATUS_SUCCESS;
}

void BoardDevice::stopCapture() {
  // stopEngine picks its register sequence by state_, so Idle may be set only afterwards.
  stopEngine();
  droppedCounter_ = 0;
  firstFrame_ = true;
  state_ = TransferState::Idle;
}

NTSTATUS BoardDevice::startOutput(ULONG flags) {
  state_ = TransferState::Output;
  startFlags_ = flags;
  firstFrame_ = true;
  frameCounter_ = 0;
  resetLists(true);
  writeSequencer();
  // This arms the buffers without running the engine; restartOutput then calls startOutputEngine.
  return armOutput();
}

NTSTATUS BoardDevice::restartOutput(const kernel::Request& request) {
  // With at least four bytes of input, the first four are start flags and output begins afresh
  // from Idle. With fewer, only the engine is started again, and lists and flags stay as they are.
  if (request.inputLength >= 4) {
    if (state_ != TransferState::Idle) return STATUS_INVALID_PARAMETER;
    ULONG flags;
    std::memcpy(&flags, request.systemBuffer.data(), 4);
    NTSTATUS status = startOutput(flags);
    audioBaseline_ = true;
    if (NT_SUCCESS(status)) startOutputEngine();
    return status;
  }
  if (state_ != TransferState::Output) return STATUS_INVALID_PARAMETER;
  startOutputEngine();
  return STATUS_SUCCESS;
}

void BoardDevice::startOutputEngine() {
  setBits(kVideoControl, kVideoRun);
  writeRegister(kOutputFormat, width_ > 360 ? 0x84 : 0x86);
  if (startFlags_ & KR4_START_AUDIO) writeRegister(kAudioEnables, 15);
}

void BoardDevice::stopEngine() {
  const bool audio = startFlags_ & KR4_START_AUDIO;
  // In the Idle state both branches are skipped, leaving just the cleared capture control and the
  // reset pulse.
  if (state_ == TransferState::Capture) {
    clearBits(kVideoControl, kVideoRunBit2);
    if (audio) writeRegister(kAudioControl, 0);
    clearBits(kAudioEnables, kAudioCaptureBits);
  } else if (state_ == TransferState::Output) {
    setBits(kVideoControl, kVideoRun);
    clearBits(kVideoControl, kVideoRunBit2);
    if (audio) writeRegister(kAudioEnables, 0);
  }
  writeRegister(kCaptureControl, 0);
  pulseReset();
}

void BoardDevice::applyCaptureSize() {
  width_ = pendingWidth_;
  height_ = pendingHeight_;
  // Both width bits are cleared first, so an earlier size leaves none behind. 720 by 576 sets
  // neither and clears the one-field bit; 352 by 288 sets kSizeWidth352 and the one-field bit.
  ULONG size = readRegister(kVideoSize) & ~(kSizeWidth352 | kSizeWidth480);
  if (width_ <= 352) size |= kSizeWidth352;
  else if (width_ == 480) size |= kSizeWidth480;
  writeRegister(kVideoSize, size);
  if (height_ <= 288) setBits(kVideoControl, kVideoOneField);
  else clearBits(kVideoControl, kVideoOneField);
  sizePending_ = false;
}

void BoardDevice::writeSequencer() {
  static const struct {
    uint32_t offset, value;
  } kTable[] = {{0x13038, 0}, {0x13040, 1}, {0x13018, 2},  {0x1301C, 3},
                {0x13020, 4}, {0x13024, 5}, {0x13028, 6},  {0x1302C, 7},
                {0x13030, 8}, {0x13034, 9}, {0x13048, 10}, {0x13044, 11}};
  for (const auto& entry : kTable) writeRegister(entry.offset, entry.value);
}

// Capture wants every descriptor free, output every one filled. A descriptor
// the client still holds joins the others instead of leaving the circulation.
void BoardDevice::resetLists(bool forOutput) {
  // These join before the moves: for capture they travel on to the free lists with the rest, for
  // output they are already in the right ones. Clearing the pointers afterwards keeps a descriptor
  // from being queued twice.
  if (outstandingVideo_) videoRead_.insertTail(outstandingVideo_);
  if (outstandingAudio_) audioFilled_.insertTail(outstandingAudio_);
  outstandingVideo_ = outstandingAudio_ = nullptr;
  if (forOutput) {
    moveAll(videoFree_, videoRead_);
    moveAll(audioFree_, audioFilled_);
  } else {
    moveAll(videoRead_, videoFree_);
    moveAll(audioFilled_, audioFree_);
  }
}

NTSTATUS BoardDevice::armCapture() {
  audioRings_.fill({});
  // head only looks, so the armed descriptor stays first in the list.
  BufferDescriptor* head = videoFree_.head();
  if (!head) return STATUS_NO_MEMORY;
  writeRegister(kVideoDmaA, head->busAddress | 0x8000);
  if (boardType_ == 3) {
    if (BufferDescriptor* next = videoFree_.second())
      writeRegister(kVideoDmaB, next->busAddress | 0x8000);
  }
  for (int c = 0; c < kAudioChannels; ++c) {
    BufferDescriptor* d = audioFree_.removeHead();
    if (!d) return STATUS_NO_MEMORY;
    // The buffer's index picks the register, not the turn of the loop: index 2 goes to
    // kAudioCaptureDma0 + 8. Each descriptor returns to the tail, so only an empty list makes the
    // loop fail.
    writeRegister(kAudioCaptureDma0 + 4 * d->bufferIndex, d->busAddress | 0xC000);
    audioFree_.insertTail(d);
  }
  return STATUS_SUCCESS;
}

NTSTATUS BoardDevice::armOutput() {
  BufferDescriptor* head = videoRead_.head();
  if (!head) return STATUS_NO_MEMORY;
  // Output starts from register B, whereas armCapture starts with A and uses B only for board type
  // 3.
  writeRegister(kVideoDmaB, head->busAddress | 0x8000);
  for (int c = 0; c < kAudioChannels; ++c) {
    BufferDescriptor* d = audioFilled_.removeHead();
    if (!d) return STATUS_NO_MEMORY;
    writeRegister(kAudioOutputDma0 + 4 * d->bufferIndex, d->busAddress | 0xC000);
    audioFilled_.insertTail(d);
  }
  return STATUS_SUCCESS;
}

}  // namespace kr4
