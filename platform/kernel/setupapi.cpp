/*
 * Lists device interfaces through the usual sequence of calls: make a set, enumerate it by index,
 * fetch the path of an entry, destroy the set. The set is a snapshot of the paths of one class, so
 * indices stay valid even if devices come or go later. Enumeration leaves the index in the
 * caller's record, and the detail call uses it to find the path. Failures return FALSE or the
 * invalid handle, with the reason in SetLastError.
 */
#include "kernel/setupapi.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/system.h"
#include "win32/error.h"
#include "win32/module.h"

struct Kr4DeviceInfoSet {
  GUID interfaceClass;
  std::vector<std::string> paths;  // taken when the set was made
};

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, void*, DWORD flags) {
  if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return KR4_INVALID_DEVINFO;
  }
  kernel::ensureKernel();
  return new Kr4DeviceInfoSet{*classGuid, kernel::interfacePaths(*classGuid)};
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, const GUID* interfaceClass,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
  if (!set || set == KR4_INVALID_DEVINFO || !interfaceClass || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (*interfaceClass != set->interfaceClass || memberIndex >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = set->interfaceClass;
  data->Flags = 1;  // SPINT_ACTIVE
  // This index is the only link between the record and its path, so the record must go back with
  // the same set.
  data->Reserved = memberIndex;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA*) {
  if (!set || set == KR4_INVALID_DEVINFO || !data || data->Reserved >= set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string& path = set->paths[data->Reserved];
  // The size field, the path and its terminating zero: a path of 40 characters needs 4 + 40 + 1 =
  // 45 bytes. It is reported even when the call then fails, so a first call with a null detail
  // serves to learn the size.
  const DWORD needed = DWORD(sizeof(DWORD) + path.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (!detail || detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the fixed size of the declared record, 5 bytes, and not that of the buffer, which
  // comes in detailSize.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  if (!set || set == KR4_INVALID_DEVINFO) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete set;
  return TRUE;
}

namespace {

FARPROC lookup(LPCSTR name) {
  struct Entry {
    const char* name;
    FARPROC address;
  };
  static const Entry kEntries[] = {
      {"SetupDiGetClassDevsA", reinterpret_cast<FARPROC>(&SetupDiGetClassDevsA)},
      {"SetupDiEnumDeviceInterfaces", reinterpret_cast<FARPROC>(&SetupDiEnumDeviceInterfaces)},
      {"SetupDiGetDeviceInterfaceDetailA",
       reinterpret_cast<FARPROC>(&SetupDiGetDeviceInterfaceDetailA)},
      {"SetupDiDestroyDeviceInfoList", reinterpret_cast<FARPROC>(&SetupDiDestroyDeviceInfoList)},
  };
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.name, name) == 0) return e.address;
  }
  return nullptr;
}

// Initialised at program start, which makes the module known before main runs.
const BOOL registered = Kr4RegisterBuiltinModule("setupapi.dll", lookup);

}  // namespace
