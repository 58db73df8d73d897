// Stream packets and the pools they come from.
#pragma once

#include "com/unknown.h"
#include "framework/klm_records.h"

DEFINE_GUID(IID_IStreamPacket, 0xDBEE5DF1, 0x947C, 0x423B, 0xA1, 0x0B, 0x58, 0xED, 0x82, 0x2C, 0xF3,
            0x70);
DEFINE_GUID(IID_IStreamPacketAllocator, 0xB313AE7C, 0x9871, 0x4149, 0x9A, 0x25, 0x66, 0x7F, 0x90,
            0x7A, 0xD1, 0xD3);

// After IUnknown's slots 0 to 2, get_Size is slot 3 and remove_ChainedPacket slot 34. Calls go by
// slot, so inserting or reordering a method breaks modules built against this layout.
struct IStreamPacket : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Size(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Size(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ActualDataLength(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ActualDataLength(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Pointer(BYTE** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Pointer(BYTE* newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Time(LONGLONG* pStart, LONGLONG* pStop) = 0;
  // Both times come by pointer, not by value as in the single-value setters, so a caller passes
  // the addresses of two variables.
  virtual HRESULT STDMETHODCALLTYPE put_Time(LONGLONG* newStart, LONGLONG* newStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MediaTime(LONGLONG* pStart, LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MediaTime(LONGLONG* newStart, LONGLONG* newStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FormatSize(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FormatSize(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Format(BYTE** pVal) = 0;
  // The length comes with the bytes, as a signed LONG. In KLM_STREAM_PACKET_PROPERTIES the pFormat
  // field has room for 256 bytes and pFormatURL for 128.
  virtual HRESULT STDMETHODCALLTYPE put_Format(BYTE* newVal, LONG lSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DiscontinuityFlag(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DiscontinuityFlag(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SyncPointFlag(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SyncPointFlag(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PreRollFlag(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PreRollFlag(LONG newVal) = 0;
  // The getter yields the address of a record, while put_Properties takes a record directly. The
  // record's size depends on the pointer width because of pBuffer, so both sides must be built for
  // the same one.
  virtual HRESULT STDMETHODCALLTYPE get_Properties(KLM_STREAM_PACKET_PROPERTIES** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Properties(KLM_STREAM_PACKET_PROPERTIES* newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_OriginalStreamId(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_OriginalStreamId(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FormatURL(BYTE** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FormatURL(BYTE* newVal, LONG lSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FormatID(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FormatID(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ChainedPacket(IStreamPacket* pPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FirstChainedPacket(IStreamPacket** pPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NextChainedPacket(IStreamPacket** pPacket) = 0;
  // Takes a pointer to a pointer, unlike add_ChainedPacket, so the call can hand a packet back.
  virtual HRESULT STDMETHODCALLTYPE remove_ChainedPacket(IStreamPacket** pPacket) = 0;
};
KR4_INTERFACE_ID(IStreamPacket, IID_IStreamPacket)

struct IStreamPacketAllocator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LONG lBufferNum, LONG lBufferSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPacket(IStreamPacket** pPacket) = 0;
  // Slot 6, distinct from IUnknown::Release in slot 2, which acts on the allocator itself.
  virtual HRESULT STDMETHODCALLTYPE ReleasePacket(IStreamPacket* pPacket) = 0;
};
KR4_INTERFACE_ID(IStreamPacketAllocator, IID_IStreamPacketAllocator)
