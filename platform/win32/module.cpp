/*
 * Provides the Windows module calls on top of dlopen, dlsym and dladdr. Each library or built-in
 * has a Kr4Module record whose address serves as the HMODULE, and a set of live records lets a
 * handle be checked before it is followed. Loading tries registered built-ins first and then
 * candidate files. Symbol lookup goes to dlsym or to the built-in's lookup function, and the
 * tables are used under one recursive lock.
 */
#include "win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "win32/debug.h"
#include "win32/error.h"
#include "win32/module_names.h"
#include "win32/strings.h"

// A library has `dl` and a registered built-in has `lookup`; both are null once a built-in is
// unregistered.
struct Kr4Module {
  void* dl = nullptr;                 // dlopen handle; null for built-in modules
  Kr4BuiltinLookup lookup = nullptr;  // built-in modules only
  int references = 0;
  bool pinned = false;  // the executable, built-ins, modules found by address
};

namespace {

struct ModuleTable {
  // Recursive: a library's constructors may load libraries or register built-ins.
  std::recursive_mutex lock;
  // Plain pointers to records owned by the two maps below; a record that leaves its map must leave
  // this set too.
  std::set<Kr4Module*> live;
  std::map<void*, std::unique_ptr<Kr4Module>> byDl;
  std::map<std::string, std::unique_ptr<Kr4Module>> builtins;
};

ModuleTable& Table() {
  // Built on first use, so built-ins can be registered from static initialisers in other files.
  static ModuleTable table;
  return table;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The resolved path of the library or program containing the address, or an empty string if there
// is none.
std::string FileOfAddress(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char full[PATH_MAX];
  return realpath(info.dli_fname, full) ? std::string(full) : std::string();
}

// Takes over one dlopen reference: finds or makes the record of that library.
Kr4Module* Adopt(ModuleTable& table, void* dl, bool pinned) {
  // dlopen returns the same handle for a library that is already loaded, so the handle can serve
  // as the key.
  auto found = table.byDl.find(dl);
  if (found != table.byDl.end()) {
    Kr4Module* module = found->second.get();
    if (module->pinned) dlclose(dl);  // pinned records hold one reference for good
    else ++module->references;
    return module;
  }
  auto module = std::make_unique<Kr4Module>();
  module->dl = dl;
  module->references = 1;
  module->pinned = pinned;
  // The map takes ownership, but the record itself does not move, so this pointer stays good as
  // the HMODULE.
  Kr4Module* raw = module.get();
  table.byDl.emplace(dl, std::move(module));
  table.live.insert(raw);
  return raw;
}

Kr4Module* ExecutableModule(ModuleTable& table) {
  // dlopen(nullptr) stands for the main program. The record is made once and pinned, so
  // FreeLibrary leaves it in place.
  static Kr4Module* executable = Adopt(table, dlopen(nullptr, RTLD_NOW), true);
  return executable;
}

Kr4Module* FindBuiltin(ModuleTable& table, const char* name) {
  std::string key = Kr4BuiltinModuleKey(name);
  auto found = table.builtins.find(key);
  // An unregistered built-in keeps its entry with a null lookup and counts as absent, so a search
  // goes on to files.
  return found != table.builtins.end() && found->second->lookup ? found->second.get() : nullptr;
}

HMODULE Load(const char* name, const void* caller) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  // A built-in wins over a file of the same name.
  if (Kr4Module* builtin = FindBuiltin(table, name)) return builtin;
  DWORD error = ERROR_MOD_NOT_FOUND;
  // The folder of the calling library comes first, then that of the executable.
  std::vector<std::string> folders{Kr4FolderOf(FileOfAddress(caller)),
                                   Kr4FolderOf(ExecutablePath())};
  for (const std::string& candidate : Kr4ModuleCandidates(name, folders)) {
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
    if (void* dl = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return Adopt(table, dl, false);
    // Only a candidate with a slash is a file path. dlopen looks for a bare name along its own
    // search path, so testing it against the current folder would say nothing. The error set here
    // stands even if later candidates are simply missing, and does not matter if one of them
    // loads.
    if (candidate.find('/') != std::string::npos && access(candidate.c_str(), F_OK) == 0) {
      // Present but not loadable: worth a line for whoever wonders why.
      error = ERROR_BAD_EXE_FORMAT;
      OutputDebugStringA(("LoadLibrary: " + std::string(dlerror()) + "\n").c_str());
    }
  }
  SetLastError(error);
  return nullptr;
}

// The module only if it is live; sets ERROR_INVALID_HANDLE otherwise.
Kr4Module* Live(ModuleTable& table, HMODULE module) {
  if (module == nullptr) return ExecutableModule(table);
  // Compares addresses only, so an unknown handle is turned down without being dereferenced.
  if (table.live.count(module)) return module;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::string ModulePath(Kr4Module* module) {
  if (module->dl == nullptr)  // a built-in lives in the file of its lookup function
    return module->lookup ? FileOfAddress(reinterpret_cast<const void*>(module->lookup))
                          : ExecutablePath();
  link_map* map = nullptr;
  // The linker gives the main program an empty name, so its path has to come from ExecutablePath.
  if (dlinfo(module->dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name[0] == '\0')
    return ExecutablePath();
  char full[PATH_MAX];
  // If the path no longer resolves, the name the linker recorded is returned instead.
  return realpath(map->l_name, full) ? std::string(full) : std::string(map->l_name);
}

template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equal lengths do not fit either, because of the terminating zero. A 10-character path with
  // size 8 gives 7 characters and a zero and returns 8; with size 11 it fits and returns 10.
  if (text.size() >= size) {
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

// A loaded module of that name, without taking a reference.
HMODULE FindLoaded(ModuleTable& table, const char* name) {
  if (Kr4Module* builtin = FindBuiltin(table, name)) return builtin;
  std::vector<std::string> folders{Kr4FolderOf(ExecutablePath())};
  for (const std::string& candidate : Kr4ModuleCandidates(name, folders)) {
    // RTLD_NOLOAD finds only libraries already in memory, but still takes a reference when it
    // succeeds.
    void* dl = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (dl == nullptr) continue;
    auto found = table.byDl.find(dl);
    if (found != table.byDl.end()) {
      // Gives back the reference just taken, as the existing record has its own.
      dlclose(dl);
      return found->second.get();
    }
    // Pinned, since no LoadLibrary call stands behind this record and a FreeLibrary must not
    // remove it.
    return Adopt(table, dl, true);  // loaded by the linker, not by us
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

// The return address lies in the calling code and leads Load to the caller's folder. It must be
// taken in the exported function itself: inside Load it would point into this module. For the same
// reason LoadLibraryW does not go through LoadLibraryA.
HMODULE LoadLibraryA(LPCSTR name) { return Load(name, __builtin_return_address(0)); }

HMODULE LoadLibraryW(LPCWSTR name) {
  // Load rejects a null name before it looks at the caller, so no address is needed.
  if (name == nullptr) return Load(nullptr, nullptr);
  return Load(Kr4Utf16ToUtf8(name).c_str(), __builtin_return_address(0));
}

BOOL FreeLibrary(HMODULE handle) {
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  if (handle == nullptr || !table.live.count(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Pinned records and built-ins are tested first, so their count is left alone and their handles
  // stay valid.
  if (handle->pinned || handle->lookup || --handle->references > 0) return TRUE;
  // Saved because erasing from byDl destroys the record that `handle` points to.
  void* dl = handle->dl;
  table.live.erase(handle);
  table.byDl.erase(dl);
  // Comes after the record is gone, because a library's destructors may call back into these
  // functions.
  dlclose(dl);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  Kr4Module* module = Live(table, handle);
  if (module == nullptr) return nullptr;
  // Names below 0x10000 are ordinals, which no module here exports.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    // A null name ends up here too, so neither dlsym nor a lookup function is given one.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc = nullptr;
  if (module->dl) proc = reinterpret_cast<FARPROC>(dlsym(module->dl, procName));
  else if (module->lookup) proc = module->lookup(procName);
  if (proc == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return proc;
}

DWORD GetModuleFileNameA(HMODULE handle, LPSTR buffer, DWORD size) {
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  Kr4Module* module = Live(table, handle);
  return module ? CopyOut(ModulePath(module), buffer, size) : 0;
}

DWORD GetModuleFileNameW(HMODULE handle, LPWSTR buffer, DWORD size) {
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  Kr4Module* module = Live(table, handle);
  // Converted before copying, so `size` and the result count UTF-16 units, not bytes.
  return module ? CopyOut(Kr4Utf8ToUtf16(ModulePath(module)), buffer, size) : 0;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  return name ? FindLoaded(table, name) : ExecutableModule(table);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  // Null is tested before the conversion and stands for the executable.
  return name ? GetModuleHandleA(Kr4Utf16ToUtf8(name).c_str()) : GetModuleHandleA(nullptr);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleA(nameOrAddress);
    return *module != nullptr;
  }
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  Dl_info info;
  link_map* map = nullptr;
  // With RTLD_DL_LINKMAP, dladdr1 also returns the linker's entry for the library, whose name is
  // needed to get a dlopen handle.
  if (dladdr1(nameOrAddress, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // An empty name means the address lies in the main program.
  void* dl = map->l_name[0] ? dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
  *module = dl ? Adopt(table, dl, true) : ExecutableModule(table);
  return TRUE;
}

BOOL Kr4RegisterBuiltinModule(LPCSTR name, Kr4BuiltinLookup lookup) {
  std::string key = name ? Kr4BuiltinModuleKey(name) : std::string();
  if (key.empty() || lookup == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  // Creates an empty slot on first registration. Registering the name again reuses the record, so
  // handles already given out stay valid and use the new lookup.
  auto& slot = table.builtins[key];
  if (!slot) {
    slot = std::make_unique<Kr4Module>();
    slot->pinned = true;
    table.live.insert(slot.get());
  }
  slot->lookup = lookup;
  return TRUE;
}

BOOL Kr4UnregisterBuiltinModule(LPCSTR name) {
  ModuleTable& table = Table();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  auto found = name ? table.builtins.find(Kr4BuiltinModuleKey(name)) : table.builtins.end();
  if (found == table.builtins.end()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The record stays live, so old handles are still accepted, but GetProcAddress on them now fails
  // with ERROR_PROC_NOT_FOUND.
  found->second->lookup = nullptr;
  return TRUE;
}
