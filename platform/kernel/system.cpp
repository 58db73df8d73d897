/*
 * Holds the process-wide state of boards, physical devices, drivers, devices and the names that
 * lead to them. startKernel loads the registered drivers, then takes unit by unit: it makes the
 * board, offers its physical device to every loaded driver and starts the devices created for it.
 * Drivers call back into createDevice, registerInterface and createSymbolicLink on the way, and
 * openDevice later resolves those names and sends a Create request. stopKernel sends stop and
 * remove in reverse order and empties the state, after which the layer can start again.
 */
#include "kernel/system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "win32/guid.h"

namespace kernel {
namespace {

constexpr uint32_t kBar0Length = 0x30000;
constexpr const char* kServicesKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
constexpr const char* kDosDevices = "\\dosdevices\\";  // the directory of "\\.\" names
constexpr const char* kLocalDevicePrefix = "\\\\.\\";

struct Interface {
  GUID interfaceClass;
  std::string path;
  // Weak, so a name does not keep a deleted device alive; lookups have to allow for an expired
  // entry.
  std::weak_ptr<DeviceObject> device;
};

struct Link {
  std::string name;  // lower case
  std::weak_ptr<DeviceObject> device;
};

struct State {
  // Recursive because startKernel holds it while drivers call createDevice and the naming methods
  // on the same thread, and ensureKernel holds it while the board source calls startKernel.
  std::recursive_mutex lock;
  bool running = false;
  std::vector<std::unique_ptr<PciBoard>> boards;  // by unit; null where none was made
  std::vector<std::unique_ptr<PhysicalDevice>> pdos;
  std::vector<std::unique_ptr<Driver>> drivers;
  std::vector<std::shared_ptr<DeviceObject>> devices;  // in the order added
  std::vector<Interface> interfaces;
  std::vector<Link> links;
};

// Never destroyed: the layer is stopped by an exit handler instead, while
// everything it calls still exists.
State& state() {
  static State* s = new State;
  return *s;
}

// Built on first use, since registration objects in other source files may be constructed before
// this file's own statics. Drivers load in the order of their names, and a second registration
// under a name replaces the first.
std::map<std::string, std::unique_ptr<Driver> (*)()>& registrations() {
  static auto* table = new std::map<std::string, std::unique_ptr<Driver> (*)()>;
  return *table;
}

using BoardSource = void (*)();
BoardSource& boardSource() {
  static BoardSource start = nullptr;
  return start;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Sends a request that lives on this stack and waits for it. The callers hold the layer's lock
// meanwhile, so a handler that completes on another thread must not need that lock before
// completing.
NTSTATUS sendPnp(DeviceObject& device, PnpMinor minor, const HardwareResources* resources) {
  Request request;
  request.major = MajorFunction::Pnp;
  request.minor = minor;
  request.resources = resources;
  device.handler()->dispatch(request);
  return request.wait();
}

// The device's own entry in the device list; null when it was deleted.
std::shared_ptr<DeviceObject> listed(const DeviceObject* device) {
  for (const auto& d : state().devices) {
    if (d.get() == device) return d;
  }
  return nullptr;
}

void startDevicesOf(PhysicalDevice& pdo, int unit) {
  HardwareResources resources;
  // Each unit gets its own 1 MB slot, wider than the BAR, so ranges do not overlap: unit 2 gets
  // 0xF0200000 and vector 18.
  resources.bar0Physical = 0xF0000000ull + uint64_t(unit) * 0x100000;
  resources.bar0Length = kBar0Length;
  resources.interruptVector = 16 + unit;
  // Iterates over a copy, because a handler may create or delete devices while it starts. Devices
  // of other boards are passed over, and so are those without a handler; a failed start is
  // reported but keeps the device listed.
  for (auto& device : std::vector<std::shared_ptr<DeviceObject>>(state().devices)) {
    if (&device->physicalDevice() != &pdo || !device->handler()) continue;
    NTSTATUS status = sendPnp(*device, PnpMinor::StartDevice, &resources);
    if (!NT_SUCCESS(status))
      std::fprintf(stderr, "kernel: %s failed to start (0x%08X)\n", device->name().c_str(),
                   unsigned(status));
  }
}

}  // namespace

DriverRegistration::DriverRegistration(const char* name, std::unique_ptr<Driver> (*factory)()) {
  registrations()[name] = factory;
}

BoardSourceRegistration::BoardSourceRegistration(void (*start)()) { boardSource() = start; }

std::shared_ptr<DeviceObject> createDevice(PhysicalDevice& pdo, const std::string& name,
                                           bool exclusive) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  auto device = std::make_shared<DeviceObject>(name, exclusive, pdo);
  state().devices.push_back(device);
  return device;
}

void deleteDevice(DeviceObject& device) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  // Matches the names of this device and, in passing, those whose device has already expired.
  auto gone = [&](const auto& entry) {
    auto d = entry.device.lock();
    return !d || d.get() == &device;
  };
  std::erase_if(state().interfaces, gone);
  std::erase_if(state().links, gone);
  // The list may hold the last reference, so the device can be destroyed here and the caller's
  // reference with it.
  std::erase_if(state().devices, [&](const auto& d) { return d.get() == &device; });
}

NTSTATUS DeviceObject::registerInterface(const GUID& interfaceClass, std::string* path) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  auto self = listed(this);
  if (!self) return STATUS_INVALID_PARAMETER;
  // Bytes 2 and 3 of PCI configuration space hold the device ID, low byte first: 0x34, 0x12 gives
  // dev_1234. The slot number keeps the paths of identical boards apart.
  const std::array<uint8_t, 64> config = pdo_.board().pciConfig();
  char text[96];
  std::snprintf(text, sizeof text, "\\\\?\\pci#ven_kr4&dev_%02x%02x#%d#", config[3], config[2],
                pdo_.slot());
  *path = lower(text + Kr4GuidToString(interfaceClass));
  // With interfaces disabled the caller still gets its path and success, but the path is neither
  // listed nor opened.
  if (!pdo_.board().interfacesDisabled())
    state().interfaces.push_back({interfaceClass, *path, self});
  return STATUS_SUCCESS;
}

NTSTATUS DeviceObject::createSymbolicLink(const std::string& dosName) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  const std::string name = lower(dosName);
  // The name is already in lower case, so the prefix matches however the driver wrote it; the bare
  // prefix with nothing after it is refused.
  if (!name.starts_with(kDosDevices) || name.size() == std::strlen(kDosDevices))
    return STATUS_OBJECT_NAME_INVALID;
  auto self = listed(this);
  if (!self) return STATUS_INVALID_PARAMETER;
  for (const Link& link : state().links) {
    if (link.name == name && !link.device.expired()) return STATUS_OBJECT_NAME_COLLISION;
  }
  state().links.push_back({name, self});
  return STATUS_SUCCESS;
}

bool startKernel(int count, const BoardMaker& make) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.running) return false;
  // Set before any driver code runs, so a nested ensureKernel on this thread returns at once
  // instead of starting the layer again.
  s.running = true;
  static const bool stopsAtExit = (std::atexit(stopKernel), true);
  (void)stopsAtExit;
  for (auto& [name, factory] : registrations()) {
    auto driver = factory();
    if (driver && NT_SUCCESS(driver->driverEntry(kServicesKey + name)))
      s.drivers.push_back(std::move(driver));
  }
  for (int unit = 0; unit < count; ++unit) {
    s.boards.push_back(make(unit));
    // The null entry stays in the list, so a board's index remains its unit number.
    if (!s.boards.back()) continue;
    s.pdos.push_back(std::make_unique<PhysicalDevice>(*s.boards.back(), unit));
    for (auto& driver : s.drivers) driver->addDevice(*s.pdos.back());
    startDevicesOf(*s.pdos.back(), unit);
  }
  return true;
}

void ensureKernel() {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (state().running) return;
  if (boardSource()) boardSource()();
  else startKernel(0, nullptr);
}

void stopKernel() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.running) return;
  // A copy again, as handling the removal may delete the device from the list being walked.
  auto devices = s.devices;
  for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
    if (!(*it)->handler()) continue;
    sendPnp(**it, PnpMinor::StopDevice, nullptr);
    sendPnp(**it, PnpMinor::RemoveDevice, nullptr);
  }
  s.interfaces.clear();
  s.links.clear();
  s.devices.clear();
  s.drivers.clear();
  s.pdos.clear();
  s.boards.clear();
  s.running = false;
}

PciBoard* boardOf(int unit) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  if (unit < 0 || size_t(unit) >= state().boards.size()) return nullptr;
  return state().boards[unit].get();
}

std::vector<std::string> interfacePaths(const GUID& interfaceClass) {
  std::lock_guard<std::recursive_mutex> guard(state().lock);
  std::vector<std::string> paths;
  for (const Interface& i : state().interfaces) {
    if (i.interfaceClass == interfaceClass && !i.device.expired()) paths.push_back(i.path);
  }
  return paths;
}

NTSTATUS openDevice(const std::string& path, std::shared_ptr<FileObject>* file) {
  std::shared_ptr<DeviceObject> device;
  {
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    std::string wanted = lower(path);
    for (const Interface& i : state().interfaces) {
      if (i.path == wanted) device = i.device.lock();
    }
    if (wanted.starts_with(kLocalDevicePrefix)) {
      // Rewrites the Win32 form into the stored one: "\\.\PROBE1", now in lower case, becomes
      // "\dosdevices\probe1".
      wanted = kDosDevices + wanted.substr(std::strlen(kLocalDevicePrefix));
      for (const Link& link : state().links) {
        if (link.name == wanted) device = link.device.lock();
      }
    }
  }
  if (!device || !device->handler()) return STATUS_OBJECT_NAME_NOT_FOUND;
  int expected = 0;
  // An exclusive device is claimed by moving the count from 0 to 1 in one atomic step, so only one
  // of two simultaneous opens succeeds. Otherwise the count is just raised, and the comma
  // expression makes the test false. A Create request that fails gives the count back below.
  if (device->exclusive() ? !device->openCount.compare_exchange_strong(expected, 1)
                          : (++device->openCount, false)) {
    return STATUS_ACCESS_DENIED;
  }
  auto opened = std::make_shared<FileObject>(device);
  Request request;
  request.major = MajorFunction::Create;
  request.file = opened.get();
  device->handler()->dispatch(request);
  NTSTATUS status = request.wait();
  if (!NT_SUCCESS(status)) {
    --device->openCount;
    return status;
  }
  opened->markOpen();
  *file = std::move(opened);
  return STATUS_SUCCESS;
}

}  // namespace kernel
