/*
 * Lends out a fixed set of media samples and takes them back by reference count. Commit() has
 * Alloc() build the samples onto a free list; GetBuffer() pops one, waiting on a semaphore when
 * the list is empty, and CMediaSample::Release() returns it through ReleaseBuffer() when its count
 * reaches zero. m_Lock guards the list, the counters and the commit state. Sizes have to be set
 * before Commit(), and a Decommit() with samples still lent finishes when the last one returns.
 */
#include "dshow/allocator.h"

#include <cstdlib>
#include <cstring>

#include "dshow/media_type.h"
#include "win32/handles.h"

CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer,
                           LONG length)
    : m_pBuffer(buffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(allocator) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMediaSample || iid == IID_IMediaSample2)
    return GetInterface(static_cast<IMediaSample2*>(this), object);
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG count = --m_cRef;
  if (count == 0) {
    // The reset must precede ReleaseBuffer(), after which another thread may already have taken
    // the sample or the allocator may have deleted it. That is also why the count is returned from
    // a local.
    ResetForReuse();
    m_pAllocator->ReleaseBuffer(this);
  }
  return count;
}

void CMediaSample::ResetForReuse() {
  // A type change belongs to one delivery, so the attached type must not reach the next user of
  // the buffer.
  if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (!start || !end) return E_POINTER;
  *start = m_Start;
  // A start without a stop is reported as one unit long: start 500 gives end 501 with
  // VFW_S_NO_STOP_TIME, which is a success code.
  if (!(m_dwFlags & Sample_StopValid)) {
    *end = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = m_End;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // Clearing both flags first covers the partial cases: no start drops both times, and a start
  // alone leaves the stop unset.
  m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
  if (!start) return S_OK;
  m_Start = *start;
  m_dwFlags |= Sample_TimeValid;
  if (end) {
    m_End = *end;
    m_dwFlags |= Sample_StopValid;
  }
  return S_OK;
}

HRESULT CMediaSample::SetFlag(DWORD flag, BOOL on) {
  if (on) m_dwFlags |= flag;
  else m_dwFlags &= ~flag;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (!(m_dwFlags & Sample_TypeChanged)) return S_FALSE;
  *type = CreateMediaType(m_pMediaType);
  return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  // The old type and its flag go first, so a failed allocation leaves the sample with neither,
  // never with a flag that has no type behind it.
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  m_dwFlags &= ~Sample_TypeChanged;
  if (!type) return S_OK;
  m_pMediaType = CreateMediaType(type);
  if (!m_pMediaType) return E_OUTOFMEMORY;
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  if (!start || !end) return E_POINTER;
  *start = m_MediaStart;
  *end = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  if (!end) return E_POINTER;
  m_MediaStart = *start;
  m_MediaEnd = *end;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES all{};
  // A caller with a shorter structure gets just its leading bytes, and cbData tells how many are
  // valid.
  all.cbData = size < sizeof(all) ? size : sizeof(all);
  all.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  // The structure has no fields for media times, so their flag is hidden here and SetProperties()
  // keeps the sample's own.
  all.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  all.lActual = m_lActual;
  all.tStart = m_Start;
  all.tStop = m_End;
  all.dwStreamId = m_dwStreamId;
  all.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
  all.pbBuffer = m_pBuffer;
  all.cbBuffer = m_cbBuffer;
  std::memcpy(properties, &all, all.cbData);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES given{};
  if (size > sizeof(given)) return E_INVALIDARG;
  std::memcpy(&given, properties, size);
  if (given.cbData != size) return E_INVALIDARG;
  // A field is applied only if the given size covers it to its end: 12 bytes carry the flags but
  // no length, 16 add lActual, and the times need 32.
  auto has = [size](size_t end) { return size >= end; };
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD))) {
    if (given.dwSampleFlags & ~Sample_ValidFlags) return E_INVALIDARG;
    // The type pointer lies just before pbBuffer. A structure that sets the flag but is too short
    // to hold the pointer leaves the current type as it is.
    if ((given.dwSampleFlags & Sample_TypeChanged) &&
        has(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer))) {
      HRESULT hr = SetMediaType(given.pMediaType);
      if (FAILED(hr)) return hr;
    } else if (!(given.dwSampleFlags & Sample_TypeChanged)) {
      SetMediaType(nullptr);
    }
    m_dwTypeSpecificFlags = given.dwTypeSpecificFlags;
    m_dwFlags = (m_dwFlags & (Sample_TypeChanged | Sample_MediaTimeValid)) |
                (given.dwSampleFlags & ~(Sample_TypeChanged | Sample_MediaTimeValid));
  }
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG))) {
    HRESULT hr = SetActualDataLength(given.lActual);
    if (FAILED(hr)) return hr;
  }
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(REFERENCE_TIME))) {
    m_Start = given.tStart;
    m_End = given.tStop;
  }
  if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(DWORD)))
    m_dwStreamId = given.dwStreamId;
  return S_OK;
}

CBaseAllocator::CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(name, outer, phr), m_hSem(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)) {
  if (!m_hSem && phr) *phr = E_OUTOFMEMORY;
}

CBaseAllocator::~CBaseAllocator() { CloseHandle(m_hSem); }

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                           ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Lent samples still use the old sizes, so a change has to wait until the free list holds them
  // all.
  if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
  m_lCount = request->cBuffers;
  m_lSize = request->cbBuffer;
  m_lAlignment = request->cbAlign;
  m_lPrefix = request->cbPrefix;
  m_bChanged = TRUE;
  *actual = *request;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  CAutoLock lock(&m_Lock);
  *properties = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_Lock);
  if (m_bCommitted) return S_OK;
  m_bDecommitInProgress = FALSE;
  // Buffers still there from before a decommit that waits for lent samples are reused.
  if (m_lAllocated == 0 || m_bChanged) {
    if (m_lSize <= 0 || m_lCount <= 0) return VFW_E_SIZENOTSET;
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
  }
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  LONG waiting;
  {
    CAutoLock lock(&m_Lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    if (m_lFree == m_lAllocated) Free();
    else m_bDecommitInProgress = TRUE;
    waiting = m_lWaiting;
    // Zeroed under the lock, so these waiters are signalled once, here, and not again by
    // ReleaseBuffer(). Each wakes, loops and, if the allocator is still decommitted, returns
    // VFW_E_NOT_COMMITTED.
    m_lWaiting = 0;
  }
  if (waiting) ReleaseSemaphore(m_hSem, waiting, nullptr);
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                       REFERENCE_TIME* end, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* taken = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_Lock);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      taken = PopFree();
      if (taken) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // Counted while the lock is held, so a release between here and the wait is not lost: the
      // semaphore keeps the signal. A woken thread goes round again because another caller may
      // have taken the buffer first.
      ++m_lWaiting;
    }
    WaitForSingleObject(m_hSem, INFINITE);
  }
  taken->m_cRef = 1;
  taken->SetTime(start, end);
  taken->m_lActual = taken->m_cbBuffer;
  *sample = taken;
  // Each lent sample keeps its allocator alive.
  AddRef();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  bool wake = false;
  {
    CAutoLock lock(&m_Lock);
    PushFree(static_cast<CMediaSample*>(sample));
    if (m_lWaiting) {
      --m_lWaiting;
      wake = true;
    }
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
      m_bDecommitInProgress = FALSE;
      Free();
    }
  }
  if (wake) ReleaseSemaphore(m_hSem, 1, nullptr);
  // Last of all and outside the lock: this drops the reference GetBuffer() took for the sample,
  // which may destroy the allocator along with m_Lock and m_hSem.
  Release();
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  // CMemAllocator::Alloc() calls this last, so m_bChanged is cleared only after its buffers exist;
  // a failed allocation is tried again at the next Commit().
  m_bChanged = FALSE;
  return S_OK;
}

void CBaseAllocator::PushFree(CMediaSample* sample) {
  sample->m_pNext = m_pFreeHead;
  m_pFreeHead = sample;
  ++m_lFree;
}

CMediaSample* CBaseAllocator::PopFree() {
  CMediaSample* sample = m_pFreeHead;
  if (!sample) return nullptr;
  m_pFreeHead = sample->m_pNext;
  --m_lFree;
  return sample;
}

CMemAllocator::CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr)
    : CBaseAllocator(name, outer, phr) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  LONG align = request->cbAlign;
  // align & (align - 1) is zero for powers of two only: 16 & 15 gives 0, 12 & 11 gives 8.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cbBuffer < 0 || request->cbPrefix < 0 || request->cBuffers < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES rounded = *request;
  LONG total = request->cbBuffer + request->cbPrefix;
  // Prefix and buffer are rounded up together and the gain goes to the buffer: 100 bytes with a
  // prefix of 4 on 16 make 104, then 112, so cbBuffer becomes 108.
  if (total % align) total += align - total % align;
  rounded.cbBuffer = total - request->cbPrefix;
  return CBaseAllocator::SetProperties(&rounded, actual);
}

HRESULT CMemAllocator::Alloc() {
  ReallyFree();
  // The buffers (after their prefixes) start on the alignment: stride is a
  // multiple of it, and the first prefix is shifted so its buffer lands on one.
  size_t stride = (size_t)m_lSize + m_lPrefix;
  size_t align = m_lAlignment < 16 ? 16 : m_lAlignment;
  // A prefix of 4 on 16 gives lead 12, so the first buffer starts at 16. With stride 112 and three
  // buffers, 12 + 336 bytes are needed and bytes becomes 352, since aligned_alloc takes a multiple
  // of the alignment.
  size_t lead = (align - (size_t)m_lPrefix % align) % align;
  size_t bytes = (lead + stride * m_lCount + align - 1) / align * align;
  auto* block = static_cast<BYTE*>(std::aligned_alloc(align, bytes ? bytes : align));
  if (!block) return E_OUTOFMEMORY;
  m_pBuffer = block;
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT hr = S_OK;
    auto* sample = new CMediaSample("allocator sample", this, &hr,
                                    block + lead + i * stride + m_lPrefix, m_lSize);
    PushFree(sample);
    ++m_lAllocated;
  }
  return CBaseAllocator::Alloc();
}

// Empty because decommitting keeps the memory: the next Commit() finds m_lAllocated non-zero and
// reuses the samples. ReallyFree() does the freeing, before a new allocation or on destruction.
void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
  while (CMediaSample* sample = PopFree()) {
    delete sample;
    --m_lAllocated;
  }
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  HRESULT hr = S_OK;
  auto* created = new (std::nothrow) CMemAllocator("memory allocator", nullptr, &hr);
  if (!created) return E_OUTOFMEMORY;
  // Takes one reference so that the query and the release below balance: on success the caller's
  // reference remains, and on failure the release destroys the object.
  created->NonDelegatingAddRef();
  if (SUCCEEDED(hr))
    hr = created->NonDelegatingQueryInterface(IID_IMemAllocator,
                                              reinterpret_cast<void**>(allocator));
  created->NonDelegatingRelease();
  return hr;
}
