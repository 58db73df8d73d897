// Filter libraries: each defines its table of factory templates,
//
//   CFactoryTemplate g_Templates[] = {
//     {L"Name", &CLSID_Thing, CThing::CreateInstance, nullptr, &sudThing},
//   };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
//
// and is built with kr4_filter_library (platform/dshow/CMakeLists.txt), which adds
// DllGetClassObject and DllCanUnloadNow over the table and AMovieDllRegisterServer2,
// which the library's own DllRegisterServer and DllUnregisterServer call.
#pragma once

#include "dshow/base.h"
#include "dshow/interfaces.h"
#include "win32/module.h"

typedef CUnknown* (*LPFNNewCOMObject)(IUnknown* outer, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
  CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// The class factory of one template (its own reference count; LockServer counts
// in the layer's unload count).
HRESULT Kr4DShowClassFactory(const CFactoryTemplate* factoryTemplate, REFIID iid, void** object);

// Registration of a table for the library `module`, as one change of the registry:
//   HKCR\CLSID\{clsid}                        the template's name
//     InprocServer32                          the library's path, ThreadingModel "Both"
//   HKCR\CLSID\{LegacyAmFilterCategory}\Instance\{clsid}   (templates with filter setup data)
//     FriendlyName, CLSID, Merit (REG_DWORD)
//     Pins\<name>                             Direction, IsRendered, AllowedZero, AllowedMany,
//                                             ConnectsToFilter, ConnectsToPin
//       Types\{major}\{minor}
// Unregistration removes both keys of every template (values that settings code
// wrote under InprocServer32 go with them); keys already gone are no error.
HRESULT Kr4DShowRegisterTemplates(const CFactoryTemplate* templates, int count, HMODULE module,
                                  BOOL doRegister);

// Defined by each filter library (kr4_filter_library).
HRESULT AMovieDllRegisterServer2(BOOL doRegister);
