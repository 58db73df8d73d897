// The interrupt routine and the DPC. The routine completes video frames and
// audio ring segments by moving descriptors between lists; it allocates
// nothing, and finds the lists empty after a close.
#include <algorithm>
#include <utility>

#include "board/kr4_registers.h"
#include "driver/board_device.h"

namespace kr4 {

using namespace kr4reg;

bool BoardDevice::interruptRoutine(kernel::Interrupt&, void* context) {
  return static_cast<BoardDevice*>(context)->onInterrupt();
}

bool BoardDevice::onInterrupt() {
  const ULONG status = readRegister(kInterruptStatus);
  if (!(status & kIntPending)) return false;
  writeRegister(kInterruptStatus, status | kIntAcknowledge);
  lastFrameStatus_ = readRegister(kFrameStatus);
  lastEngineWord_ = readRegister(kEngineWord);
  frameWidth_ = width_;
  frameHeight_ = height_;
  frameBytes_ = width_ * height_ * 2;
  if (lastFrameStatus_ & kFrameComplete) {
    bool queueDpc = true, signal = false;
    onFrame(status, &queueDpc, &signal);
    if (queueDpc) {
      // A DPC still queued runs once for both interrupts and owes the signal of either.
      signalPending_ = signalPending_ || signal;
      if (!dpc_.queue(0, status)) trace("------ DPC Request OVERLAPPED ------");
    }
  }
  writeRegister(kInterruptStatus, status);
  return true;
}

void BoardDevice::onFrame(uint32_t status, bool* queueDpc, bool* signal) {
  const bool type3 = boardType_ == 3;
  switch (state_) {
    case TransferState::Capture: {
      const ULONG control = readRegister(kVideoControl);
      if (!type3) writeRegister(kVideoControl, control | kVideoReset);
      if (firstFrame_) {
        // The first frame after a start only re-arms.
        if (BufferDescriptor* head = videoFree_.removeHead()) {
          head->dropped = 0;
          videoFree_.insertTail(head);
        }
        BufferDescriptor* target = type3 ? videoFree_.second() : videoFree_.head();
        if (BufferDescriptor* newHead = videoFree_.head()) newHead->dropped = 0;
        if (target) {
          writeRegister(type3 && !(status & kIntAddressA) ? kVideoDmaB : kVideoDmaA,
                        target->busAddress | 0x8000);
        }
        firstFrame_ = false;
        // The sound is taken from this frame boundary on, where the first whole picture starts:
        // the next completion hands over the sound of that picture.
        audioBaseline_ = true;
        if (startFlags_ & KR4_START_AUDIO) completeAudio();
        *signal = true;
      } else {
        *signal = completeVideoFrame(status);
        if (startFlags_ & KR4_START_AUDIO) completeAudio();
      }
      if (!type3) writeRegister(kVideoControl, control);
      // After the restore, which would otherwise undo the new one-field bit.
      if (sizePending_) applyCaptureSize();
      return;
    }
    case TransferState::Output:
      if (firstFrame_) {
        if (startFlags_ & KR4_START_AUDIO) writeRegister(kAudioEnables, 1);
        firstFrame_ = false;
        *queueDpc = false;
        return;
      }
      if (startFlags_ & KR4_START_AUDIO) advanceAudioOutput();
      advanceVideoOutput();
      *signal = true;
      return;
    case TransferState::Idle:
      *queueDpc = !firstFrame_;
      return;
  }
}

bool BoardDevice::completeVideoFrame(uint32_t status) {
  const bool type3 = boardType_ == 3;
  const size_t free = videoFree_.count();
  ++frameCounter_;
  const uint32_t reg = type3 && !(status & kIntAddressA) ? kVideoDmaB : kVideoDmaA;
  const uint32_t end = readRegister(reg);
  // The engine can run a frame with capture disabled (just before a stop, or before the
  // client enables capture after a start): it fills nothing and keeps its addresses, so the
  // frame is dropped into the buffer it would have filled. The enable may be set again before
  // this routine runs, so a buffer the engine has not written into counts as such too.
  BufferDescriptor* filling = videoFree_.head();
  if (filling &&
      (!(readRegister(kCaptureControl) & kCaptureEnable) || end == filling->busAddress)) {
    filling->dropped = ++droppedCounter_;
    return false;
  }
  BufferDescriptor *completed = nullptr, *target = nullptr;
  if (free > 2) {
    completed = videoFree_.removeHead();
    target = type3 ? videoFree_.second() : videoFree_.head();
    if (target) target->dropped = 0;
    droppedCounter_ = 0;
  } else {
    ++droppedCounter_;
    if (type3) {
      if (BufferDescriptor* head = videoFree_.removeHead()) videoFree_.insertTail(head);
      if (BufferDescriptor* head = videoFree_.head()) head->dropped = droppedCounter_;
      target = videoFree_.second();
      if (target) target->dropped = 0;
    } else {
      target = videoFree_.head();
      if (target) target->dropped = droppedCounter_;
    }
  }
  if (target) writeRegister(reg, target->busAddress | 0x8000);
  if (!completed) return false;
  completed->statusA = readRegister(kVideoStatusA);
  completed->statusB = readRegister(kVideoStatusB);
  completed->statusC = readRegister(kVideoStatusC);
  completed->frameNumber = frameCounter_;
  completed->dataAddress = completed->userAddress;
  completed->dataLength = end - completed->busAddress;
  if (completed->dataLength > KR4_VIDEO_CAPACITY) completed->dataLength = frameBytes_;
  completed->width = frameWidth_;
  completed->height = frameHeight_;
  videoRead_.insertTail(completed);
  pdo_.board().bufferQueued(completed->busAddress);
  return true;
}

// Every channel's position is read at every frame, its descriptor held or not, so that the
// bytes written stay counted through any number of laps of the ring.
void BoardDevice::completeAudio() {
  for (uint32_t c = 0; c < kAudioChannels; ++c) {
    observeAudio(c);
    audioRings_[c].atFrame = audioRings_[c].written;
  }
  if (std::exchange(audioBaseline_, false)) {
    for (AudioRing& ring : audioRings_) ring = {ring.offset, 0, 0, 0, 0, 0};
    return;
  }
  for (int taken = 0; taken < kAudioChannels; ++taken) {
    BufferDescriptor* d = audioFree_.removeHead();
    if (!d) break;
    fillAudio(d);
  }
}

// Completes a channel's descriptor with the stretch its frames wrote up to the last one.
void BoardDevice::fillAudio(BufferDescriptor* d) {
  AudioRing& ring = audioRings_[d->bufferIndex];
  ring.from = ring.end;
  ring.end = ring.atFrame;
  d->frameNumber = frameCounter_;
  describeSound(*d);
  audioFilled_.insertTail(d);
}

void BoardDevice::observeAudio(uint32_t channel) {
  if (descriptors_.size() < size_t(kVideoBuffers + kAudioBuffers)) return;
  const BufferDescriptor& d = *descriptors_[kVideoBuffers + channel];
  const uint32_t position = readRegister(kAudioCaptureDma0 + 4 * channel);
  const uint32_t offset = ((position - d.busAddress) & ~0xFu) % d.capacity;
  AudioRing& ring = audioRings_[channel];
  ring.written += (offset + d.capacity - ring.offset) % d.capacity;
  ring.offset = offset;
}

// Hands the part of the channel's stretch that the board has not written over and will not
// write over within the next quarter of the ring; what it wrote over is counted, in stereo
// frames, as dropped, so the host can keep the sound after it in its place.
void BoardDevice::describeSound(BufferDescriptor& d) {
  AudioRing& ring = audioRings_[d.bufferIndex];
  const uint64_t readable = d.capacity - d.capacity / 4;
  const uint64_t safe = ring.written > readable ? ring.written - readable : 0;
  const uint64_t begin = std::min(std::max(ring.from, safe), ring.end);
  ring.handed = begin;
  const uint32_t length = uint32_t(ring.end - begin);
  const uint32_t start = (ring.offset + d.capacity - uint32_t(ring.written - begin)) % d.capacity;
  const uint32_t first = std::min(length, d.capacity - start);
  d.dropped = uint32_t((begin - ring.from) / 8);
  d.dataAddress = d.userAddress + start;
  d.dataLength = first;
  d.wrapAddress = length > first ? d.userAddress : 0;
  d.indexOrWrapLength = length - first;
}

// The stereo frames at the head of the sound last handed that the board has written over since
// (the ring keeps the last `capacity` bytes written): a client that read them while the board
// wrote may have taken the board's later sound for them.
uint32_t BoardDevice::writtenOver(const BufferDescriptor& d) {
  if (state_ == TransferState::Capture) observeAudio(d.bufferIndex);
  const AudioRing& ring = audioRings_[d.bufferIndex];
  const uint64_t kept = ring.written > d.capacity ? ring.written - d.capacity : 0;
  return uint32_t((std::min(std::max(kept, ring.handed), ring.end) - ring.handed) / 8);
}

void BoardDevice::advanceVideoOutput() {
  BufferDescriptor* d = videoFree_.removeHead();
  if (d) {
    videoRead_.insertTail(d);
  } else {
    d = videoRead_.head();
    if (!d) {
      trace("NO VDATA --NULL--NULL--NULL---------------------");
      return;
    }
    trace("NO VDATA -------------------------------------- %08X", d->userAddress);
  }
  writeRegister(kVideoDmaB, d->busAddress | 0x8000);
}

void BoardDevice::advanceAudioOutput() {
  for (int taken = 0; taken < kAudioChannels; ++taken) {
    BufferDescriptor* d = audioFree_.removeHead();
    if (!d) break;
    d->dataLength = readRegister(kAudioOutputDma0 + 4 * d->bufferIndex) - d->busAddress;
    audioFilled_.insertTail(d);
  }
}

void BoardDevice::dpcRoutine(kernel::Dpc&, void* context, uintptr_t, uintptr_t) {
  auto* self = static_cast<BoardDevice*>(context);
  bool signal =
      self->interrupt_.synchronize([&] { return std::exchange(self->signalPending_, false); });
  if (!signal) return;
  std::lock_guard<std::mutex> guard(self->eventLock_);
  if (self->videoEvent_) self->videoEvent_->set();
}

}  // namespace kr4
