// Records described without a type library: IRecordInfo for the records this
// system passes in SAFEARRAYs, found by GetRecordInfoFromGuids once the library
// that owns a record has registered its layout.
#pragma once

#include <cstddef>

#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"

DEFINE_GUID(IID_IRecordInfo, 0x0000002F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

// The operations a record array needs; record memory is the caller's.
struct IRecordInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RecordInit(PVOID record) = 0;   // zero every field
  virtual HRESULT STDMETHODCALLTYPE RecordClear(PVOID record) = 0;  // free every field
  virtual HRESULT STDMETHODCALLTYPE RecordCopy(PVOID source,
                                               PVOID target) = 0;  // target is overwritten
  virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSize(ULONG* size) = 0;
  virtual BOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo* other) = 0;
  virtual PVOID STDMETHODCALLTYPE RecordCreate() = 0;  // from task memory, initialised
  virtual HRESULT STDMETHODCALLTYPE RecordCreateCopy(PVOID source, PVOID* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecordDestroy(PVOID record) = 0;
};
KR4_INTERFACE_ID(IRecordInfo, IID_IRecordInfo)

// TYPE_E_LIBNOTREGISTERED for an unknown library or version, TYPE_E_ELEMENTNOTFOUND
// for an unknown record of a known library.
HRESULT GetRecordInfoFromGuids(REFGUID libraryId, ULONG majorVersion, ULONG minorVersion,
                               LCID locale, REFGUID recordId, IRecordInfo** info);

// One field of a record that needs more than a byte copy, or that copies as one.
struct Kr4RecordField {
  size_t offset;
  VARTYPE type;  // VT_I4 or VT_BSTR
};

// A record of a type library, described by hand in place of the library.
struct Kr4RecordLayout {
  const GUID* library;
  ULONG major, minor;
  const GUID* record;
  const OLECHAR* name;
  ULONG size;
  const Kr4RecordField* fields;
  size_t fieldCount;
};

// Makes GetRecordInfoFromGuids know a record for the rest of the process; the layout is
// copied. S_FALSE when the record is known already (its first layout stays),
// E_INVALIDARG for a layout without identifiers, name or size.
HRESULT Kr4RegisterRecordLayout(const Kr4RecordLayout& layout);
