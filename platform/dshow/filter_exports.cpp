// The in-process server entry points of a filter library, over its templates.
#include "dshow/factory.h"

#define KR4_EXPORT extern "C" __attribute__((visibility("default")))

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Nulling *object first means a caller whose clsid matches no template finds null there. The first
// match settles the result, even if its factory fails.
KR4_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (int i = 0; i < g_cTemplates; ++i)
    if (g_Templates[i].IsClassID(clsid)) return Kr4DShowClassFactory(&g_Templates[i], iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE keeps the library loaded while counted objects live.
KR4_EXPORT HRESULT DllCanUnloadNow() { return Kr4DShowObjectCount() == 0 ? S_OK : S_FALSE; }

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
  HMODULE self = nullptr;
  // Finds the module whose memory holds g_Templates; its refcount stays unchanged, so nothing
  // needs freeing.
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&g_Templates), &self);
  if (!self) return E_FAIL;
  return Kr4DShowRegisterTemplates(g_Templates, g_cTemplates, self, doRegister);
}
