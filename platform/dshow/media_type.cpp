/*
 * Copies, frees and compares media type records that own a task-memory format block and a counted
 * pUnk reference. A nonzero cbFormat is what marks pbFormat as owned, so the two must change
 * together. CMediaType starts from a zeroed or copied record, Set frees the old contents before
 * copying, and the destructor frees what is left.
 */
#include "dshow/media_type.h"

#include <cstring>

#include "com/task_memory.h"

// Keeps the record itself and its GUIDs; a second call finds nothing to free.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat) CoTaskMemFree(type.pbFormat);
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  *target = *source;
  if (source->cbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // The struct assignment copied pUnk without taking a reference, so a later FreeMediaType
      // would release one too many.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    // A failed copy leaves no block or reference behind, so only the record needs freeing.
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) {
  InitMediaType();
  majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) {
  HRESULT hr = CopyMediaType(this, &type);
  if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& type) {
  Set(type);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
  Set(type);
  return *this;
}

BOOL CMediaType::operator==(const CMediaType& type) const {
  return majortype == type.majortype && subtype == type.subtype && formattype == type.formattype &&
         cbFormat == type.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, type.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& type) {
  return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
  // Freeing first would destroy the source. For other sources, a failed copy leaves the new GUIDs
  // with an empty format.
  if (&type == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &type);
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
  // After 4096 and then 0, lSampleSize still holds 4096 but GetSampleSize returns 0.
  if (size == 0) {
    SetVariableSize();
    return;
  }
  bFixedSizeSamples = TRUE;
  lSampleSize = size;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  // A block of equal length is reused with its old bytes.
  if (cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (cbFormat) CoTaskMemFree(pbFormat);
  cbFormat = length;
  pbFormat = block;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (cbFormat) {
    // Growing from 40 to 88 bytes copies 40 and leaves the last 48 undefined; shrinking to 16
    // copies 16.
    std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  cbFormat = length;
  pbFormat = block;
  return block;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  if (!AllocFormatBuffer(length)) return FALSE;
  std::memcpy(pbFormat, format, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (cbFormat) CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

// Overwrites pbFormat and pUnk without freeing them, so the record must own neither when this is
// called.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// Null GUIDs in other are the wildcards, not those of this object. A null formattype there also
// skips the format block comparison.
BOOL CMediaType::MatchesPartial(const CMediaType* other) const {
  if (other->majortype != GUID_NULL && majortype != other->majortype) return FALSE;
  if (other->subtype != GUID_NULL && subtype != other->subtype) return FALSE;
  if (other->formattype == GUID_NULL) return TRUE;
  return formattype == other->formattype && cbFormat == other->cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, other->pbFormat, cbFormat) == 0);
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}
