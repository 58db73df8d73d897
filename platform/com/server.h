// The in-process server side of a component library. The library defines its
// class table and is built with kr4_com_library (cmake/kr4.cmake), which adds
// the exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer over that table:
//
//   const Kr4ComClass kClasses[] = {
//     {&CLSID_Thing, Kr4CreateComObject<CThing>, "Thing Class", "Maker.Thing.1", "Maker.Thing",
//     "Both",
//      &LIBID_ThingLib, true},
//   };
//   const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), &APPID_Thing, "Thing"};
//
// A library may also define DllMain (BOOL DllMain(HINSTANCE, DWORD, LPVOID),
// extern "C"); the COM loader calls it once after loading (com/activation.h).
#pragma once

#include <cstddef>

#include "com/class_factory.h"
#include "com/unknown.h"

struct Kr4ComClass {
  const CLSID* clsid;
  Kr4CreateFunction create;
  const char* description;               // default value of the class's keys
  const char* progId;                    // versioned ProgID ("Maker.Thing.1") or null
  const char* versionIndependentProgId;  // ("Maker.Thing") or null
  const char* threadingModel;            // "Both", "Apartment", ...
  const GUID* typeLib;                   // written as the TypeLib key, or null
  bool programmable;                     // writes the empty Programmable key
};

// The library's own type library, registered as HKCR\TypeLib\{libid}\<major>.<minor>.
struct Kr4ComTypeLibrary {
  const GUID* libid;
  int major, minor;
  const char* helpString;
};

struct Kr4ComServerTable {
  const Kr4ComClass* classes;
  size_t count;
  const GUID* appId;  // with appIdName, registers the library as an application; or null
  const char* appIdName;
  const Kr4ComTypeLibrary* typeLibrary = nullptr;
};

// Each component library's own table, in registration order.
extern const Kr4ComServerTable kr4ComServer;

// Registration and unregistration are each one change of the registry: all of
// it is written, or on any failure none of it. Registration writes, for each class:
//   HKCR\CLSID\{clsid}                 replaced whole: description; subkeys ProgID,
//                                      VersionIndependentProgID, Programmable,
//                                      InprocServer32 (the library's path, ThreadingModel),
//                                      TypeLib
//   HKCR\<ProgID>                      description; subkey CLSID
//   HKCR\<version-independent ProgID>  description; subkeys CLSID, CurVer
// and, with an AppID, HKCR\AppID\{appid} (the name) and HKCR\AppID\<library
// file name> (value AppID = {appid}); with a type library, HKCR\TypeLib\{libid}\<version>
// (the help string; subkeys 0\win32 = the library's path, FLAGS = 0, HELPDIR = its folder),
// which unregistration removes whole.
// Unregistration removes the class keys, the AppID keys and those ProgID keys
// that still name a class of the table; keys already gone are no error.
HRESULT Kr4ComRegisterServer(const Kr4ComServerTable& table, HMODULE library);
HRESULT Kr4ComUnregisterServer(const Kr4ComServerTable& table, HMODULE library);
