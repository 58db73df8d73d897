/*
 * Takes in the kernel's requests for one board and gives the board its names. dispatch completes
 * Plug and Play, power, open, close and cleanup requests on the spot; device controls are checked
 * by knownCode and queued for serve, and those asking about captured data first bring the board up
 * to date. The register helpers go through bar0_ and have no effect while it is null.
 */
#include "driver/board_device.h"

#include "kernel/registers.h"

namespace kr4 {

// queue_ is the last member declared, so it is built after the members serve works with and
// destroyed before them.
BoardDevice::BoardDevice(kernel::DeviceObject& device, kernel::PhysicalDevice& pdo,
                         const DriverProfile& profile, uint32_t unit)
    : device_(device),
      pdo_(pdo),
      profile_(profile),
      unit_(unit),
      queue_([this](kernel::Request& r) { serve(r); }) {}

// release may already have run for a stop or remove request, so it must bear being called again.
BoardDevice::~BoardDevice() { release(); }

NTSTATUS BoardDevice::initialize() {
  std::string path;
  NTSTATUS status = device_.registerInterface(*profile_.interfaceClass, &path);
  // A profile without a link ends here with the interface's status. With one, the variant's unit 0
  // becomes \DosDevices\Kr4t9Device0.
  if (!NT_SUCCESS(status) || !profile_.symbolicLink) return status;
  return device_.createSymbolicLink("\\DosDevices\\" + std::string(profile_.deviceName) +
                                    std::to_string(unit_));
}

void BoardDevice::dispatch(kernel::Request& request) {
  using kernel::MajorFunction;
  using kernel::PnpMinor;
  switch (request.major) {
    case MajorFunction::Pnp:
      if (request.minor == PnpMinor::StartDevice) {
        request.complete(start(*request.resources));
        return;
      }
      if (request.minor == PnpMinor::StopDevice || request.minor == PnpMinor::RemoveDevice)
        release();
      // The device was handed this handler, so after the delete only the request is touched, no
      // member.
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
  if (!knownCode(request.ioControlCode)) {
    request.complete(STATUS_INVALID_PARAMETER);
    return;
  }
  if (request.ioControlCode == IOCTL_KR4_SET_EVENTS)
    setEvents(request);  // at once, then through the queue
  // What the board captured is answered as of now, however late its clock's thread runs. A take
  // of sound waits out a catch-up under way, whose silence its own later periods write over.
  if (request.ioControlCode == IOCTL_KR4_GET_VIDEO_BUFFER ||
      request.ioControlCode == IOCTL_KR4_GET_AUDIO_BUFFER ||
      request.ioControlCode == IOCTL_KR4_GET_PENDING_DROPS ||
      request.ioControlCode == IOCTL_KR4_GET_FRAME_COUNT)
    pdo_.board().catchUp();
  queue_.queue(request);
}

bool BoardDevice::knownCode(ULONG code) const {
  // The low two bits of a Windows control code give its transfer method, so the multiple of 4
  // admits only buffered codes.
  if (code >= IOCTL_KR4_GET_REGISTER_WINDOWS && code <= IOCTL_KR4_SET_EVENTS && code % 4 == 0)
    return true;
  if (code == IOCTL_KR4_TAKE_OSD_BUFFER || code == IOCTL_KR4_RETURN_OSD_BUFFER)
    return profile_.osdBuffer;
  return code == IOCTL_KR4_WRITE_REGISTER || code == IOCTL_KR4_READ_REGISTER ||
         code == IOCTL_KR4_GET_BOARD_TYPE || code == IOCTL_KR4_GET_PENDING_DROPS ||
         code == IOCTL_KR4_GET_FRAME_COUNT;
}

ULONG BoardDevice::readRegister(uint32_t offset) {
  // bar0_ points to 32-bit registers, hence the division: byte offset 0x12000 is element 0x4800.
  return bar0_ ? READ_REGISTER_ULONG(bar0_ + offset / 4) : 0;
}

void BoardDevice::writeRegister(uint32_t offset, ULONG value) {
  if (bar0_) WRITE_REGISTER_ULONG(bar0_ + offset / 4, value);
}

void BoardDevice::pulseReset() {
  // Read once, so that the second write puts the register back as it was before the pulse.
  ULONG control = readRegister(0x12000);
  writeRegister(0x12000, control | 0x2000);
  writeRegister(0x12000, control);
}

}  // namespace kr4
