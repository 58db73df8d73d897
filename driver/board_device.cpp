#include "driver/board_device.h"

#include "kernel/registers.h"

namespace kr4 {

BoardDevice::BoardDevice(kernel::DeviceObject &device, kernel::PhysicalDevice &pdo)
    : device_(device), pdo_(pdo), queue_([this](kernel::Request &r) { serve(r); }) {}

BoardDevice::~BoardDevice() { release(); }

NTSTATUS BoardDevice::initialize() {
  std::string path;
  return device_.registerInterface(GUID_KR4_DEVICE_INTERFACE, &path);
}

void BoardDevice::dispatch(kernel::Request &request) {
  using kernel::MajorFunction;
  using kernel::PnpMinor;
  switch (request.major) {
    case MajorFunction::Pnp:
      if (request.minor == PnpMinor::StartDevice) {
        request.complete(start(*request.resources));
        return;
      }
      if (request.minor == PnpMinor::StopDevice || request.minor == PnpMinor::RemoveDevice) release();
      if (request.minor == PnpMinor::RemoveDevice) kernel::deleteDevice(device_);
      request.complete(STATUS_SUCCESS);
      return;
    case MajorFunction::Power:
      request.complete(STATUS_SUCCESS);
      return;
    case MajorFunction::Create:
      open();
      request.complete(STATUS_SUCCESS);
      return;
    case MajorFunction::Close:
      close();
      request.complete(STATUS_SUCCESS);
      return;
    case MajorFunction::Cleanup:
      queue_.cancelFor(request.file);
      request.complete(STATUS_SUCCESS);
      return;
    case MajorFunction::InternalDeviceControl:
      request.complete(STATUS_INVALID_PARAMETER);
      return;
    case MajorFunction::DeviceControl:
      break;
  }
  const ULONG code = request.ioControlCode;
  const bool known = (code >= IOCTL_KR4_GET_REGISTER_WINDOWS && code <= IOCTL_KR4_SET_EVENTS &&
                      code % 4 == 0) ||
                     code == IOCTL_KR4_WRITE_REGISTER || code == IOCTL_KR4_READ_REGISTER ||
                     code == IOCTL_KR4_GET_BOARD_TYPE;
  if (!known) {
    request.complete(STATUS_INVALID_PARAMETER);
    return;
  }
  if (code == IOCTL_KR4_SET_EVENTS) setEvents(request);  // at once, then through the queue
  queue_.queue(request);
}

ULONG BoardDevice::readRegister(uint32_t offset) {
  return bar0_ ? READ_REGISTER_ULONG(bar0_ + offset / 4) : 0;
}

void BoardDevice::writeRegister(uint32_t offset, ULONG value) {
  if (bar0_) WRITE_REGISTER_ULONG(bar0_ + offset / 4, value);
}

void BoardDevice::pulseReset() {
  ULONG control = readRegister(0x12000);
  writeRegister(0x12000, control | 0x2000);
  writeRegister(0x12000, control);
}

}  // namespace kr4
