// The variant board's on-screen-display buffer: host memory the board fetches
// its overlay from, lent to the client, which writes a picture into it, and
// taken back. One lender at a time.
#include <cstring>

#include "board/kr4_registers.h"
#include "driver/board_device.h"

namespace kr4 {

// Called once BAR0 is mapped: the board learns where the buffer lies.
NTSTATUS BoardDevice::allocateOsd() {
  if (!profile_.osdBuffer) return STATUS_SUCCESS;
  osdBuffer_ = videoAdapter_->allocateCommonBuffer(kr4reg::kOsdBytes);
  if (!osdBuffer_) return STATUS_INSUFFICIENT_RESOURCES;
  writeRegister(kr4reg::kOsdDma, osdBuffer_->busAddress());
  return STATUS_SUCCESS;
}

void BoardDevice::mapOsd() {
  if (osdBuffer_) osdClient_ = osdBuffer_->mapIntoProcess();
}

void BoardDevice::unmapOsd() {
  if (osdBuffer_ && osdClient_) osdBuffer_->unmapFromProcess(osdClient_);
  osdClient_ = nullptr;
  osdLent_ = false;
}

NTSTATUS BoardDevice::lendOsd(kernel::Request& request, ULONG_PTR* information) {
  if (request.outputLength < sizeof(BufferDescriptor) || osdLent_) return STATUS_INVALID_PARAMETER;
  if (!osdClient_) return STATUS_UNSUCCESSFUL;
  BufferDescriptor d{};
  d.userAddress = d.dataAddress = uint32_t(reinterpret_cast<uintptr_t>(osdClient_));
  d.busAddress = osdBuffer_->busAddress();
  d.capacity = kr4reg::kOsdBytes;
  std::memcpy(request.systemBuffer.data(), &d, sizeof d);
  osdLent_ = true;
  *information = sizeof d;
  return STATUS_SUCCESS;
}

NTSTATUS BoardDevice::takeBackOsd(const kernel::Request& request) {
  if (request.inputLength < sizeof(BufferDescriptor) || !osdLent_) return STATUS_INVALID_PARAMETER;
  osdLent_ = false;
  return STATUS_SUCCESS;
}

}  // namespace kr4
