// Open and close: the DMA buffers and register windows mapped into the
// process that opened the device, and the descriptors that describe them.
#include "board/kr4_registers.h"
#include "driver/board_device.h"
#include "kernel/registers.h"

namespace kr4 {
namespace {

uint32_t clientWord(const void* address, uint32_t offset) {
  return uint32_t(reinterpret_cast<uintptr_t>(address)) + offset;
}

// Offset of the usable area: the second 64 KB boundary for video, the first for audio.
uint32_t usableOffset(uint32_t bus, bool video) {
  return ((bus + 0xFFFF) & ~0xFFFFu) - bus + (video ? 0x10000 : 0);
}

}  // namespace

void BoardDevice::open() {
  state_ = TransferState::Idle;
  mapIntoProcess();  // a failure shows as missing windows and buffers
  clearBits(kr4reg::kAudioEnables, kr4reg::kAudioCaptureBits);
}

void BoardDevice::close() {
  interrupt_.synchronize([&] {
    stopEngine();
    state_ = TransferState::Idle;
  });
  dropEvents();
  removeMappings();
}

NTSTATUS BoardDevice::mapIntoProcess() {
  removeMappings();
  if (!videoBuffers_[0]) return STATUS_NO_MEMORY;  // not started
  for (int i = 0; i < kVideoBuffers + kAudioBuffers; ++i) {
    const bool video = i < kVideoBuffers;
    const kernel::CommonBuffer& buffer =
        video ? *videoBuffers_[i] : *audioBuffers_[i - kVideoBuffers];
    void* client = buffer.mapIntoProcess();
    if (!client) return removeMappings(), STATUS_NO_MEMORY;
    clientAddresses_[i] = client;
    (video ? mappedVideo_ : mappedAudio_)++;
    auto descriptor = std::make_unique<BufferDescriptor>();
    *descriptor = {};
    const uint32_t offset = usableOffset(buffer.busAddress(), video);
    descriptor->userAddress = descriptor->dataAddress = clientWord(client, offset);
    descriptor->busAddress = buffer.busAddress() + offset;
    descriptor->capacity = video ? KR4_VIDEO_CAPACITY : KR4_AUDIO_CAPACITY;
    descriptor->bufferIndex = video ? i : i - kVideoBuffers;
    if (video) descriptor->indexOrWrapLength = i;
    (video ? videoRead_ : audioFilled_).insertTail(descriptor.get());
    descriptors_.push_back(std::move(descriptor));
  }
  mapOsd();
  for (int w = 0; w < kWindows; ++w) {
    windows_[w] = kernel::mapRegisterWindow(pdo_.board(), w * KR4_REGISTER_WINDOW_LENGTH,
                                            KR4_REGISTER_WINDOW_LENGTH, true);
    if (!windows_[w]) return STATUS_INSUFFICIENT_RESOURCES;  // the buffers stay mapped
  }
  return STATUS_SUCCESS;
}

// Every descriptor goes, those the client still holds included.
void BoardDevice::removeMappings() {
  interrupt_.synchronize([&] {
    for (DescriptorList* list : {&videoRead_, &videoFree_, &audioFilled_, &audioFree_}) {
      while (list->removeHead()) {
      }
    }
    outstandingVideo_ = outstandingAudio_ = nullptr;
  });
  descriptors_.clear();
  for (void*& window : windows_) {
    if (window) kernel::unmapRegisterWindow(window);
    window = nullptr;
  }
  for (int i = 0; i < kVideoBuffers + kAudioBuffers; ++i) {
    if (!clientAddresses_[i]) continue;
    const kernel::CommonBuffer* buffer =
        i < kVideoBuffers ? videoBuffers_[i].get() : audioBuffers_[i - kVideoBuffers].get();
    if (buffer) buffer->unmapFromProcess(clientAddresses_[i]);
    clientAddresses_[i] = nullptr;
  }
  mappedVideo_ = mappedAudio_ = 0;
  unmapOsd();
}

}  // namespace kr4
