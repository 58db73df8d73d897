/*
 * Activates in-process COM classes, taking them from a builtin table or from libraries named in
 * the registry. CoCreateInstance tries the table first, then goes through CoGetClassObject, which
 * reads the server path and has Kr4LoadComServer load it. CLSIDFromProgID uses the same registry
 * reader to turn a name into a class id. One recursive mutex guards the server maps and the
 * builtin table.
 */
#include "com/activation.h"

#include <map>
#include <mutex>
#include <string>

#include "registry/registry.h"
#include "win32/guid.h"
#include "win32/module.h"
#include "win32/strings.h"

namespace {

// Libraries loaded through COM and the result of their DllMain, and the paths
// already seen. Recursive: DllMain may create objects of its own library.
std::recursive_mutex gServersMutex;
// Never destroyed: loaded libraries may create objects while the process exits.
std::map<HMODULE, HRESULT>& gServers = *new std::map<HMODULE, HRESULT>;
std::map<std::string, HMODULE>& gServerPaths = *new std::map<std::string, HMODULE>;

// The default value of HKCR\path as text.
bool ReadDefaultText(const std::string& path, std::string& text) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  // The first query only fetches the type and byte count, so the buffer can be sized before the
  // second one fills it.
  LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    text.assign(size, '\0');
    rc = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                          &size);
    // The size may count the terminator: "a.dll" stored with it gives 6 bytes, and the loop trims
    // the text to 5.
    text.resize(rc == ERROR_SUCCESS ? size : 0);
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  RegCloseKey(key);
  // A value of another type leaves rc successful, so only the empty text rejects it; callers must
  // pass in an empty string.
  return rc == ERROR_SUCCESS && !text.empty();
}

// The library's DllMain, once, after its first load; a refusal sticks.
void Attach(HMODULE loaded) {
  auto main = reinterpret_cast<Kr4DllMainFunction>(GetProcAddress(loaded, "DllMain"));
  if (main && !main(loaded, DLL_PROCESS_ATTACH, nullptr)) gServers[loaded] = CO_E_ERRORINDLL;
}

std::map<std::string, Kr4BuiltinCreateFunction>& BuiltinClasses() {
  static std::map<std::string, Kr4BuiltinCreateFunction> classes;
  return classes;
}

Kr4BuiltinCreateFunction FindBuiltin(REFCLSID clsid, DWORD context) {
  // Tests one bit, so a mask that also allows local servers still passes.
  if (!(context & CLSCTX_INPROC_SERVER)) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(gServersMutex);
  auto found = BuiltinClasses().find(Kr4GuidToString(clsid));
  return found == BuiltinClasses().end() ? nullptr : found->second;
}

}  // namespace

HRESULT Kr4LoadComServer(LPCSTR path, HMODULE* module) {
  if (!path || !module) return E_INVALIDARG;
  *module = nullptr;
  std::lock_guard<std::recursive_mutex> guard(gServersMutex);
  auto known = gServerPaths.find(path);
  if (known == gServerPaths.end()) {
    HMODULE loaded = LoadLibraryA(path);
    if (!loaded) return CO_E_DLLNOTFOUND;
    known = gServerPaths.emplace(path, loaded).first;
    // The S_OK entry goes in before Attach, so a nested request from DllMain finds the library
    // known and does not run DllMain again.
    if (!gServers.emplace(loaded, S_OK).second)
      FreeLibrary(loaded);  // held already under another path
    else Attach(loaded);
  }
  // Read after Attach to pick up a refusal. A failed LoadLibraryA is not recorded, so the next
  // call tries again.
  HRESULT hr = gServers[known->second];
  if (SUCCEEDED(hr)) *module = known->second;
  return hr;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  std::string path;
  if (!(context & CLSCTX_INPROC_SERVER) ||
      !ReadDefaultText("CLSID\\" + Kr4GuidToString(clsid) + "\\InprocServer32", path))
    return REGDB_E_CLASSNOTREG;
  HMODULE module = nullptr;
  HRESULT hr = Kr4LoadComServer(path.c_str(), &module);
  if (FAILED(hr)) return hr;
  auto get =
      reinterpret_cast<Kr4DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  return get ? get(clsid, iid, object) : CO_E_ERRORINDLL;
}

void Kr4RegisterBuiltinClass(REFCLSID clsid, Kr4BuiltinCreateFunction create) {
  std::lock_guard<std::recursive_mutex> guard(gServersMutex);
  // Registering a class id again replaces its function; a null one sends CoCreateInstance on to
  // the registry.
  BuiltinClasses()[Kr4GuidToString(clsid)] = create;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (Kr4BuiltinCreateFunction create = FindBuiltin(clsid, context))
    return create(outer, iid, object);
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  // The factory is needed for one object only, so its reference is dropped whether or not creation
  // succeeded.
  factory->Release();
  return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::string name = Kr4Utf16ToUtf8(progId), text;
  if (name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;  // one key name, not a path
  // For "App.Doc" this reads the default value of App.Doc\CLSID, which must parse as a GUID.
  if (!ReadDefaultText(name + "\\CLSID", text) || !Kr4GuidFromString(text, clsid))
    return CO_E_CLASSSTRING;
  return S_OK;
}
