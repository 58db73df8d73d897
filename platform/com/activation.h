// Creating objects of in-process servers through the registry:
// HKCR\CLSID\{clsid}\InprocServer32 names the component library (its default
// value is the library's path), whose DllGetClassObject gives the class factory.
// A library is loaded once per process; its DllMain, when it exports one, is
// called with DLL_PROCESS_ATTACH after that first load (while it runs, the
// library may already create its own classes), and never by loading alone.
// Libraries stay loaded until the process ends.
#pragma once

#include "com/unknown.h"

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

// The entry points a component library exports.
typedef BOOL (*Kr4DllMainFunction)(HINSTANCE instance, DWORD reason, LPVOID reserved);
typedef HRESULT (*Kr4DllGetClassObjectFunction)(REFCLSID clsid, REFIID iid, LPVOID* object);
typedef HRESULT (*Kr4DllFunction)();

// REGDB_E_CLASSNOTREG when the class has no in-process server, CO_E_DLLNOTFOUND
// when its library does not load, CO_E_ERRORINDLL without DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID iid,
                         LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         LPVOID* object);

// Classes a platform library builds in (the filter graph, the system device
// enumerator...): CoCreateInstance with CLSCTX_INPROC_SERVER makes them without
// the registry. A library registers them once, as it loads.
typedef HRESULT (*Kr4BuiltinCreateFunction)(IUnknown* outer, REFIID iid, LPVOID* object);
void Kr4RegisterBuiltinClass(REFCLSID clsid, Kr4BuiltinCreateFunction create);

// From HKCR\<ProgID>\CLSID; CO_E_CLASSSTRING when the ProgID is not registered.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);

// Loads a component library by path as CoGetClassObject does (DllMain on the
// first load). CO_E_DLLNOTFOUND when it does not load, CO_E_ERRORINDLL when its
// DllMain refused the load (it then stays refused).
HRESULT Kr4LoadComServer(LPCSTR path, HMODULE* module);
