// The object, lock, event, thread and list helpers the filters are written on.
#pragma once

#include <atomic>
#include <string_view>

#include "com/unknown.h"
#include "dshow/types.h"
#include "win32/sync.h"

#define NAME(text) (text)

// The inner unknown of an object: its own reference count and interface lookup,
// never delegated to an aggregating outer object.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Live objects of the layer and locks on the filter libraries: a library may be
// unloaded only when both are zero.
LONG Kr4DShowObjectCount();
void Kr4DShowLockServer(bool lock);

// An object that may be aggregated: with an outer unknown its interfaces delegate
// to it, without one to its own inner unknown. The object deletes itself when the
// inner count drops to zero.
class CUnknown : public INonDelegatingUnknown {
 public:
  CUnknown(const char* objectName, IUnknown* outer, HRESULT* phr = nullptr);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // What the object's interfaces delegate to (the outer unknown, or the inner one).
  IUnknown* GetOwner() const { return m_pUnknown; }
  // The inner unknown as an IUnknown: what a class factory hands to an aggregator.
  IUnknown* NonDelegatingUnknown() { return &m_inner; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};
  const char* m_pObjectName;

 private:
  struct Inner final : IUnknown {
    CUnknown* self;
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
      return self->NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return self->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self->NonDelegatingRelease(); }
  };
  Inner m_inner;
  IUnknown* const m_pUnknown;
};

// Hands out an interface with a reference added.
HRESULT GetInterface(IUnknown* unknown, void** object);

// A copy of text in task memory, as interfaces hand out names; E_OUTOFMEMORY.
HRESULT Kr4TaskMemString(std::u16string_view text, LPWSTR* copy);

// Decommits and releases an allocator a pin holds, and forgets it.
struct IMemAllocator;
void Kr4DropAllocator(IMemAllocator*& allocator);

// The IUnknown of an interface a CUnknown-derived class implements.
#define DECLARE_IUNKNOWN                                                  \
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {       \
    return GetOwner()->QueryInterface(iid, object);                       \
  }                                                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// A recursive lock.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_section); }
  ~CCritSec() { DeleteCriticalSection(&m_section); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock();
  void Unlock();
  // Whether the calling thread holds the lock.
  bool OwnedByCaller() const;

 private:
  CRITICAL_SECTION m_section;
  std::atomic<DWORD> m_owner{0};
  LONG m_depth = 0;
};
BOOL CritCheckIn(const CCritSec* lock);
BOOL CritCheckOut(const CCritSec* lock);

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event handle (auto-reset unless asked for manual reset).
class CAMEvent {
 public:
  explicit CAMEvent(BOOL manualReset = FALSE);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD timeout = INFINITE) {
    return WaitForSingleObject(m_hEvent, timeout) == WAIT_OBJECT_0;
  }
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};

// A worker thread that takes one request at a time from its owner: CallWorker
// sends a request and waits for the worker's Reply.
class CAMThread {
 public:
  CAMThread();
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the worker; FALSE when one runs already or it cannot be started.
  BOOL Create();
  // Sends a request and waits for the reply.
  DWORD CallWorker(DWORD param);
  // Waits for the worker to end and closes it.
  void Close();
  BOOL ThreadExists() const { return m_hThread != 0; }
  virtual DWORD ThreadProc() = 0;

  // Worker side: wait for / look for a request, and answer it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* param);
  void Reply(DWORD value);
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

  CCritSec m_AccessLock;  // serialises the owner's calls
  CCritSec m_WorkerLock;  // held while a request is exchanged

 private:
  static DWORD InitialThreadProc(LPVOID self);
  CAMEvent m_EventSend;
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  HANDLE m_hThread = 0;
};

// A doubly linked list of pointers walked by position, as the filters keep their
// pin lists. It holds the pointers only.
struct __POSITION;
typedef __POSITION* POSITION;

class CBaseList {
 public:
  CBaseList() = default;
  ~CBaseList() { RemoveAll(); }
  CBaseList(const CBaseList&) = delete;
  CBaseList& operator=(const CBaseList&) = delete;
  int GetCount() const { return m_count; }
  POSITION GetHeadPosition() const;
  POSITION GetTailPosition() const;
  void RemoveAll();

 protected:
  struct Node;
  void* GetNextI(POSITION& position) const;
  void* GetI(POSITION position) const;
  POSITION AddTailI(void* object);
  POSITION AddHeadI(void* object);
  void* RemoveI(POSITION position);
  POSITION FindI(void* object) const;

 private:
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  int m_count = 0;
};

template <class T>
class CGenericList : public CBaseList {
 public:
  explicit CGenericList(const char* = nullptr) {}
  T* GetNext(POSITION& position) const { return static_cast<T*>(GetNextI(position)); }
  T* Get(POSITION position) const { return static_cast<T*>(GetI(position)); }
  T* GetHead() const { return Get(GetHeadPosition()); }
  POSITION AddTail(T* object) { return AddTailI(object); }
  POSITION AddHead(T* object) { return AddHeadI(object); }
  T* Remove(POSITION position) { return static_cast<T*>(RemoveI(position)); }
  T* RemoveHead() { return Remove(GetHeadPosition()); }
  T* RemoveTail() { return Remove(GetTailPosition()); }
  POSITION Find(T* object) const { return FindI(object); }
};
