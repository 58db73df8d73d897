// Parameter objects and the component's parameter interfaces.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "framework/host_interfaces.h"
#include "framework/klm_records.h"

// These interface IDs differ only in their first 32 bits, 0xBDD55B7E to 0xBDD55B83; the rest is
// fixed here. A new ID needs a first field not yet used in this family.
#define KR4_PARAMETER_GUID(name, l) \
  DEFINE_GUID(name, l, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1, 0x2F, 0x8F)
KR4_PARAMETER_GUID(IID_X_PARAMETER, 0xBDD55B7E);
KR4_PARAMETER_GUID(IID_IxParameter, 0xBDD55B7F);
KR4_PARAMETER_GUID(IID_IxParameterInt, 0xBDD55B80);
KR4_PARAMETER_GUID(IID_IxParameterBool, 0xBDD55B81);
KR4_PARAMETER_GUID(IID_IxParameterEnum, 0xBDD55B82);
KR4_PARAMETER_GUID(IID_IxParameterText, 0xBDD55B83);
#undef KR4_PARAMETER_GUID
// The dispatch forms have a family of their own, so a QueryInterface for IxParameterRemoteInt
// cannot be mixed up with one for the differently laid out IxParameterInt.
#define KR4_REMOTE_GUID(name, l) \
  DEFINE_GUID(name, l, 0xFA38, 0x41CB, 0x94, 0x1D, 0xD2, 0x46, 0x05, 0x22, 0x1C, 0x8A)
KR4_REMOTE_GUID(IID_IxParameterRemote, 0x5AC39E40);
KR4_REMOTE_GUID(IID_IxParameterRemoteInt, 0x5AC39E41);
KR4_REMOTE_GUID(IID_IxParameterRemoteBool, 0x5AC39E42);
KR4_REMOTE_GUID(IID_IxParameterRemoteEnum, 0x5AC39E43);
KR4_REMOTE_GUID(IID_IxParameterRemoteText, 0x5AC39E44);
KR4_REMOTE_GUID(IID_IBaseParameterRemote, 0x5AC39E59);
#undef KR4_REMOTE_GUID
DEFINE_GUID(IID_IBaseParameter, 0x41BCB9E2, 0x554F, 0x480A, 0x87, 0xA7, 0x3A, 0x7F, 0xDC, 0xB9,
            0x69, 0x4C);

// Slots 3 to 14 return plain values, not HRESULTs.
struct X_PARAMETER : IUnknown {
  // This slot and the next eleven return bare numbers or pointers, so FAILED must not be applied:
  // a get_Value of -1 is a value, yet it would read as a failure.
  virtual LONG STDMETHODCALLTYPE Load(IXmlEntry* ixe) = 0;
  virtual LONG STDMETHODCALLTYPE Save(IXmlEntry* ixe) = 0;
  // CloneParameterObject and DeleteParameterObject cast to a concrete class on this code alone, so
  // an object must report the code of its real class throughout its life.
  virtual LONG STDMETHODCALLTYPE get_Type() = 0;
  virtual BSTR STDMETHODCALLTYPE get_Name() = 0;  // the parameter's own string
  virtual void* STDMETHODCALLTYPE get_Owner() = 0;
  virtual LONG STDMETHODCALLTYPE get_AccessFlags() = 0;
  virtual LONG STDMETHODCALLTYPE get_Value() = 0;
  virtual LONG STDMETHODCALLTYPE put_AccessFlags(LONG fAccessFlags) = 0;
  // OnParameterChanged normalises first: a bool given as 7 arrives as 1, and an int given as 150
  // with a range of 0 to 100 arrives as 100. Enum values arrive as given.
  virtual LONG STDMETHODCALLTYPE put_Value(LONG lValue) = 0;
  virtual LONG STDMETHODCALLTYPE get_DefaultValue() = 0;
  // Hands the caller a string to free: OnParameterChanged calls SysFreeString on it after use. A
  // null string there leaves the other parameter's text alone.
  virtual LONG STDMETHODCALLTYPE get_Text(BSTR* bstr) = 0;
  // Must copy the string, since OnParameterChanged frees its own right after the call.
  virtual LONG STDMETHODCALLTYPE put_Text(BSTR bstr) = 0;
};
KR4_INTERFACE_ID(X_PARAMETER, IID_X_PARAMETER)

// The property members shared by the in-process and the dispatch forms.
#define KR4_X_PARAMETER_PROPERTIES                                     \
  virtual HRESULT STDMETHODCALLTYPE get_xType(LONG* pVal) = 0;         \
  virtual HRESULT STDMETHODCALLTYPE put_xType(LONG newVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE get_xAccessFlags(LONG* pVal) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE put_xAccessFlags(LONG newVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_xName(BSTR* pVal) = 0;         \
  virtual HRESULT STDMETHODCALLTYPE put_xName(BSTR newVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE get_xUnits(BSTR* pVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE put_xUnits(BSTR newVal) = 0;       \
  virtual HRESULT STDMETHODCALLTYPE get_xOwner(IUnknown** pVal) = 0;   \
  virtual HRESULT STDMETHODCALLTYPE put_xOwner(IUnknown* newVal) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE get_xValue(LONG* pVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE put_xValue(LONG newVal) = 0;       \
  virtual HRESULT STDMETHODCALLTYPE get_xDefaultValue(LONG* pVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE put_xDefaultValue(LONG newVal) = 0;
#define KR4_X_PARAMETER_INT_PROPERTIES                                \
  virtual HRESULT STDMETHODCALLTYPE get_xMin(LONG* pVal) = 0;         \
  virtual HRESULT STDMETHODCALLTYPE put_xMin(LONG newVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE get_xMax(LONG* pVal) = 0;         \
  virtual HRESULT STDMETHODCALLTYPE put_xMax(LONG newVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE get_xQuant(LONG* pVal) = 0;       \
  virtual HRESULT STDMETHODCALLTYPE put_xQuant(LONG newVal) = 0;      \
  virtual HRESULT STDMETHODCALLTYPE get_xMultiplier(LONG* pVal) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE put_xMultiplier(LONG newVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_xDivider(LONG* pVal) = 0;     \
  virtual HRESULT STDMETHODCALLTYPE put_xDivider(LONG newVal) = 0;    \
  virtual HRESULT STDMETHODCALLTYPE get_xDecimal(LONG* pVal) = 0;     \
  virtual HRESULT STDMETHODCALLTYPE put_xDecimal(LONG newVal) = 0;
#define KR4_X_PARAMETER_ENUM_PROPERTIES                               \
  virtual HRESULT STDMETHODCALLTYPE get_xText(BSTR* pVal) = 0;        \
  virtual HRESULT STDMETHODCALLTYPE put_xText(BSTR newVal) = 0;       \
  virtual HRESULT STDMETHODCALLTYPE get_xListSize(LONG* pVal) = 0;    \
  virtual HRESULT STDMETHODCALLTYPE put_xListSize(LONG newVal) = 0;   \
  virtual HRESULT STDMETHODCALLTYPE get_xFirstText(BSTR* pVal) = 0;   \
  virtual HRESULT STDMETHODCALLTYPE put_xFirstText(BSTR newVal) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE get_xNextText(BSTR* pVal) = 0;    \
  virtual HRESULT STDMETHODCALLTYPE put_xNextText(BSTR newVal) = 0;   \
  virtual HRESULT STDMETHODCALLTYPE get_xFirstValue(LONG* pVal) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE put_xFirstValue(LONG newVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_xNextValue(LONG* pVal) = 0;   \
  virtual HRESULT STDMETHODCALLTYPE put_xNextValue(LONG newVal) = 0;

struct IxParameter : X_PARAMETER {
  // Adds slots 15 to 28 after X_PARAMETER's. The getters return an HRESULT and pass the value by
  // pointer, so get_xValue can report an error where get_Value cannot.
  KR4_X_PARAMETER_PROPERTIES
};
KR4_INTERFACE_ID(IxParameter, IID_IxParameter)
struct IxParameterInt : IxParameter {
  // Slots 29 to 40. ClampToRange reaches the limits through QueryInterface for this interface, so
  // an int parameter that does not answer it makes OnParameterChanged fail.
  KR4_X_PARAMETER_INT_PROPERTIES
};
KR4_INTERFACE_ID(IxParameterInt, IID_IxParameterInt)
struct IxParameterBool : IxParameter {};
// Adds no method; its own ID lets QueryInterface ask for a bool parameter in particular.
KR4_INTERFACE_ID(IxParameterBool, IID_IxParameterBool)
struct IxParameterEnum : IxParameter {
  // Takes the same slots 29 to 40 as the int members: slot 29 is get_xText here and get_xMin
  // there. A cast between the two would call the wrong method, so go through QueryInterface.
  KR4_X_PARAMETER_ENUM_PROPERTIES
};
KR4_INTERFACE_ID(IxParameterEnum, IID_IxParameterEnum)
struct IxParameterText : IxParameterEnum {};
KR4_INTERFACE_ID(IxParameterText, IID_IxParameterText)

struct IxParameterRemote : IDispatch {
  // IDispatch takes slots 0 to 6, so the same properties sit at 7 to 20 here, against 15 to 28 in
  // IxParameter; the plain-value methods of X_PARAMETER are absent.
  KR4_X_PARAMETER_PROPERTIES
};
KR4_INTERFACE_ID(IxParameterRemote, IID_IxParameterRemote)
struct IxParameterRemoteInt : IxParameterRemote {
  KR4_X_PARAMETER_INT_PROPERTIES
};
KR4_INTERFACE_ID(IxParameterRemoteInt, IID_IxParameterRemoteInt)
struct IxParameterRemoteBool : IxParameterRemote {};
KR4_INTERFACE_ID(IxParameterRemoteBool, IID_IxParameterRemoteBool)
struct IxParameterRemoteEnum : IxParameterRemote {
  KR4_X_PARAMETER_ENUM_PROPERTIES
};
KR4_INTERFACE_ID(IxParameterRemoteEnum, IID_IxParameterRemoteEnum)
struct IxParameterRemoteText : IxParameterRemoteEnum {};
KR4_INTERFACE_ID(IxParameterRemoteText, IID_IxParameterRemoteText)

#undef KR4_X_PARAMETER_PROPERTIES
#undef KR4_X_PARAMETER_INT_PROPERTIES
#undef KR4_X_PARAMETER_ENUM_PROPERTIES

// The enumeration members shared by both parameter interfaces.
#define KR4_BASE_PARAMETER_ENUMERATION                                            \
  virtual HRESULT STDMETHODCALLTYPE get_FirstParameter(IxParameter** xParam) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_NextParameter(IxParameter** xParam) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE put_FirstParameter(IxParameter* xParam) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE put_NextParameter(IxParameter* xParam) = 0;

struct IBaseParameter : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Parameter(BSTR pName, X_PARAMETER** xParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Parameter(X_PARAMETER* xParam) = 0;
  // Slots 9 to 12, the same as in IBaseParameterRemote. The first and next calls take no index or
  // name.
  KR4_BASE_PARAMETER_ENUMERATION
  virtual HRESULT STDMETHODCALLTYPE get_ParametersList(BYTE* ParametersList, LONG lLevel) = 0;
  // The buffer comes as bare bytes without a length, so both sides must agree on its layout
  // beforehand.
  virtual HRESULT STDMETHODCALLTYPE put_ParametersList(BYTE* ParametersList) = 0;
  virtual HRESULT STDMETHODCALLTYPE release_ParametersList(BYTE* ParametersList) = 0;
  // The caller owns the strings and both lists it receives, and ClearParameterRecord frees them. A
  // record filled through CopyParameterRecord has its old pointers freed first, so pass a zeroed
  // one, not uninitialised memory.
  virtual HRESULT STDMETHODCALLTYPE get_EnumParameterInfo(BSTR pName, X_ENUM_PARAMETER* xParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IntParameterInfo(BSTR pName, X_INT_PARAMETER* xParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BoolParameterInfo(BSTR pName, X_BOOL_PARAMETER* xParam) = 0;
  // Gives an IxParameter where get_Parameter gives an X_PARAMETER. This is slot 19, while the
  // method of the same name in IBaseParameterRemote is slot 7.
  virtual HRESULT STDMETHODCALLTYPE get_ParameterByName(BSTR pName, IxParameter** xParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParameterByName(IxParameter* xParam) = 0;
};
KR4_INTERFACE_ID(IBaseParameter, IID_IBaseParameter)

struct IBaseParameterRemote : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_ParameterByName(BSTR pName, IxParameter** xParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParameterByName(IxParameter* xParam) = 0;
  KR4_BASE_PARAMETER_ENUMERATION
};
KR4_INTERFACE_ID(IBaseParameterRemote, IID_IBaseParameterRemote)
#undef KR4_BASE_PARAMETER_ENUMERATION
