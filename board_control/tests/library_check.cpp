// library_check NAME...: creates each named class through the registry, as a
// host process would, then tells what the library's load did to board 0. A
// NAME is a ProgID, or unit:N for the device-control class of board unit N
// (unit:single for the unit-less one). Exit 1 when a class was not created.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/class_ids.h"
#include "framework/component_interfaces.h"
#include "framework/device_interfaces.h"
#include "kernel/pci_board.h"
#include "kernel/system.h"

namespace {

const CLSID* UnitClass(const char* unit) {
  static const CLSID* const kUnits[] = {&CLSID_KR4DeviceControl0, &CLSID_KR4DeviceControl1,
                                        &CLSID_KR4DeviceControl2, &CLSID_KR4DeviceControl3,
                                        &CLSID_KR4DeviceControl4, &CLSID_KR4DeviceControl5,
                                        &CLSID_KR4DeviceControl6, &CLSID_KR4DeviceControl7};
  if (std::strcmp(unit, "single") == 0) return &CLSID_KR4DeviceControl;
  const int n = std::atoi(unit);
  return n >= 0 && n < 8 ? kUnits[n] : nullptr;
}

HRESULT Create(const char* name) {
  CLSID clsid{};
  if (std::strncmp(name, "unit:", 5) == 0) {
    const CLSID* unit = UnitClass(name + 5);
    if (!unit) return E_INVALIDARG;
    clsid = *unit;
  } else {
    const std::string text(name);
    BSTR progId = SysAllocString(std::u16string(text.begin(), text.end()).c_str());
    const HRESULT hr = CLSIDFromProgID(progId, &clsid);
    SysFreeString(progId);
    if (FAILED(hr)) return hr;
  }
  IUnknown* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
  if (object) object->Release();
  return hr;
}

// Whether a new device control opens the board (so the load's probe has closed it).
bool Reopens() {
  IBaseComponent* control = nullptr;
  if (CoCreateInstance(CLSID_KR4DeviceControl, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseComponent,
                       reinterpret_cast<void**>(&control)) != S_OK)
    return false;
  control->Initialize(nullptr);
  IMemoryControl* memory = nullptr;
  DWORD value = 0;
  const bool open =
      control->QueryInterface(IID_IMemoryControl, reinterpret_cast<void**>(&memory)) == S_OK &&
      memory->MemoryRead(1, 0x2024, &value) == S_OK;
  if (memory) memory->Release();
  control->UnInitialize(nullptr);
  control->Release();
  return open;
}

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    const HRESULT hr = Create(argv[i]);
    if (hr == S_OK) {
      std::printf("created %s\n", argv[i]);
    } else {
      std::printf("cannot create %s: 0x%08X\n", argv[i], unsigned(hr));
      ++failed;
    }
  }
  // Registers of window 1 (at 0x10000) that only the open sequence writes.
  if (kernel::PciBoard* board = kernel::boardOf(0)) {
    std::printf("board 0 after load: 0x2024=%u 0x1000=%u\n", board->read(0x12024),
                board->read(0x11000));
    std::printf("board 0 %s\n", Reopens() ? "reopens" : "does not reopen");
  } else {
    std::printf("no board\n");
  }
  return failed ? 1 : 0;
}
