// Driver and device objects of the user-space driver framework.
//
// A Driver is loaded once per process when the kernel layer starts; for each
// board the Plug and Play manager makes a PhysicalDevice and asks the driver
// to add its device (createDevice), then sends it the Plug and Play start
// request with the board's resources. Clients open a device by the path of a
// device interface it registered; its DeviceHandler serves every request.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/pci_board.h"
#include "kernel/request.h"

namespace kernel {

// The resources a board's Plug and Play start carries.
struct HardwareResources {
  uint64_t bar0Physical = 0;  // the first memory range
  uint32_t bar0Length = 0;
  uint32_t interruptVector = 0;
};

// The bus's device object for one board.
class PhysicalDevice {
 public:
  PhysicalDevice(PciBoard& board, int slot) : board_(board), slot_(slot) {}
  PciBoard& board() const { return board_; }
  int slot() const { return slot_; }
  // Reads PCI configuration space bytes [offset, offset + length).
  NTSTATUS readConfig(void* buffer, uint32_t offset, uint32_t length) const;

 private:
  PciBoard& board_;
  int slot_;
};

class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  // Serves (or queues) the request; every request is completed in the end.
  virtual void dispatch(Request& request) = 0;
};

class DeviceObject {
 public:
  DeviceObject(std::string name, bool exclusive, PhysicalDevice& pdo)
      : name_(std::move(name)), exclusive_(exclusive), pdo_(pdo) {}

  const std::string& name() const { return name_; }
  bool exclusive() const { return exclusive_; }
  PhysicalDevice& physicalDevice() const { return pdo_; }
  void setHandler(std::unique_ptr<DeviceHandler> handler) { handler_ = std::move(handler); }
  DeviceHandler* handler() const { return handler_.get(); }

  // Registers and enables a device interface of the class; its path in *path.
  // On a board whose interfaces stay disabled the path is made but not listed.
  NTSTATUS registerInterface(const GUID& interfaceClass, std::string* path);
  // Links \DosDevices\NAME to the device, so that clients open it as
  // \\.\NAME; the link goes with the device.
  NTSTATUS createSymbolicLink(const std::string& dosName);

  std::atomic<int> openCount{0};

 private:
  std::string name_;
  bool exclusive_;
  PhysicalDevice& pdo_;
  std::unique_ptr<DeviceHandler> handler_;
};

// One open handle of a device.
class FileObject {
 public:
  explicit FileObject(std::shared_ptr<DeviceObject> device) : device_(std::move(device)) {}
  ~FileObject() { close(); }

  DeviceObject& device() const { return *device_; }
  // Sends a buffered device-control request and waits for it; the bytes
  // returned in *returned (at most outputLength).
  NTSTATUS deviceControl(ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG* returned);
  // Cleanup and close; later requests fail.
  void close();
  // The device accepted the open.
  void markOpen() { closed_ = false; }

 private:
  std::mutex lock_;
  std::shared_ptr<DeviceObject> device_;
  bool closed_ = true;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // registryPath: the driver's service key.
  virtual NTSTATUS driverEntry(const std::string& registryPath) = 0;
  virtual NTSTATUS addDevice(PhysicalDevice& pdo) = 0;
};

// Registers a driver factory, normally from a static object of the driver's
// library; the kernel layer loads every registered driver when it starts.
struct DriverRegistration {
  DriverRegistration(const char* name, std::unique_ptr<Driver> (*factory)());
};

// Creates a device object on the board's physical device (the I/O manager's
// part of adding a device). Null when allocation fails.
std::shared_ptr<DeviceObject> createDevice(PhysicalDevice& pdo, const std::string& name,
                                           bool exclusive);
// Deletes the device object: its interfaces disappear and it can no longer be opened.
void deleteDevice(DeviceObject& device);

// A client's event, referenced by the driver from the client's handle.
class EventReference {
 public:
  virtual ~EventReference() = default;
  virtual void set() = 0;
};
using EventResolver = std::shared_ptr<EventReference> (*)(HANDLE handle);
// The client side installs how handles become event references; the resolver
// that was installed before comes back.
EventResolver setEventResolver(EventResolver resolver);
// Null for a handle that is not an event.
std::shared_ptr<EventReference> referenceEvent(HANDLE handle);

}  // namespace kernel
