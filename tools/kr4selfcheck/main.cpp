// kr4selfcheck: exercises the platform layers the components stand on (threads
// and waits, the registry, COM task memory, strings and record arrays) and lists
// the component classes registered in the registry file. One line per check;
// exit 1 when any check fails.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "com/com.h"
#include "framework/weftline_records.h"
#include "media_files/standard_streams.h"
#include "registry/registry.h"
#include "win32/windows.h"

namespace {

// Report alone changes these two counts; main prints them and takes its exit code from failed.
int passed = 0;
int failed = 0;

void Report(bool ok, const char* what) {
  std::printf("%-6s %s\n", ok ? "ok" : "FAILED", what);
  (ok ? passed : failed)++;
}

// The argument points at the handle variable in ThreadsAndWaits, not at a copy of the handle. The
// 7 is the exit code looked for there.
DWORD WINAPI SetAndExit(LPVOID event) {
  SetEvent(*static_cast<HANDLE*>(event));
  return 7;
}

bool ThreadsAndWaits() {
  // Auto-reset and not signalled at first: a wait that succeeds on it also clears it.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, SetAndExit, &event, 0, nullptr);
  HANDLE both[2] = {event, thread};
  // Waits for both handles, for up to five seconds: the event must be set and the thread must have
  // ended.
  DWORD waited = WaitForMultipleObjects(2, both, TRUE, 5000);
  DWORD code = 0;
  // The wait above used up the event's signal, so a second wait with no delay has to time out. If
  // it succeeded, auto-reset would be broken.
  bool ok = waited == WAIT_OBJECT_0 && GetExitCodeThread(thread, &code) && code == 7 &&
            WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
  CloseHandle(thread);
  CloseHandle(event);
  return ok;
}

// The owning thread may take the mutex again without blocking, and must release it as often as it
// took it. Two waits therefore allow two releases, and the third has to fail.
bool RecursiveMutex() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  bool ok = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 &&
            WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 && ReleaseMutex(mutex) &&
            ReleaseMutex(mutex) && !ReleaseMutex(mutex);
  CloseHandle(mutex);
  return ok;
}

// The first key of path (below HKEY_CURRENT_USER) that does not exist yet, or
// path itself: removing it afterwards leaves the user's hive as it was.
std::string FirstMissingKey(const std::string& path) {
  // Tries ever longer prefixes. If only "Software" exists, "Software\KR4" is returned. With no
  // backslash left, cut is npos and the prefix is the whole path, which ends the loop either way.
  for (size_t cut = path.find('\\');; cut = path.find('\\', cut + 1)) {
    const std::string prefix = path.substr(0, cut);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, prefix.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return prefix;
    RegCloseKey(key);
    if (cut == std::string::npos) return path;
  }
}

bool RegistryRoundTrip() {
  const char* path = "Software\\KR4\\SelfCheck";
  // Must run before the key is created, since afterwards no part of the path would be missing.
  const std::string created = FirstMissingKey(path);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  DWORD written = 0x4B52345u, read = 0, type = 0, size = sizeof(read);
  bool ok = RegSetValueExA(key, "Probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written),
                           sizeof(written)) == ERROR_SUCCESS;
  RegCloseKey(key);
  // Opened again through other letter case, as the value is below, so the match has to ignore case
  // for both keys and value names.
  ok = ok && RegOpenKeyExA(HKEY_CURRENT_USER, "software\\kr4\\selfcheck", 0, KEY_READ, &key) ==
                 ERROR_SUCCESS;
  if (ok) {
    ok = RegQueryValueExA(key, "PROBE", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD && read == written;
    RegCloseKey(key);
  }
  // The deletion stands left of && so that it runs even when an earlier step failed. If the whole
  // path existed beforehand, only the SelfCheck key goes, with what is under it.
  return RegDeleteTreeA(HKEY_CURRENT_USER, created.c_str()) == ERROR_SUCCESS && ok;
}

// A value list as the parameters hand it to hosts: records with strings, copied and destroyed.
bool RecordArrays() {
  // Taken before anything is allocated, to be compared with the count at the end.
  LONG blocks = Kr4CoTaskMemBlocks();
  IRecordInfo* info = nullptr;
  if (FAILED(RegisterWeftlineRecords()) ||
      FAILED(GetRecordInfoFromGuids(LIBID_WeftlineLib, 1, 0, 0, GUID_X_ENUM_PARAMETER_VALUE_LIST,
                                    &info)))
    return false;
  SAFEARRAY* list = SafeArrayCreateVectorEx(VT_RECORD, 0, 3, info);
  SAFEARRAY* copy = nullptr;
  X_ENUM_PARAMETER_VALUE_LIST* entries = nullptr;
  bool ok = list && SUCCEEDED(SafeArrayAccessData(list, reinterpret_cast<void**>(&entries)));
  if (ok) {
    for (LONG i = 0; i < 3; ++i) {
      // The values are 0, 25000 and 50000.
      entries[i].Value = i * 25000;
      entries[i].Text = SysAllocString(u"selfcheck");
    }
    SafeArrayUnaccessData(list);
    ok = SUCCEEDED(SafeArrayCopy(list, &copy)) &&
         SUCCEEDED(SafeArrayAccessData(copy, reinterpret_cast<void**>(&entries)));
    // entries now points into the copy, so this shows that the number and the string both came
    // across: 2 * 25000 is 50000, and "selfcheck" has nine characters.
    ok = ok && entries[2].Value == 50000 && SysStringLen(entries[2].Text) == 9;
    // An array cannot be destroyed while its data is being accessed, so access ends first.
    if (copy) SafeArrayUnaccessData(copy);
  }
  if (copy) SafeArrayDestroy(copy);
  if (list) SafeArrayDestroy(list);
  info->Release();
  // Checked only after both arrays and the record info are released: a task memory block still
  // held then fails the check.
  return ok && Kr4CoTaskMemBlocks() == blocks;
}

// Reads a string value of a subkey; a null name means the key's default value. A missing key, a
// failed read or another value type gives an empty string.
std::string ValueText(HKEY key, const char* sub, const char* name) {
  char text[1024] = {};
  // One byte is held back so that the zeroed buffer still ends the text when the stored string has
  // no closing zero.
  DWORD size = sizeof(text) - 1, type = 0;
  HKEY child = nullptr;
  if (RegOpenKeyExA(key, sub, 0, KEY_READ, &child) != ERROR_SUCCESS) return {};
  LONG result = RegQueryValueExA(child, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(child);
  return result == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

// Each registered class must hand out its class factory; one whose library is gone fails.
void RegisteredClasses() {
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS) {
    std::printf("       no component classes registered\n");
    return;
  }
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Set afresh on each pass, because the call replaces the buffer size with the length of the
    // name it found.
    DWORD length = sizeof(name);
    if (RegEnumKeyExA(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    std::string library =
        ValueText(classes, (std::string(name) + "\\InprocServer32").c_str(), nullptr);
    // A class with no in-process library is passed over and counts neither as passed nor as
    // failed.
    if (library.empty()) continue;
    std::string what = "class " + std::string(name) + " " + ValueText(classes, name, nullptr);
    // Checked ahead of activation so that an unreadable file is reported with the system's reason.
    if (access(library.c_str(), R_OK) != 0) {
      what += " (cannot load " + library + ": " + std::strerror(errno) + ")";
      Report(false, what.c_str());
      continue;
    }
    CLSID clsid;
    IClassFactory* factory = nullptr;
    // The key's name is the class id in text form; a name that does not parse fails the check
    // without an activation attempt.
    bool ok = Kr4GuidFromString(name, &clsid) &&
              SUCCEEDED(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory)));
    // Obtaining the factory is the whole test; no object is created from it.
    if (factory) factory->Release();
    Report(ok, what.c_str());
  }
  RegCloseKey(classes);
}

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4selfcheck");
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: kr4selfcheck\nChecks the platform layers and the registered component classes "
        "(the registry\nfile KR4_REGISTRY names), one line a check, then the count passed and "
        "failed.\n"
        "Example:\n"
        "  KR4_REGISTRY=build/release/kr4.registry kr4selfcheck\n",
        stdout);
    return 0;
  }
  if (argc > 1) {
    // The first word it does not take: after a --help, whatever follows it.
    const bool afterHelp = std::strcmp(argv[1], "--help") == 0;
    // A leading --help gets here only when more words follow, so argv[2] exists.
    const char* word = argv[afterHelp ? 2 : 1];
    std::fprintf(stderr, "kr4selfcheck: %s %s%s: it takes no argument, or --help alone\n",
                 word[0] == '-' ? "unknown option" : "unexpected argument", word,
                 afterHelp ? " after --help" : "");
    return 2;
  }
  CoInitialize(nullptr);
  Report(ThreadsAndWaits(), "threads, events and waits");
  Report(RecursiveMutex(), "recursive mutexes");
  Report(RecordArrays(), "BSTR, record arrays and task memory");
  // A check makes nothing: a registry path that names no file is said, not created.
  const std::string registry = Kr4RegistryPath();
  // A missing registry file counts as one failed check and skips both registry steps, the first of
  // which would write keys.
  if (access(registry.c_str(), F_OK) != 0) {
    const std::string what = "registry " + registry + ": " + std::strerror(errno) +
                             " (kr4reg LIBRARY registers a library into it)";
    Report(false, what.c_str());
  } else {
    Report(RegistryRoundTrip(), "registry keys and values (case-insensitive)");
    RegisteredClasses();
  }
  CoUninitialize();
  std::printf("kr4selfcheck: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
