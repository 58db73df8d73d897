/*
 * Holds a buffer of stream data and its description in one property block that the get and put
 * methods read and write without a lock; only the reference count is atomic. A non-zero
 * cbBufferSize means that the packet allocated the buffer itself, and the destructor, put_Pointer
 * and put_Properties all go by that. When the count reaches 0, Release drops the chained packets
 * and then hands the packet to its allocator or deletes it. The chain is read through one cursor
 * kept in the packet, so get_FirstChainedPacket must come before get_NextChainedPacket, and two
 * readers cannot walk it at the same time.
 */
#include "framework/stream_packet.h"

#include <cstring>

#include "win32/sync.h"

namespace {

// A null out pointer is skipped and still gives S_OK. T is deduced from both arguments, so a
// field's type must match the getter's pointer exactly.
template <class T>
HRESULT Read(T* out, T value) {
  if (out) *out = value;
  return S_OK;
}

}  // namespace

CStreamPacket::CStreamPacket() : m_lRefCount(1), m_pAllocator(nullptr), m_ChainCursor(nullptr) {
  std::memset(&m_Properties, 0, sizeof m_Properties);
  m_Properties.cbSize = sizeof m_Properties;
  // A packet counts as a sync point until put_SyncPointFlag or put_Properties says otherwise.
  m_Properties.lSyncPointFlag = 1;
}

CStreamPacket::CStreamPacket(LONG size, IStreamPacketAllocator* pool) : CStreamPacket() {
  if (size > 0) {
    m_Properties.pBuffer = new (std::nothrow) BYTE[size];
    // The size is set only when the allocation succeeded, so a failed one leaves a packet without
    // a buffer of its own, which then accepts put_Pointer.
    if (m_Properties.pBuffer) m_Properties.cbBufferSize = size;
  }
  if (pool) {
    m_lRefCount = 0;
    m_pAllocator = pool;
    // The packet holds its pool, so the pool is still there when the last Release hands the packet
    // back.
    pool->AddRef();
  }
}

CStreamPacket::~CStreamPacket() {
  ReleaseChain();
  if (m_pAllocator) m_pAllocator->Release();
  // A pointer set through put_Pointer comes with a size of 0 and is left to its owner.
  if (m_Properties.cbBufferSize && m_Properties.pBuffer) delete[] m_Properties.pBuffer;
}

void CStreamPacket::ReleaseChain() {
  while (!m_ChainedPackets.IsEmpty()) m_ChainedPackets.RemoveHead()->Release();
  // The cursor would otherwise point at an entry that was just removed.
  m_ChainCursor = nullptr;
}

STDMETHODIMP CStreamPacket::QueryInterface(REFIID iid, void** object) {
  if (!object || (iid != IID_IUnknown && iid != IID_IStreamPacket)) return E_FAIL;
  *object = static_cast<IStreamPacket*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CStreamPacket::AddRef() { return InterlockedIncrement(&m_lRefCount); }

// A count already at 0 belongs to a packet resting in its pool: a stray Release
// must not hand it back a second time.
STDMETHODIMP_(ULONG) CStreamPacket::Release() {
  // A failed exchange reloads count with the present value, so the test for 0 is made again before
  // each new try.
  LONG count = __atomic_load_n(&m_lRefCount, __ATOMIC_SEQ_CST);
  do {
    if (count <= 0) return 0;
  } while (!__atomic_compare_exchange_n(&m_lRefCount, &count, count - 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST));
  if (count - 1 != 0) return count - 1;
  // Done before the hand-back, so a packet resting in its pool holds no others and its next taker
  // starts with an empty chain.
  ReleaseChain();
  if (m_pAllocator) m_pAllocator->ReleasePacket(this);
  else delete this;
  return 0;
}

STDMETHODIMP CStreamPacket::get_Size(LONG* pVal) { return Read(pVal, m_Properties.cbBufferSize); }
// Accepted without effect: the size is fixed at construction and also marks who frees the buffer.
STDMETHODIMP CStreamPacket::put_Size(LONG) { return S_OK; }
STDMETHODIMP CStreamPacket::get_ActualDataLength(LONG* pVal) {
  return Read(pVal, m_Properties.cbActulaDataLength);
}
STDMETHODIMP CStreamPacket::put_ActualDataLength(LONG newVal) {
  m_Properties.cbActulaDataLength = newVal;
  return S_OK;
}
STDMETHODIMP CStreamPacket::get_Pointer(BYTE** pVal) { return Read(pVal, m_Properties.pBuffer); }
STDMETHODIMP CStreamPacket::put_Pointer(BYTE* newVal) {
  if (m_Properties.cbBufferSize) return E_FAIL;  // the packet owns its buffer
  m_Properties.pBuffer = newVal;
  return S_OK;
}

STDMETHODIMP CStreamPacket::get_Time(LONGLONG* pStart, LONGLONG* pStop) {
  Read(pStart, m_Properties.llStartTime);
  return Read(pStop, m_Properties.llStopTime);
}
// A null pointer leaves that time as it is, so either one can be set alone.
STDMETHODIMP CStreamPacket::put_Time(LONGLONG* newStart, LONGLONG* newStop) {
  if (newStart) m_Properties.llStartTime = *newStart;
  if (newStop) m_Properties.llStopTime = *newStop;
  return S_OK;
}
STDMETHODIMP CStreamPacket::get_MediaTime(LONGLONG* pStart, LONGLONG* pStop) {
  Read(pStart, m_Properties.llMediaStartTime);
  return Read(pStop, m_Properties.llMediaStopTime);
}
STDMETHODIMP CStreamPacket::put_MediaTime(LONGLONG* newStart, LONGLONG* newStop) {
  if (newStart) m_Properties.llMediaStartTime = *newStart;
  if (newStop) m_Properties.llMediaStopTime = *newStop;
  return S_OK;
}

STDMETHODIMP CStreamPacket::get_FormatSize(LONG* pVal) { return Read(pVal, m_Properties.cbFormat); }
// Changes the count only; the bytes of the format block stay.
STDMETHODIMP CStreamPacket::put_FormatSize(LONG newVal) {
  m_Properties.cbFormat = newVal;
  return S_OK;
}
// The result points into the packet and is valid only as long as the caller holds the packet.
STDMETHODIMP CStreamPacket::get_Format(BYTE** pVal) { return Read(pVal, &m_Properties.pFormat[0]); }
// A null pointer, a negative size or a size that reaches the full block changes nothing and still
// gives S_OK.
STDMETHODIMP CStreamPacket::put_Format(BYTE* newVal, LONG lSize) {
  if (newVal && lSize >= 0 && lSize < static_cast<LONG>(sizeof m_Properties.pFormat)) {
    std::memcpy(m_Properties.pFormat, newVal, lSize);
    m_Properties.cbFormat = lSize;
  }
  return S_OK;
}

STDMETHODIMP CStreamPacket::get_DiscontinuityFlag(LONG* pVal) {
  return Read(pVal, m_Properties.lDiscontinuityFlag);
}
STDMETHODIMP CStreamPacket::put_DiscontinuityFlag(LONG newVal) {
  m_Properties.lDiscontinuityFlag = newVal;
  return S_OK;
}
STDMETHODIMP CStreamPacket::get_SyncPointFlag(LONG* pVal) {
  return Read(pVal, m_Properties.lSyncPointFlag);
}
STDMETHODIMP CStreamPacket::put_SyncPointFlag(LONG newVal) {
  m_Properties.lSyncPointFlag = newVal;
  return S_OK;
}
STDMETHODIMP CStreamPacket::get_PreRollFlag(LONG* pVal) {
  return Read(pVal, m_Properties.lPrerollFlag);
}
STDMETHODIMP CStreamPacket::put_PreRollFlag(LONG newVal) {
  m_Properties.lPrerollFlag = newVal;
  return S_OK;
}

// Hands out the live block, not a copy: writes through it change the packet at once.
STDMETHODIMP CStreamPacket::get_Properties(KLM_STREAM_PACKET_PROPERTIES** pVal) {
  return Read(pVal, &m_Properties);
}

// A packet that owns its buffer keeps it: taking the source's pointer would
// later free memory the packet does not own.
STDMETHODIMP CStreamPacket::put_Properties(KLM_STREAM_PACKET_PROPERTIES* newVal) {
  // The buffer size, format id and format URL are not taken over.
  if (!newVal) return S_OK;
  KLM_STREAM_PACKET_PROPERTIES& p = m_Properties;
  p.lOriginalStreamId = newVal->lOriginalStreamId;
  p.llStartTime = newVal->llStartTime;
  p.llStopTime = newVal->llStopTime;
  p.llMediaStartTime = newVal->llMediaStartTime;
  p.llMediaStopTime = newVal->llMediaStopTime;
  p.lDiscontinuityFlag = newVal->lDiscontinuityFlag;
  p.lSyncPointFlag = newVal->lSyncPointFlag;
  p.lPrerollFlag = newVal->lPrerollFlag;
  p.cbActulaDataLength = newVal->cbActulaDataLength;
  if (!p.cbBufferSize) p.pBuffer = newVal->pBuffer;
  // The source may be this packet's own block, obtained from get_Properties, so the copy must
  // allow overlap.
  std::memmove(p.pFormat, newVal->pFormat, sizeof p.pFormat);
  // The whole block was copied, so its full size is recorded whatever the source's cbFormat says.
  p.cbFormat = sizeof p.pFormat;
  return S_OK;
}

STDMETHODIMP CStreamPacket::get_OriginalStreamId(LONG* pVal) {
  return Read(pVal, m_Properties.lOriginalStreamId);
}
STDMETHODIMP CStreamPacket::put_OriginalStreamId(LONG newVal) {
  m_Properties.lOriginalStreamId = newVal;
  return S_OK;
}
STDMETHODIMP CStreamPacket::get_FormatURL(BYTE** pVal) {
  return Read(pVal, &m_Properties.pFormatURL[0]);
}
// Has the limits of put_Format, but keeps no length.
STDMETHODIMP CStreamPacket::put_FormatURL(BYTE* newVal, LONG lSize) {
  if (newVal && lSize >= 0 && lSize < static_cast<LONG>(sizeof m_Properties.pFormatURL))
    std::memcpy(m_Properties.pFormatURL, newVal, lSize);
  return S_OK;
}
STDMETHODIMP CStreamPacket::get_FormatID(LONG* pVal) { return Read(pVal, m_Properties.lFormatID); }
STDMETHODIMP CStreamPacket::put_FormatID(LONG newVal) {
  m_Properties.lFormatID = newVal;
  return S_OK;
}

STDMETHODIMP CStreamPacket::add_ChainedPacket(IStreamPacket* pPacket) {
  if (!pPacket) return E_FAIL;
  IStreamPacket* chained = nullptr;
  // The reference gained here belongs to the chain until ReleaseChain or remove_ChainedPacket
  // gives it up.
  HRESULT hr = pPacket->QueryInterface(IID_IStreamPacket, reinterpret_cast<void**>(&chained));
  if (FAILED(hr)) return hr;
  if (!m_ChainedPackets.AddTail(chained)) {
    chained->Release();
    return E_OUTOFMEMORY;
  }
  return hr;
}

// Sets the cursor to the head and lets get_NextChainedPacket do the rest, so an empty chain gives
// E_FAIL and a null packet.
STDMETHODIMP CStreamPacket::get_FirstChainedPacket(IStreamPacket** pPacket) {
  if (!pPacket) return E_FAIL;
  m_ChainCursor = m_ChainedPackets.GetHeadPosition();
  return get_NextChainedPacket(pPacket);
}

// The caller gets a reference of its own and must release it; E_FAIL marks the end of the chain.
STDMETHODIMP CStreamPacket::get_NextChainedPacket(IStreamPacket** pPacket) {
  if (!pPacket) return E_FAIL;
  *pPacket = nullptr;
  if (!m_ChainCursor) return E_FAIL;
  *pPacket = m_ChainedPackets.GetNext(m_ChainCursor);
  (*pPacket)->AddRef();
  return S_OK;
}

// The chain's reference passes to the caller, so there is no AddRef here. The cursor is reset, and
// a walk has to begin again with get_FirstChainedPacket.
STDMETHODIMP CStreamPacket::remove_ChainedPacket(IStreamPacket** pPacket) {
  if (!pPacket) return E_FAIL;
  *pPacket = nullptr;
  m_ChainCursor = nullptr;
  if (m_ChainedPackets.IsEmpty()) return E_FAIL;
  *pPacket = m_ChainedPackets.RemoveHead();
  return S_OK;
}
