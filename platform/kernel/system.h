// The kernel layer of the process: the simulated boards, the drivers loaded
// for them and the device interfaces they registered.
//
// It starts on first use (the first SetupAPI call or device open) with the
// boards KR4_BOARDS names, or explicitly with given settings (tests).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/board_settings.h"
#include "kernel/device.h"

namespace kernel {

// Starts the layer with these boards; false when it runs already.
bool startKernel(const std::vector<board::BoardSettings> &boards);
// Starts it from KR4_BOARDS unless it runs.
void ensureKernel();
// Plug and Play stop and remove for every device, then the boards go away.
void stopKernel();

// The board of a unit (tests step manual boards), or null.
board::Kr4Board *boardOf(int unit);

// Paths of the present device interfaces of a class, in the order the devices were added.
std::vector<std::string> interfacePaths(const GUID &interfaceClass);
// Opens a device by interface path: STATUS_OBJECT_NAME_NOT_FOUND when no such
// path, STATUS_ACCESS_DENIED when exclusive and open already.
NTSTATUS openDevice(const std::string &path, std::shared_ptr<FileObject> *file);

}  // namespace kernel
