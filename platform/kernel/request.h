// An I/O request: what the client asked (open, close, device control, Plug and
// Play) with its buffered system buffer, completed once with a status and a
// byte count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/ntstatus.h"

namespace kernel {

class FileObject;
struct HardwareResources;

enum class MajorFunction {
  Create,
  Close,
  Cleanup,
  DeviceControl,
  InternalDeviceControl,
  Pnp,
  Power
};
enum class PnpMinor { None, StartDevice, StopDevice, RemoveDevice, Other };

class Request {
 public:
  MajorFunction major = MajorFunction::DeviceControl;
  PnpMinor minor = PnpMinor::None;
  ULONG ioControlCode = 0;
  ULONG inputLength = 0;
  ULONG outputLength = 0;
  std::vector<uint8_t> systemBuffer;             // max(input, output) bytes, input first
  const HardwareResources* resources = nullptr;  // Plug and Play start
  FileObject* file = nullptr;

  void complete(NTSTATUS status, ULONG_PTR information = 0);
  // Waits for completion; the request's status.
  NTSTATUS wait();
  NTSTATUS status() const { return status_; }
  ULONG_PTR information() const { return information_; }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool completed_ = false;
  NTSTATUS status_ = STATUS_PENDING;
  ULONG_PTR information_ = 0;
};

}  // namespace kernel
