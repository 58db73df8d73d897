// The kernel layer of the process: the boards, the drivers loaded for them
// and the device interfaces they registered.
//
// It starts on first use (the first SetupAPI call or device open) with the
// boards the installed board source finds, or explicitly with given boards
// (tests). The layer knows boards only as PciBoard; the board library plugs
// its models in through a BoardSourceRegistration.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/device.h"
#include "kernel/pci_board.h"

namespace kernel {

// Makes the board of a unit, or null when it cannot (the maker says why).
using BoardMaker = std::function<std::unique_ptr<PciBoard>(int unit)>;
// Starts the layer with count boards, made unit by unit as each is added;
// false when it runs already.
bool startKernel(int count, const BoardMaker& make);
// Starts it through the board source unless it runs; with no source, with no board.
void ensureKernel();
// Installs the board source: a function that starts the layer (startKernel)
// with the boards of the machine. Normally a static object of the board
// library's registration.
struct BoardSourceRegistration {
  explicit BoardSourceRegistration(void (*start)());
};
// Plug and Play stop and remove for every device, then the boards go away.
void stopKernel();

// The board of a unit (tests step manual boards), or null.
PciBoard* boardOf(int unit);

// Paths of the present device interfaces of a class, in the order the devices were added.
std::vector<std::string> interfacePaths(const GUID& interfaceClass);
// Opens a device by interface path or by the "\\.\\NAME" of a symbolic link:
// STATUS_OBJECT_NAME_NOT_FOUND when no such path, STATUS_ACCESS_DENIED when
// exclusive and open already.
NTSTATUS openDevice(const std::string& path, std::shared_ptr<FileObject>* file);

}  // namespace kernel
