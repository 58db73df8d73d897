// The stream packet: a buffer with its length, times, flags, the output stream it
// leaves on, a format block and URL, a format id and chained packets.
//
// A packet built with a pool starts with no reference (the pool hands it out with
// the one the taker releases) and goes back to the pool when its last reference
// goes; a packet without a pool is deleted then.
#pragma once

#include "framework/item_list.h"
#include "framework/packet_interfaces.h"

class CStreamPacket : public IStreamPacket {
 public:
  CStreamPacket();
  CStreamPacket(LONG size, IStreamPacketAllocator* pool);
  CStreamPacket(const CStreamPacket&) = delete;
  CStreamPacket& operator=(const CStreamPacket&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP get_Size(LONG* pVal) override;
  STDMETHODIMP put_Size(LONG newVal) override;
  STDMETHODIMP get_ActualDataLength(LONG* pVal) override;
  STDMETHODIMP put_ActualDataLength(LONG newVal) override;
  STDMETHODIMP get_Pointer(BYTE** pVal) override;
  STDMETHODIMP put_Pointer(BYTE* newVal) override;
  STDMETHODIMP get_Time(LONGLONG* pStart, LONGLONG* pStop) override;
  STDMETHODIMP put_Time(LONGLONG* newStart, LONGLONG* newStop) override;
  STDMETHODIMP get_MediaTime(LONGLONG* pStart, LONGLONG* pStop) override;
  STDMETHODIMP put_MediaTime(LONGLONG* newStart, LONGLONG* newStop) override;
  STDMETHODIMP get_FormatSize(LONG* pVal) override;
  STDMETHODIMP put_FormatSize(LONG newVal) override;
  STDMETHODIMP get_Format(BYTE** pVal) override;
  STDMETHODIMP put_Format(BYTE* newVal, LONG lSize) override;
  STDMETHODIMP get_DiscontinuityFlag(LONG* pVal) override;
  STDMETHODIMP put_DiscontinuityFlag(LONG newVal) override;
  STDMETHODIMP get_SyncPointFlag(LONG* pVal) override;
  STDMETHODIMP put_SyncPointFlag(LONG newVal) override;
  STDMETHODIMP get_PreRollFlag(LONG* pVal) override;
  STDMETHODIMP put_PreRollFlag(LONG newVal) override;
  STDMETHODIMP get_Properties(KLM_STREAM_PACKET_PROPERTIES** pVal) override;
  STDMETHODIMP put_Properties(KLM_STREAM_PACKET_PROPERTIES* newVal) override;
  STDMETHODIMP get_OriginalStreamId(LONG* pVal) override;
  STDMETHODIMP put_OriginalStreamId(LONG newVal) override;
  STDMETHODIMP get_FormatURL(BYTE** pVal) override;
  STDMETHODIMP put_FormatURL(BYTE* newVal, LONG lSize) override;
  STDMETHODIMP get_FormatID(LONG* pVal) override;
  STDMETHODIMP put_FormatID(LONG newVal) override;
  STDMETHODIMP add_ChainedPacket(IStreamPacket* pPacket) override;
  STDMETHODIMP get_FirstChainedPacket(IStreamPacket** pPacket) override;
  STDMETHODIMP get_NextChainedPacket(IStreamPacket** pPacket) override;
  STDMETHODIMP remove_ChainedPacket(IStreamPacket** pPacket) override;

  // The deleting destructor follows the interface's slots; derived packet classes
  // add theirs after it.
  virtual ~CStreamPacket();

 protected:
  alignas(8) KLM_STREAM_PACKET_PROPERTIES m_Properties;
  LONG m_lRefCount;
  IStreamPacketAllocator* m_pAllocator;
  CItemList<IStreamPacket*> m_ChainedPackets;
  POSITION m_ChainCursor;

 private:
  void ReleaseChain();
};
