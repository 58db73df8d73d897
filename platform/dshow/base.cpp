/*
 * Reference counting, locking, worker requests and pointer lists for COM-style objects. An object
 * counts as live from constructor to destructor, and its inner count decides when it is deleted. A
 * worker serves one request at a time: the caller stores a parameter and sets one event, and Reply
 * stores the result and sets the other. List positions are node addresses, so a position holds
 * until its node is removed.
 */
#include "dshow/base.h"

#include <cstring>

#include "com/task_memory.h"
#include "dshow/interfaces.h"
#include "win32/thread.h"

namespace {

std::atomic<LONG> objectCount{0};
std::atomic<LONG> serverLocks{0};

}  // namespace

LONG Kr4DShowObjectCount() { return objectCount + serverLocks; }
void Kr4DShowLockServer(bool lock) { serverLocks += lock ? 1 : -1; }

// The count starts at zero, so whoever creates the object must add the first reference.
CUnknown::CUnknown(const char* objectName, IUnknown* outer, HRESULT*)
    : m_pObjectName(objectName), m_pUnknown(outer ? outer : &m_inner) {
  m_inner.self = this;
  ++objectCount;
}

CUnknown::~CUnknown() { --objectCount; }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown) return GetInterface(&m_inner, object);
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG count = --m_cRef;
  if (count == 0) {
    // A count of one while the destructor runs keeps calls it makes through
    // the object's own interfaces from deleting it twice.
    m_cRef = 1;
    delete this;
  }
  // The saved count is returned because m_cRef is gone once the object is deleted.
  return count;
}

HRESULT GetInterface(IUnknown* unknown, void** object) {
  if (!object) return E_POINTER;
  *object = unknown;
  unknown->AddRef();
  return S_OK;
}

HRESULT Kr4TaskMemString(std::u16string_view text, LPWSTR* copy) {
  if (!copy) return E_POINTER;
  // The view need not be terminated, so room is added for that: with a two-byte WCHAR, three
  // characters copy 6 bytes into a block of 8.
  size_t bytes = text.size() * sizeof(WCHAR);
  *copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes + sizeof(WCHAR)));
  if (!*copy) return E_OUTOFMEMORY;
  std::memcpy(*copy, text.data(), bytes);
  (*copy)[text.size()] = 0;
  return S_OK;
}

void Kr4DropAllocator(IMemAllocator*& allocator) {
  if (!allocator) return;
  allocator->Decommit();
  allocator->Release();
  allocator = nullptr;
}

void CCritSec::Lock() {
  EnterCriticalSection(&m_section);
  if (m_depth++ == 0) m_owner = GetCurrentThreadId();
}

void CCritSec::Unlock() {
  // Clearing the owner after leaving the section could wipe out the id of the next thread to
  // enter. With two nested Locks, the first Unlock takes the depth from 2 to 1 and the owner
  // stays.
  if (--m_depth == 0) m_owner = 0;
  LeaveCriticalSection(&m_section);
}

bool CCritSec::OwnedByCaller() const { return m_owner == GetCurrentThreadId(); }

BOOL CritCheckIn(const CCritSec* lock) { return lock->OwnedByCaller(); }
BOOL CritCheckOut(const CCritSec* lock) { return !lock->OwnedByCaller(); }

CAMEvent::CAMEvent(BOOL manualReset)
    : m_hEvent(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {}

CAMEvent::~CAMEvent() { CloseHandle(m_hEvent); }

CAMThread::CAMThread() = default;

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  // A worker that has already returned still counts as existing until Close clears the handle.
  if (ThreadExists()) return FALSE;
  m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
  return m_hThread != 0;
}

DWORD CAMThread::InitialThreadProc(LPVOID self) {
  return static_cast<CAMThread*>(self)->ThreadProc();
}

DWORD CAMThread::CallWorker(DWORD param) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return (DWORD)E_FAIL;
  // The parameter must be in place before the event announces it. The lock is held until the
  // reply, so a second caller cannot overwrite it. The wait has no timeout, so the worker must
  // Reply to each request.
  m_dwParam = param;
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  HANDLE thread = m_hThread;
  if (!thread) return;
  // This waits without limit, so the worker must already have a reason to end.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  m_hThread = 0;
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* param) {
  if (!m_EventSend.Check()) return FALSE;
  // The request stays pending until GetRequest takes it.
  m_EventSend.Set();
  if (param) *param = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD value) {
  m_dwReturnVal = value;
  m_EventComplete.Set();
}

struct CBaseList::Node {
  void* object;
  Node* prev;
  Node* next;
};

POSITION CBaseList::GetHeadPosition() const { return reinterpret_cast<POSITION>(m_head); }
POSITION CBaseList::GetTailPosition() const { return reinterpret_cast<POSITION>(m_tail); }

void* CBaseList::GetNextI(POSITION& position) const {
  Node* node = reinterpret_cast<Node*>(position);
  if (!node) return nullptr;
  // Advancing first lets the caller remove the node whose object it just got and go on walking.
  // Past the tail the position becomes null.
  position = reinterpret_cast<POSITION>(node->next);
  return node->object;
}

void* CBaseList::GetI(POSITION position) const {
  Node* node = reinterpret_cast<Node*>(position);
  return node ? node->object : nullptr;
}

POSITION CBaseList::AddTailI(void* object) {
  Node* node = new Node{object, m_tail, nullptr};
  (m_tail ? m_tail->next : m_head) = node;
  m_tail = node;
  ++m_count;
  return reinterpret_cast<POSITION>(node);
}

POSITION CBaseList::AddHeadI(void* object) {
  Node* node = new Node{object, nullptr, m_head};
  (m_head ? m_head->prev : m_tail) = node;
  m_head = node;
  ++m_count;
  return reinterpret_cast<POSITION>(node);
}

// At either end of the list m_head or m_tail takes the place of the absent neighbour, so removing
// a sole node leaves both null. The object is handed back, not deleted.
void* CBaseList::RemoveI(POSITION position) {
  Node* node = reinterpret_cast<Node*>(position);
  if (!node) return nullptr;
  (node->prev ? node->prev->next : m_head) = node->next;
  (node->next ? node->next->prev : m_tail) = node->prev;
  void* object = node->object;
  delete node;
  --m_count;
  return object;
}

POSITION CBaseList::FindI(void* object) const {
  for (Node* node = m_head; node; node = node->next)
    if (node->object == object) return reinterpret_cast<POSITION>(node);
  return nullptr;
}

void CBaseList::RemoveAll() {
  while (m_head) RemoveI(reinterpret_cast<POSITION>(m_head));
}
