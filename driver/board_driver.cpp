// The driver objects: the KR4 driver and the variant board's driver, one
// BoardDevice per board of their own device id, named by a unit counter.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/kr4_registers.h"
#include "driver/board_device.h"
#include "win32/debug.h"

namespace kr4 {

const DriverProfile kKr4Profile{
    "KR4", kr4reg::kDeviceIdKr4, &GUID_KR4_DEVICE_INTERFACE, "KR4Device", false, false};
const DriverProfile kKr4t9Profile{
    "Kr4t9", kr4reg::kDeviceIdKr4t9, &GUID_KR4T9_DEVICE_INTERFACE, "Kr4t9Device", true, true};

namespace {

uint16_t deviceIdOf(const kernel::PhysicalDevice& pdo) {
  // PCI configuration space keeps the device ID at offset 2, low byte first, so the bytes 0x34,
  // 0x12 make 0x1234. A failed read yields 0.
  uint8_t id[2] = {};
  return NT_SUCCESS(pdo.readConfig(id, 2, 2)) ? uint16_t(id[0] | id[1] << 8) : 0;
}

class BoardDriver : public kernel::Driver {
 public:
  explicit BoardDriver(const DriverProfile& profile) : profile_(profile) {}
  // The "Parameters" subkey holds nothing the driver reads.
  NTSTATUS driverEntry(const std::string&) override { return STATUS_SUCCESS; }

  NTSTATUS addDevice(kernel::PhysicalDevice& pdo) override {
    if (deviceIdOf(pdo) != profile_.deviceId) return STATUS_NO_SUCH_DEVICE;
    auto device = kernel::createDevice(
        pdo, "\\Device\\" + std::string(profile_.deviceName) + std::to_string(unit_), true);
    if (!device) return STATUS_INSUFFICIENT_RESOURCES;
    auto handler = std::make_unique<BoardDevice>(*device, pdo, profile_, unit_);
    NTSTATUS status = handler->initialize();
    if (!NT_SUCCESS(status)) {
      kernel::deleteDevice(*device);
      return status;
    }
    device->setHandler(std::move(handler));
    // Counted up only after success, so a board that fails leaves its number to the next one.
    ++unit_;
    return STATUS_SUCCESS;
  }

 private:
  const DriverProfile& profile_;
  uint32_t unit_ = 0;
};

// Each registration builds its own BoardDriver, so the two drivers count their units separately,
// each from 0. The profiles are defined above because objects in one source file are initialised
// in order and the service name is read here.
const kernel::DriverRegistration kr4Registration(kKr4Profile.service, [] {
  return std::unique_ptr<kernel::Driver>(std::make_unique<BoardDriver>(kKr4Profile));
});
const kernel::DriverRegistration kr4t9Registration(kKr4t9Profile.service, [] {
  return std::unique_ptr<kernel::Driver>(std::make_unique<BoardDriver>(kKr4t9Profile));
});

}  // namespace

void trace(const char* format, ...) {
  char text[256] = "KR4: ";
  va_list args;
  va_start(args, format);
  // At most 249 characters and a terminator go behind the 5-character prefix, so a longer message
  // is cut and ends at index 254. That leaves exactly the last two bytes for the newline and its
  // terminator.
  std::vsnprintf(text + 5, sizeof text - 6, format, args);
  va_end(args);
  std::snprintf(text + std::strlen(text), 2, "\n");
  OutputDebugStringA(text);
}

}  // namespace kr4
