// The in-process server entry points, compiled into each component library.
#include "com/server.h"
#include "win32/module.h"

#define KR4_EXPORT extern "C" __attribute__((visibility("default")))

KR4_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The table is scanned in order, and an empty one falls through to CLASS_E_CLASSNOTAVAILABLE.
  for (size_t i = 0; i < kr4ComServer.count; ++i)
    if (*kr4ComServer.classes[i].clsid == clsid)
      return Kr4ClassFactory::Create(kr4ComServer.classes[i].create, iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Live objects and LockServer calls count here but a class factory does not, so a client holding
// just a factory does not keep the library loaded.
KR4_EXPORT HRESULT DllCanUnloadNow() { return Kr4ModuleCount() == 0 ? S_OK : S_FALSE; }

namespace {

// Looks the module up by the address of its class table, which needs no handle passed in. The
// unchanged-refcount flag means there is nothing to release.
HMODULE ThisLibrary() {
  HMODULE self = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&kr4ComServer), &self);
  return self;
}

}  // namespace

KR4_EXPORT HRESULT DllRegisterServer() { return Kr4ComRegisterServer(kr4ComServer, ThisLibrary()); }

KR4_EXPORT HRESULT DllUnregisterServer() {
  return Kr4ComUnregisterServer(kr4ComServer, ThisLibrary());
}
