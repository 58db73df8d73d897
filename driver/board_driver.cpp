// The driver object: one BoardDevice per board, named by a unit counter.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/board_device.h"
#include "win32/debug.h"

namespace kr4 {
namespace {

class BoardDriver : public kernel::Driver {
 public:
  // The "Parameters" subkey holds nothing the driver reads.
  NTSTATUS driverEntry(const std::string &) override { return STATUS_SUCCESS; }

  NTSTATUS addDevice(kernel::PhysicalDevice &pdo) override {
    auto device = kernel::createDevice(pdo, "\\Device\\KR4Device" + std::to_string(unit_), true);
    if (!device) return STATUS_INSUFFICIENT_RESOURCES;
    auto handler = std::make_unique<BoardDevice>(*device, pdo);
    NTSTATUS status = handler->initialize();
    if (!NT_SUCCESS(status)) {
      kernel::deleteDevice(*device);
      return status;
    }
    device->setHandler(std::move(handler));
    ++unit_;
    return STATUS_SUCCESS;
  }

 private:
  uint32_t unit_ = 0;
};

std::unique_ptr<kernel::Driver> createBoardDriver() { return std::make_unique<BoardDriver>(); }

const kernel::DriverRegistration registration("KR4", createBoardDriver);

}  // namespace

void trace(const char *format, ...) {
  char text[256] = "KR4: ";
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + 5, sizeof text - 6, format, args);
  va_end(args);
  std::snprintf(text + std::strlen(text), 2, "\n");
  OutputDebugStringA(text);
}

}  // namespace kr4
