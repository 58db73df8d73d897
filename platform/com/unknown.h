// The base COM interfaces and their identifiers. Interfaces are structs of pure
// virtual functions in the Windows slot order, without virtual destructors:
// objects are deleted by their own Release. Kr4Iid<I>() gives an interface's IID
// once KR4_INTERFACE_ID(I, iid) has named it
// (in the interface's namespace).
#pragma once

#include "com/hresult.h"
#include "win32/types.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define WINAPI

typedef DWORD LCID;
typedef LONG DISPID;
typedef void* LPUNKNOWN;

// The IID lookup goes by argument-dependent lookup on an exact tag, so an
// interface declared in any namespace can be named, and one that was not named
// does not fall back to its base's IID.
template <typename I>
struct Kr4InterfaceTag {};
#define KR4_INTERFACE_ID(I, iid) \
  inline constexpr const GUID& Kr4IidOf(Kr4InterfaceTag<I>) { return iid; }
template <typename I>
constexpr const GUID& Kr4Iid() {
  return Kr4IidOf(Kr4InterfaceTag<I>{});
}

DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B,
            0xD1, 0x19);
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
            0x34, 0x1D, 0x07);

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
KR4_INTERFACE_ID(IUnknown, IID_IUnknown)

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
KR4_INTERFACE_ID(IClassFactory, IID_IClassFactory)

// Only declared: no object of this system hands out type information.
struct ITypeInfo;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count,
                                                  LCID locale, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                           tagDISPPARAMS* params, tagVARIANT* result,
                                           tagEXCEPINFO* exception, UINT* argError) = 0;
};
KR4_INTERFACE_ID(IDispatch, IID_IDispatch)

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;
};
KR4_INTERFACE_ID(ISupportErrorInfo, IID_ISupportErrorInfo)

// A counted array of GUIDs; pElems comes from CoTaskMemAlloc and the caller frees it.
typedef struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;
} CAUUID;

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;
};
KR4_INTERFACE_ID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages)
