/*
 * Carries client calls to a device's handler as requests that live on the caller's stack, which is
 * why each dispatch is followed by a wait. A FileObject starts closed and takes requests only
 * between markOpen() and close(). Event handles go through a process-wide resolver that can be
 * swapped atomically.
 */
#include "kernel/device.h"

#include <algorithm>
#include <cstring>

namespace kernel {
namespace {

std::atomic<EventResolver>& eventResolver() {
  static std::atomic<EventResolver> resolver{nullptr};
  return resolver;
}

}  // namespace

NTSTATUS PhysicalDevice::readConfig(void* buffer, uint32_t offset, uint32_t length) const {
  auto config = board_.pciConfig();
  // Subtracting avoids 32-bit wrap: offset 60 with length 0xFFFFFFF0 would add up to 44 and pass,
  // but only 4 of the 64 bytes remain.
  if (offset > config.size() || length > config.size() - offset) return STATUS_INVALID_PARAMETER;
  std::memcpy(buffer, config.data() + offset, length);
  return STATUS_SUCCESS;
}

NTSTATUS FileObject::deviceControl(ULONG code, const void* input, ULONG inputLength, void* output,
                                   ULONG outputLength, ULONG* returned) {
  *returned = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return STATUS_INVALID_HANDLE;
  }
  Request request;
  request.major = MajorFunction::DeviceControl;
  request.ioControlCode = code;
  request.inputLength = input ? inputLength : 0;
  request.outputLength = output ? outputLength : 0;
  // One buffer serves both directions: 16 bytes in and 64 out give 64 bytes, zeroed past the
  // input.
  request.systemBuffer.assign(std::max(request.inputLength, request.outputLength), 0);
  if (request.inputLength) std::memcpy(request.systemBuffer.data(), input, request.inputLength);
  request.file = this;
  device_->handler()->dispatch(request);
  NTSTATUS status = request.wait();
  // The handler's count is capped at the client's buffer, and the bytes are copied whatever the
  // status.
  ULONG bytes = ULONG(std::min<ULONG_PTR>(request.information(), request.outputLength));
  if (bytes) std::memcpy(output, request.systemBuffer.data(), bytes);
  *returned = bytes;
  return status;
}

void FileObject::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    // Set before the requests go out, so a second close() sends nothing and openCount drops once.
    closed_ = true;
  }
  for (MajorFunction major : {MajorFunction::Cleanup, MajorFunction::Close}) {
    Request request;
    request.major = major;
    request.file = this;
    device_->handler()->dispatch(request);
    request.wait();
  }
  --device_->openCount;
}

EventResolver setEventResolver(EventResolver resolver) {
  return eventResolver().exchange(resolver);
}

std::shared_ptr<EventReference> referenceEvent(HANDLE handle) {
  EventResolver resolver = eventResolver();
  return resolver && handle ? resolver(handle) : nullptr;
}

}  // namespace kernel
