// Device-control requests, served one at a time from the queue. Each runs
// under the interrupt lock, so that its register sequence and list changes
// never interleave with the interrupt routine.
#include <chrono>
#include <cstring>
#include <thread>

#include "board/kr4_registers.h"
#include "driver/board_device.h"

namespace kr4 {
namespace {

uint32_t inputWord(const kernel::Request& request, int index) {
  uint32_t value;
  std::memcpy(&value, request.systemBuffer.data() + 4 * index, 4);
  return value;
}

void outputWord(kernel::Request& request, int index, uint32_t value) {
  std::memcpy(request.systemBuffer.data() + 4 * index, &value, 4);
}

}  // namespace

void BoardDevice::serve(kernel::Request& request) {
  ULONG_PTR information = 0;
  NTSTATUS status = interrupt_.synchronize([&] { return serveLocked(request, &information); });
  // A slow host holds its frame outside the interrupt lock: the board and the interrupt keep going.
  if (consumerDelayMs_ > 0 && request.ioControlCode == IOCTL_KR4_GET_VIDEO_BUFFER &&
      NT_SUCCESS(status)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(consumerDelayMs_));
  }
  request.complete(status, information);
}

NTSTATUS BoardDevice::serveLocked(kernel::Request& request, ULONG_PTR* information) {
  const ULONG in = request.inputLength, out = request.outputLength;
  switch (request.ioControlCode) {
    case IOCTL_KR4_GET_REGISTER_WINDOWS: {
      if (out < 8) return STATUS_INVALID_PARAMETER;
      std::memset(request.systemBuffer.data(), 0, out);
      if (!windows_[0]) return STATUS_SUCCESS;
      const int count = out >= 12 ? 3 : 2;
      for (int w = 0; w < count; ++w)
        outputWord(request, w, uint32_t(reinterpret_cast<uintptr_t>(windows_[w])));
      *information = 4 * count;
      return STATUS_SUCCESS;
    }
    case IOCTL_KR4_SET_CAPTURE_SIZE:
      if (in < 8) return STATUS_INVALID_PARAMETER;
      pendingWidth_ = inputWord(request, 0);
      pendingHeight_ = inputWord(request, 1);
      sizePending_ = true;
      return STATUS_SUCCESS;
    case IOCTL_KR4_SET_MODE:
      if (in < 4) return STATUS_INVALID_PARAMETER;
      mode_ = inputWord(request, 0);
      return STATUS_SUCCESS;
    case IOCTL_KR4_GET_VIDEO_BUFFER:
      return takeVideoBuffer(request, information);
    case IOCTL_KR4_GET_AUDIO_BUFFER:
      return takeAudioBuffer(request, information);
    case IOCTL_KR4_RETURN_VIDEO_BUFFER:
      return giveBackVideo(request);
    case IOCTL_KR4_RETURN_AUDIO_BUFFER:
      return giveBackAudio(request, information);
    case IOCTL_KR4_START_CAPTURE:
      if (in < 4) return STATUS_INVALID_PARAMETER;
      if (state_ != TransferState::Idle) return STATUS_UNSUCCESSFUL;
      return startCapture(inputWord(request, 0));
    case IOCTL_KR4_STOP_CAPTURE:
      stopCapture();
      return STATUS_SUCCESS;
    case IOCTL_KR4_GET_STATUS:
      if (out < 4) return STATUS_INVALID_PARAMETER;
      outputWord(request, 0, 0);
      *information = 4;
      return STATUS_SUCCESS;
    case IOCTL_KR4_START_PLAYBACK:
      if (in < 4) return STATUS_INVALID_PARAMETER;
      return startOutput(inputWord(request, 0));
    case IOCTL_KR4_RESTART_PLAYBACK:
      return restartOutput(request);
    case IOCTL_KR4_STOP_PLAYBACK:
      stopEngine();
      state_ = TransferState::Idle;
      return STATUS_SUCCESS;
    case IOCTL_KR4_RELEASE_EVENTS:
      writeRegister(kr4reg::kCaptureControl, 0);
      dropEvents();
      return STATUS_SUCCESS;
    case IOCTL_KR4_SET_EVENTS:  // carried out when it arrived
      return in < 8 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    case IOCTL_KR4_WRITE_REGISTER:
    case IOCTL_KR4_READ_REGISTER:
      return registerAccess(request, information);
    case IOCTL_KR4_GET_BOARD_TYPE:
      if (out < 4) return STATUS_INVALID_PARAMETER;
      outputWord(request, 0, boardType_);
      *information = 4;
      return STATUS_SUCCESS;
    case IOCTL_KR4_GET_PENDING_DROPS:
      if (out < 4) return STATUS_INVALID_PARAMETER;
      outputWord(request, 0, pendingDrops());
      *information = 4;
      if (out >= 8) {
        outputWord(request, 1, dropsBeforeNextFrame());
        *information = 8;
      }
      return STATUS_SUCCESS;
    case IOCTL_KR4_GET_FRAME_COUNT:
      if (out < 4) return STATUS_INVALID_PARAMETER;
      outputWord(request, 0, state_ == TransferState::Capture ? frameCounter_ : 0);
      *information = 4;
      return STATUS_SUCCESS;
    case IOCTL_KR4_TAKE_OSD_BUFFER:
      return lendOsd(request, information);
    case IOCTL_KR4_RETURN_OSD_BUFFER:
      return takeBackOsd(request);
    default:  // the no-operation codes
      return STATUS_SUCCESS;
  }
}

NTSTATUS BoardDevice::takeVideoBuffer(kernel::Request& request, ULONG_PTR* information) {
  if (request.outputLength < sizeof(BufferDescriptor) || outstandingVideo_)
    return STATUS_INVALID_PARAMETER;
  const size_t needed = state_ == TransferState::Capture ? 1 : 2;
  if (videoRead_.count() < needed) return STATUS_UNSUCCESSFUL;
  BufferDescriptor* d = videoRead_.removeHead();
  d->backlog = frameCounter_ - d->frameNumber;
  d->frameStatus = lastFrameStatus_;
  d->engineWord = lastEngineWord_;
  std::memcpy(request.systemBuffer.data(), d, sizeof *d);
  outstandingVideo_ = d;
  *information = sizeof *d;
  return STATUS_SUCCESS;
}

// The queued frames themselves are no drops: a client that stops now lets them go unread.
uint32_t BoardDevice::pendingDrops() {
  if (state_ != TransferState::Capture) return 0;
  uint32_t dropped = droppedCounter_;
  for (size_t i = 0; const BufferDescriptor* d = videoRead_.at(i); ++i) dropped += d->dropped;
  return dropped;
}

// The next frame handed out is the oldest queued, which counts the drops before it; with none
// queued, the next the board completes will count those pending.
uint32_t BoardDevice::dropsBeforeNextFrame() {
  if (state_ != TransferState::Capture) return 0;
  const BufferDescriptor* next = videoRead_.head();
  return next ? next->dropped : droppedCounter_;
}

NTSTATUS BoardDevice::takeAudioBuffer(kernel::Request& request, ULONG_PTR* information) {
  if (request.outputLength < sizeof(BufferDescriptor) || outstandingAudio_)
    return STATUS_INVALID_PARAMETER;
  const size_t queued = audioFilled_.count();
  BufferDescriptor* d = audioFilled_.removeHead();
  if (!d) return STATUS_UNSUCCESSFUL;
  // The board went on writing since the descriptor was filled: hand only what is still intact.
  if (state_ == TransferState::Capture) {
    observeAudio(d->bufferIndex);
    describeSound(*d);
  }
  d->backlog = uint32_t(queued);
  std::memcpy(request.systemBuffer.data(), d, sizeof *d);
  outstandingAudio_ = d;
  *information = sizeof *d;
  return STATUS_SUCCESS;
}

NTSTATUS BoardDevice::giveBack(BufferDescriptor*& outstanding, DescriptorList& list,
                               const kernel::Request& request) {
  if (request.inputLength < sizeof(BufferDescriptor) || !outstanding)
    return STATUS_INVALID_PARAMETER;
  list.insertTail(outstanding);
  outstanding = nullptr;
  return STATUS_SUCCESS;
}

// The frames whose interrupt found the descriptor held still owe their sound: it is the
// descriptor's at once, for no later frame may come to complete it (the run's last ones). With 4
// bytes out: the stereo frames at the head of the sound handed that the board wrote over while
// the client held it, which it may have read as the board's later sound.
NTSTATUS BoardDevice::giveBackAudio(kernel::Request& request, ULONG_PTR* information) {
  BufferDescriptor* d = outstandingAudio_;
  if (d && request.outputLength >= 4) {
    outputWord(request, 0, writtenOver(*d));
    *information = 4;
  }
  const bool owed = d && state_ == TransferState::Capture && (startFlags_ & KR4_START_AUDIO) &&
                    audioRings_[d->bufferIndex].atFrame > audioRings_[d->bufferIndex].end;
  if (!owed || request.inputLength < sizeof(BufferDescriptor))
    return giveBack(outstandingAudio_, audioFree_, request);
  outstandingAudio_ = nullptr;
  fillAudio(d);
  return STATUS_SUCCESS;
}

// The board sees the frame come back while the interrupt is held off, before
// it can become a DMA target again.
NTSTATUS BoardDevice::giveBackVideo(const kernel::Request& request) {
  const BufferDescriptor* d = outstandingVideo_;
  const NTSTATUS status = giveBack(outstandingVideo_, videoFree_, request);
  if (NT_SUCCESS(status)) pdo_.board().bufferReturned(d->busAddress, d->capacity);
  return status;
}

// An offset is served when the whole 32-bit register lies inside BAR0.
NTSTATUS BoardDevice::registerAccess(kernel::Request& request, ULONG_PTR* information) {
  const bool write = request.ioControlCode == IOCTL_KR4_WRITE_REGISTER;
  if (request.inputLength < (write ? 8u : 4u) || (!write && request.outputLength < 4)) {
    return STATUS_INVALID_PARAMETER;
  }
  const uint32_t offset = inputWord(request, 0);
  if (!bar0Mapped() || bar0Length_ < 4 || offset % 4 != 0 || offset > bar0Length_ - 4) {
    return STATUS_UNSUCCESSFUL;
  }
  if (write) {
    writeRegister(offset, inputWord(request, 1));
  } else {
    outputWord(request, 0, readRegister(offset));
    *information = 4;
  }
  return STATUS_SUCCESS;
}

void BoardDevice::setEvents(const kernel::Request& request) {
  if (request.inputLength < 8) return;
  auto video = kernel::referenceEvent(inputWord(request, 0));
  auto audio = kernel::referenceEvent(inputWord(request, 1));
  std::lock_guard<std::mutex> guard(eventLock_);
  videoEvent_ = std::move(video);
  audioEvent_ = std::move(audio);
}

void BoardDevice::dropEvents() {
  std::lock_guard<std::mutex> guard(eventLock_);
  videoEvent_.reset();
  audioEvent_.reset();
}

}  // namespace kr4
