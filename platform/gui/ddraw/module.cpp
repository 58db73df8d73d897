// The module "ddraw.dll": device enumeration, creation and the injected faults.
#include <cstring>
#include <mutex>
#include <string>

#include "gui/ddraw/directdraw.h"
#include "win32/module.h"

namespace gui::ddraw {

namespace {

// Registers a built-in module during static initialisation and answers lookups of its two entry
// points. Enumeration hands out one GUID per monitor, and creation accepts that GUID to find the
// monitor again, so both rely on the order of the desktop's monitor list. A locked record of
// injected faults is read by the lookup and by the surface code at the time of each call.
const char kModule[] = "ddraw.dll";

struct Faults {
  std::mutex lock;
  SurfaceFaults surfaces;
  std::string missingEntry;
};
// Made on first use and never freed, so lookups work during static initialisation and at exit.
Faults& TheFaults() {
  static Faults& faults = *new Faults;
  return faults;
}

// Each monitor's device GUID: one base with the monitor's number in its last byte.
GUID DeviceGuid(size_t index) {
  GUID guid =
      DEFINE_GUID_VALUE(0x4B523444, 0x6476, 0x11D2, 0x9A, 0x3C, 0x00, 0x60, 0x97, 0x4B, 0x52, 0x00);
  // The first monitor ends in 1, the second in 2. The GUID names a position in the monitor list,
  // not a particular screen.
  guid.Data4[7] = BYTE(index + 1);
  return guid;
}

FARPROC Lookup(LPCSTR name) {
  {
    Faults& faults = TheFaults();
    std::lock_guard<std::mutex> hold(faults.lock);
    if (faults.missingEntry == name) return nullptr;
  }
  if (std::strcmp(name, "DirectDrawEnumerateExA") == 0)
    return reinterpret_cast<FARPROC>(&DirectDrawEnumerateExA);
  if (std::strcmp(name, "DirectDrawCreateEx") == 0)
    return reinterpret_cast<FARPROC>(&DirectDrawCreateEx);
  return nullptr;
}

// Only the initialiser's side effect matters; nothing reads the value.
[[maybe_unused]] const bool registered = Kr4RegisterBuiltinModule(kModule, &Lookup);

}  // namespace

SurfaceFaults CurrentSurfaceFaults() {
  Faults& faults = TheFaults();
  std::lock_guard<std::mutex> hold(faults.lock);
  return faults.surfaces;
}

}  // namespace gui::ddraw

using gui::ddraw::DeviceGuid;

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
  if (callback == nullptr) return DDERR_INVALIDPARAMS;
  // Writable arrays, because the callback takes non-const strings.
  char description[] = "Primary Display Driver", driver[] = "display";
  if (!callback(nullptr, description, driver, context, 0)) return DD_OK;
  if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  const auto& monitors = gui::Desktop::Get().Monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    // The GUID and both strings are locals of this pass, so a callback must copy what it wants to
    // keep.
    GUID guid = DeviceGuid(i);
    std::string name = "Display " + std::to_string(i + 1);
    std::string device = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    if (!callback(&guid, name.data(), device.data(), context, monitors[i].handle)) break;
  }
  return DD_OK;
}

HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* directDraw, REFIID iid, IUnknown* outer) {
  if (directDraw == nullptr) return DDERR_INVALIDPARAMS;
  *directDraw = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  gui::Desktop& desktop = gui::Desktop::Get();
  const gui::Monitor* monitor = guid ? nullptr : &desktop.Primary();
  for (size_t i = 0; guid && i < desktop.Monitors().size(); ++i)
    if (*guid == DeviceGuid(i)) monitor = &desktop.Monitors()[i];
  // Reached with null when a GUID was given but matches no monitor.
  if (monitor == nullptr) return DDERR_INVALIDPARAMS;
  return gui::ddraw::CreateDirectDraw(*monitor, reinterpret_cast<IDirectDraw7**>(directDraw));
}

void Kr4SetDirectDrawFaults(const Kr4DirectDrawFaults& set) {
  using gui::ddraw::TheFaults;
  {
    // Released before the module is registered or removed, so this lock is not held during those
    // calls.
    std::lock_guard<std::mutex> hold(TheFaults().lock);
    TheFaults().surfaces = gui::ddraw::SurfaceFaults{set.createOffscreen, set.restore};
    TheFaults().missingEntry = set.missingEntry ? set.missingEntry : "";
  }
  // Registering again on each call without absent brings back a module that an earlier call
  // removed.
  if (set.absent) Kr4UnregisterBuiltinModule(gui::ddraw::kModule);
  else Kr4RegisterBuiltinModule(gui::ddraw::kModule, &gui::ddraw::Lookup);
}

void Kr4LoseDirectDrawPrimaries() { gui::ddraw::LosePrimaries(); }
