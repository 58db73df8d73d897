// Device handles for clients: CreateFile on a device interface path opens the
// device through the kernel layer; DeviceIoControl and CloseHandle reach it.
#include <cstring>

#include "kernel/system.h"
#include "win32/file.h"
#include "win32/handles.h"

namespace kernel {
namespace {

class DeviceHandle : public Kr4Object {
 public:
  explicit DeviceHandle(std::shared_ptr<FileObject> file) : file_(std::move(file)) {}

  BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned) override {
    ULONG bytes = 0;
    NTSTATUS status = file_->deviceControl(code, in, inSize, out, outSize, &bytes);
    if (returned) *returned = bytes;
    if (NT_SUCCESS(status)) return TRUE;
    SetLastError(Kr4Win32ErrorFromStatus(status));
    return FALSE;
  }
  void Close() override { file_->close(); }

 private:
  std::shared_ptr<FileObject> file_;
};

// Interface paths ("\\?\...") and the "\\.\" names of symbolic links reach the
// kernel layer; a name no driver made is left to other namespaces.
std::shared_ptr<Kr4Object> openInterface(const char* path, DWORD, DWORD, DWORD, void*,
                                         DWORD* error) {
  if (std::strncmp(path, "\\\\?\\", 4) != 0 && std::strncmp(path, "\\\\.\\", 4) != 0)
    return nullptr;
  ensureKernel();
  std::shared_ptr<FileObject> file;
  NTSTATUS status = openDevice(path, &file);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) return nullptr;
  if (!NT_SUCCESS(status)) {
    *error = Kr4Win32ErrorFromStatus(status);
    return nullptr;
  }
  return std::make_shared<DeviceHandle>(std::move(file));
}

const bool registered = (Kr4RegisterDeviceNamespace(openInterface, nullptr), true);

}  // namespace
}  // namespace kernel
