/*
 * Writes and removes a component library's keys under HKEY_CLASSES_ROOT, driven by its class
 * table. The two public functions at the end first resolve the library's path, then run their
 * steps inside one registry transaction through AsOneChange. The steps report by HRESULT and stop
 * at the first failure, which makes the transaction drop whatever earlier steps wrote. The helpers
 * therefore do no undoing of their own and rely on being called inside that transaction.
 */
#include <climits>
#include <functional>
#include <string>

#include "com/activation.h"
#include "com/server.h"
#include "registry/registry.h"
#include "win32/guid.h"
#include "win32/module.h"
#include "win32/strings.h"

namespace {

HRESULT FromRegistry(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

// Creates HKCR\path and, with a value, sets its value name to text.
HRESULT Write(const std::string& path, const char* name = nullptr,
              const std::string* text = nullptr) {
  // Stays null when the key cannot be created, so the close below is skipped.
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr);
  // The size includes the terminating null, as REG_SZ data requires: "Both" is stored as 5 bytes.
  // Without text just the key is made, as for Programmable.
  if (rc == ERROR_SUCCESS && text)
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                        DWORD(text->size() + 1));
  if (key) RegCloseKey(key);
  return FromRegistry(rc);
}

// A tree that is already gone counts as success, so a first registration and a repeated
// unregistration both pass.
HRESULT RemoveTree(const std::string& path) {
  LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(rc);
}

HRESULT RegisterClass(const Kr4ComClass& c, const std::string& libraryPath) {
  const std::string clsid = Kr4GuidToString(*c.clsid), key = "CLSID\\" + clsid,
                    description = c.description;
  const std::string threading = c.threadingModel ? c.threadingModel : "";
  // Clearing the class key first drops subkeys left by an earlier registration, such as a
  // Programmable key the table no longer asks for. The ProgID keys below are written over without
  // being cleared.
  HRESULT hr = RemoveTree(key);
  if (SUCCEEDED(hr)) hr = Write(key, nullptr, &description);
  if (SUCCEEDED(hr)) hr = Write(key + "\\InprocServer32", nullptr, &libraryPath);
  // Opens the key just created again and adds a named value beside its default value, the path.
  if (SUCCEEDED(hr) && c.threadingModel)
    hr = Write(key + "\\InprocServer32", "ThreadingModel", &threading);
  if (SUCCEEDED(hr) && c.programmable) hr = Write(key + "\\Programmable");
  if (SUCCEEDED(hr) && c.typeLib) {
    const std::string typeLib = Kr4GuidToString(*c.typeLib);
    hr = Write(key + "\\TypeLib", nullptr, &typeLib);
  }
  // Each write tests hr first, so after a failure the rest is skipped and the first error is what
  // the caller gets.
  if (c.progId) {
    const std::string progId = c.progId;
    if (SUCCEEDED(hr)) hr = Write(key + "\\ProgID", nullptr, &progId);
    if (SUCCEEDED(hr)) hr = Write(progId, nullptr, &description);
    if (SUCCEEDED(hr)) hr = Write(progId + "\\CLSID", nullptr, &clsid);
  }
  if (c.versionIndependentProgId) {
    const std::string independent = c.versionIndependentProgId;
    if (SUCCEEDED(hr)) hr = Write(key + "\\VersionIndependentProgID", nullptr, &independent);
    if (SUCCEEDED(hr)) hr = Write(independent, nullptr, &description);
    if (SUCCEEDED(hr)) hr = Write(independent + "\\CLSID", nullptr, &clsid);
    // CurVer leads from the version-independent name to the versioned one, for example from
    // Maker.Thing to Maker.Thing.1, so it needs both names.
    if (SUCCEEDED(hr) && c.progId) {
      const std::string current = c.progId;
      hr = Write(independent + "\\CurVer", nullptr, &current);
    }
  }
  return hr;
}

// True when HKCR\progId\CLSID names a class of the table.
bool NamesClassOf(const Kr4ComServerTable& table, const char* progId) {
  GUID named;
  std::u16string wide = Kr4Utf8ToUtf16(progId);
  // A ProgID that does not resolve counts as not belonging to this table, and its key is left
  // alone.
  if (FAILED(CLSIDFromProgID(wide.c_str(), &named))) return false;
  // Compares with the whole table, not just the class that lists the ProgID, so a name moved
  // between two classes of the same library still matches.
  for (size_t i = 0; i < table.count; ++i)
    if (*table.classes[i].clsid == named) return true;
  return false;
}

// The library's file; empty when it cannot be told.
std::string LibraryPath(HMODULE library) {
  char path[PATH_MAX];
  DWORD n = library ? GetModuleFileNameA(library, path, sizeof path) : 0;
  // A result as large as the buffer means the path was cut short. That gives an empty string, so a
  // truncated path never reaches the registry.
  return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
}

// For /opt/lib/thing.so the key is AppID\thing.so. Without a slash rfind returns npos, and npos +
// 1 wraps to 0, so the whole string is used.
std::string AppIdFileKey(const std::string& libraryPath) {
  return "AppID\\" + libraryPath.substr(libraryPath.rfind('/') + 1);
}

HRESULT RegisterAppId(const Kr4ComServerTable& table, const std::string& libraryPath) {
  const std::string appId = Kr4GuidToString(*table.appId), name = table.appIdName;
  HRESULT hr = Write("AppID\\" + appId, nullptr, &name);
  return SUCCEEDED(hr) ? Write(AppIdFileKey(libraryPath), "AppID", &appId) : hr;
}

HRESULT RegisterTypeLibrary(const Kr4ComTypeLibrary& lib, const std::string& libraryPath) {
  const std::string key = "TypeLib\\" + Kr4GuidToString(*lib.libid) + "\\" +
                          std::to_string(lib.major) + "." + std::to_string(lib.minor);
  // The folder is the path up to its last slash: /opt/lib for /opt/lib/thing.so.
  const std::string help = lib.helpString, flags = "0",
                    folder = libraryPath.substr(0, libraryPath.rfind('/'));
  HRESULT hr = Write(key, nullptr, &help);
  if (SUCCEEDED(hr)) hr = Write(key + "\\0\\win32", nullptr, &libraryPath);
  if (SUCCEEDED(hr)) hr = Write(key + "\\FLAGS", nullptr, &flags);
  return SUCCEEDED(hr) ? Write(key + "\\HELPDIR", nullptr, &folder) : hr;
}

// Runs steps as one change of the registry: when a step fails, or the registry
// cannot be written, none of their changes is kept.
HRESULT AsOneChange(const std::function<HRESULT()>& steps) {
  HRESULT hr = S_OK;
  LONG rc = Kr4RegTransaction([&]() -> LONG {
    hr = steps();
    return SUCCEEDED(hr) ? LONG(ERROR_SUCCESS) : LONG(ERROR_GEN_FAILURE);
  });
  // The transaction sees only a general failure code from the lambda, so the step's own HRESULT is
  // returned first. With hr good, rc tells whether the transaction itself failed.
  return FAILED(hr) ? hr : FromRegistry(rc);
}

HRESULT RegisterServer(const Kr4ComServerTable& table, const std::string& path) {
  for (size_t i = 0; i < table.count; ++i) {
    HRESULT hr = RegisterClass(table.classes[i], path);
    if (FAILED(hr)) return hr;
  }
  // An AppID is registered only when both its GUID and its name are set. UnregisterServer tests
  // the same pair.
  HRESULT hr = table.appId && table.appIdName ? RegisterAppId(table, path) : S_OK;
  return SUCCEEDED(hr) && table.typeLibrary ? RegisterTypeLibrary(*table.typeLibrary, path) : hr;
}

HRESULT UnregisterServer(const Kr4ComServerTable& table, const std::string& path) {
  if (table.typeLibrary) {
    // Removes the libid key with every version beneath it.
    HRESULT hr = RemoveTree("TypeLib\\" + Kr4GuidToString(*table.typeLibrary->libid));
    if (FAILED(hr)) return hr;
  }
  if (table.appId && table.appIdName) {
    HRESULT hr = RemoveTree("AppID\\" + Kr4GuidToString(*table.appId));
    if (SUCCEEDED(hr)) hr = RemoveTree(AppIdFileKey(path));
    if (FAILED(hr)) return hr;
  }
  for (size_t i = 0; i < table.count; ++i) {
    const Kr4ComClass& c = table.classes[i];
    // Another library may have taken over a ProgID since this one registered. Such a key names a
    // foreign class and must survive, hence the check before each removal.
    for (const char* progId : {c.progId, c.versionIndependentProgId}) {
      if (!progId || !NamesClassOf(table, progId)) continue;
      HRESULT hr = RemoveTree(progId);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = RemoveTree("CLSID\\" + Kr4GuidToString(*c.clsid));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT Kr4ComRegisterServer(const Kr4ComServerTable& table, HMODULE library) {
  const std::string path = LibraryPath(library);
  // Without a path InprocServer32 would have nothing to point at, so nothing is written.
  if (path.empty()) return E_UNEXPECTED;
  return AsOneChange([&] { return RegisterServer(table, path); });
}

HRESULT Kr4ComUnregisterServer(const Kr4ComServerTable& table, HMODULE library) {
  const std::string path = LibraryPath(library);
  // Unregistration needs the path just for the AppID file key, so a table without an AppID can be
  // removed even when the path is unknown.
  if (path.empty() && table.appId && table.appIdName) return E_UNEXPECTED;
  return AsOneChange([&] { return UnregisterServer(table, path); });
}
