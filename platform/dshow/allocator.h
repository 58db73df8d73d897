// Samples and the allocators that lend them: a sample goes back to its allocator
// when its last reference is released.
#pragma once

#include "dshow/base.h"
#include "dshow/interfaces.h"

class CBaseAllocator;

// Sample flags, the same bits as AM_SAMPLE_* where both exist.
#define Sample_SyncPoint 0x01
#define Sample_Preroll 0x02
#define Sample_Discontinuity 0x04
#define Sample_TypeChanged 0x08
#define Sample_TimeValid 0x10
#define Sample_MediaTimeValid 0x20
#define Sample_TimeDiscontinuity 0x40
#define Sample_StopValid 0x100
#define Sample_ValidFlags 0x1FF
#define AM_STREAM_MEDIA 0

class CMediaSample : public IMediaSample2 {
 public:
  CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  HRESULT SetPointer(BYTE* buffer, LONG length);
  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(LONG) GetSize() override { return m_cbBuffer; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  STDMETHODIMP IsSyncPoint() override { return Flag(Sample_SyncPoint); }
  STDMETHODIMP SetSyncPoint(BOOL sync) override { return SetFlag(Sample_SyncPoint, sync); }
  STDMETHODIMP IsPreroll() override { return Flag(Sample_Preroll); }
  STDMETHODIMP SetPreroll(BOOL preroll) override { return SetFlag(Sample_Preroll, preroll); }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_lActual; }
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP IsDiscontinuity() override { return Flag(Sample_Discontinuity); }
  STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override {
    return SetFlag(Sample_Discontinuity, discontinuity);
  }
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;
  STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
  STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

 protected:
  friend class CBaseAllocator;
  HRESULT Flag(DWORD flag) const { return (m_dwFlags & flag) ? S_OK : S_FALSE; }
  HRESULT SetFlag(DWORD flag, BOOL on);
  // Clears what one use of the sample set, as it goes back to its allocator.
  void ResetForReuse();

  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  BYTE* m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  CMediaSample* m_pNext = nullptr;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  std::atomic<LONG> m_cRef{0};
};

// Lends a fixed set of samples. GetBuffer blocks while none is free; Decommit
// wakes every waiter with VFW_E_NOT_COMMITTED and frees the buffers once the
// last lent sample is back.
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr);
  ~CBaseAllocator() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                         DWORD flags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

 protected:
  // Creates the samples (m_lCount of m_lSize bytes) into the free list / frees them all.
  virtual HRESULT Alloc();
  virtual void Free() = 0;
  void PushFree(CMediaSample* sample);
  CMediaSample* PopFree();

  CCritSec m_Lock;
  CMediaSample* m_pFreeHead = nullptr;
  LONG m_lFree = 0;       // samples in the free list
  LONG m_lWaiting = 0;    // threads blocked in GetBuffer
  LONG m_lAllocated = 0;  // samples that exist
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;

 private:
  HANDLE m_hSem;
};

// Samples in one block of memory, each buffer aligned as asked, prefix bytes before it.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr);
  ~CMemAllocator() override;
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

 private:
  BYTE* m_pBuffer = nullptr;
};

// A new memory allocator with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);
